/*
 * Checks how the output of a child process travels to its destinations: through a log that stamps
 * and prefixes each line, or straight to plain writers, with taps that receive a stream untagged.
 * Most tests run real /bin/sh children and compare the captured bytes and the returned error text.
 * The line writer and the last-line tap are also driven directly with chosen pieces. Where stamps
 * are compared, the clock is fixed or stepped so that the expected text is exact.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "run/output_capture.hpp"
#include "sys/env.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/writers.hpp"

namespace {

using awtest::CaptureWriter;

// 20 bytes: ten for the date, a blank, eight for the time and a blank. The test with a shared
// destination cuts its lines at this length.
const std::string kStamp = "2026/07/08 21:48:05 ";

// A clock that moves one second per reading, so every stamp shows when it was taken.
aw::Clock steppingClock(int& readings) {
  // The counter is held by reference, so it must outlive the clock. The first reading uses 0, the
  // next 1, and so on.
  return [&readings] { return awtest::fixedTime(readings++); };
}

// The prefix goes out with the first byte of a line, and an unfinished line is passed on at once
// instead of being held back. With the pieces "a\n", "" and "b" the empty piece takes no clock
// reading, so b carries the second one, 21:48:06.
TEST(PrefixedLineWriter, TagsEachLineOnceWhateverThePieces) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string want;
  } cases[] = {
      {"two lines in one piece", {"a\nb\n"}, "2026/07/08 21:48:05 P a\n2026/07/08 21:48:06 P b\n"},
      {"line split over writes", {"ab", "c\n"}, "2026/07/08 21:48:05 P abc\n"},
      {"no final line feed", {"x"}, "2026/07/08 21:48:05 P x"},
      {"next line stamped when its first byte comes",
       {"a\n", "", "b"},
       "2026/07/08 21:48:05 P a\n2026/07/08 21:48:06 P b"},
      {"carriage return is an ordinary byte", {"a\rb\n"}, "2026/07/08 21:48:05 P a\rb\n"},
      {"empty line", {"\n\n"}, "2026/07/08 21:48:05 P \n2026/07/08 21:48:06 P \n"},
      {"empty input", {""}, ""},
  };
  for (const auto& c : cases) {
    CaptureWriter dst;
    // Starts again for each case, so each first line is stamped 21:48:05.
    int readings = 0;
    aw::PrefixedLineWriter w(dst, "P ", steppingClock(readings));
    for (const auto& p : c.pieces) ASSERT_TRUE(w.write(p)) << c.name;
    EXPECT_EQ(dst.text(), c.want) << c.name;
  }
}

TEST(PrefixedLineWriter, EmptyInputWritesNothingAndAFailedWriteIsReturned) {
  CaptureWriter dst;
  aw::PrefixedLineWriter w(dst, "P ");
  ASSERT_TRUE(w.write(""));
  // Not even a write of zero length may reach the destination.
  EXPECT_EQ(dst.writes(), 0);

  awtest::FailingWriter bad;
  aw::PrefixedLineWriter f(bad, "P ");
  auto r = f.write("a\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "disk full");
}

TEST(RunCommandWithContext, TagsBothStreamsWithPrefixAndStream) {
  CaptureWriter logDst, out, err;
  aw::RunLog log(logDst, aw::StampZone::UTC, out, err);
  // The stamps are part of the exact comparisons below, so real time would break them.
  log.setClock([] { return awtest::fixedTime(); });
  aw::Context ctx;
  auto r = aw::runCommandWithContext(ctx, "/bin/sh", {"-c", "printf 'a\\nb\\n'; printf 'oops' >&2"},
                                     "run_id=42 job=\"web\" action=renew", log);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(out.text(), kStamp + "run_id=42 job=\"web\" action=renew stream=stdout | a\n" + kStamp +
                            "run_id=42 job=\"web\" action=renew stream=stdout | b\n");
  // The unfinished last line is tagged like the others, and no line feed is added to it.
  EXPECT_EQ(err.text(), kStamp + "run_id=42 job=\"web\" action=renew stream=stderr | oops");
  // Child output goes to the two stream writers; the log's own destination stays empty.
  EXPECT_EQ(logDst.text(), "");
}

TEST(RunCommandWithContext, OutputOfBothStreamsSharingOneDestinationKeepsEveryLineWhole) {
  CaptureWriter dst;
  // One writer serves as log, standard output and standard error, so lines of both streams may
  // alternate in any order but must not run into each other.
  aw::RunLog log(dst, aw::StampZone::UTC, dst, dst);
  aw::Context ctx;
  auto r = aw::runCommandWithContext(
      ctx, "/bin/sh", {"-c", "i=0; while [ $i -lt 200 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done"}, "R", log);
  ASSERT_TRUE(r) << r.error().text();
  std::string text = dst.text();
  int outLines = 0, errLines = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // Ensures there is text after the stamp, so that the substr below stays in range.
    ASSERT_EQ(line.size() > 20, true) << line;
    std::string rest = line.substr(20);  // after the stamp
    if (rest.starts_with("R stream=stdout | out")) ++outLines;
    else if (rest.starts_with("R stream=stderr | err")) ++errLines;
    else ADD_FAILURE() << "mixed line: " << line;
  }
  // Full counts on both sides show that no line was lost or doubled.
  EXPECT_EQ(outLines, 200);
  EXPECT_EQ(errLines, 200);
}

TEST(RunCommandWithWriters, ReportsHowTheChildEnded) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string wantErr;  // empty: success
  } cases[] = {
      {"success", "/bin/sh", {"-c", "exit 0"}, ""},
      {"exit status", "/bin/sh", {"-c", "exit 3"}, "exit status 3"},
      {"signal", "/bin/sh", {"-c", "kill -9 $$"}, "signal: killed"},
      {"missing program",
       "acmewright-no-such-program",
       {},
       "start acmewright-no-such-program: no such file or directory"},
  };
  for (const auto& c : cases) {
    CaptureWriter out, err;
    aw::Context ctx;
    auto r = aw::runCommandWithWriters(ctx, c.program, c.args, out, err);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.wantErr) << c.name;
    }
    // How the child ended is told only by the returned error; nothing about it is written to the
    // writers.
    EXPECT_EQ(out.text() + err.text(), "") << c.name;
  }
}

TEST(RunCommandWithWriters, PassesOutputOnWhileTheChildStillRuns) {
  // The child waits for a file that the test creates only after it has seen
  // the first line: the call could not finish if output were held back.
  awtest::TempDir dir;
  std::string flag = dir.path("go");
  struct Watcher final : aw::Writer {
    std::string flag;
    std::string seen;
    aw::Result<void> write(std::string_view data) override {
      seen.append(data);
      // Searches all the text so far, as the line may arrive in pieces. The temporary stream
      // closes the file at the end of the statement, which lets the child's loop end.
      if (seen.find("first\n") != std::string::npos) std::ofstream(flag) << "1";
      return {};
    }
  } out;
  out.flag = flag;
  CaptureWriter err;
  aw::Context ctx;
  auto r = aw::runCommandWithWriters(
      ctx, "/bin/sh", {"-c", "echo first; while [ ! -f '" + flag + "' ]; do sleep 0.05; done; echo second"}, out, err);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(out.seen, "first\nsecond\n");
}

TEST(RunCommandWithWriters, AnEndedContextKillsTheChild) {
  CaptureWriter out, err;
  aw::Context ctx;
  // The call below blocks until the child has ended, so the cancel has to come from another
  // thread.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.cancel();
  });
  // With exec the shell becomes the sleep, so the kill hits it directly and no orphan is left
  // holding the pipes.
  auto r = aw::runCommandWithWriters(ctx, "/bin/sh", {"-c", "exec sleep 600"}, out, err);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "signal: killed");

  // The context has already ended, so the error is the context's own and not a report of how a
  // child ended.
  auto again = aw::runCommandWithWriters(ctx, "/bin/true", {}, out, err);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "context canceled");
}

// The log is where output goes, not what decides a run: a destination that
// fails (a closed standard output, a full disk) changes no child's outcome.
TEST(RunCommandWithWriters, AFailedWriteNeverChangesTheOutcome) {
  awtest::FailingWriter out;
  CaptureWriter err;
  aw::Context ctx;
  // Much more than a pipe holds: the child must not block once writing failed.
  auto r = aw::runCommandWithWriters(ctx, "/bin/sh", {"-c", "yes x | head -c 300000; echo done >&2"}, out, err);
  EXPECT_TRUE(r) << r.error().text();
  // The child prints this only after the 300000 bytes, so it shows that the child got past them,
  // and that the other stream still works after the first writer failed.
  EXPECT_EQ(err.text(), "done\n");

  auto failed = aw::runCommandWithWriters(ctx, "/bin/sh", {"-c", "echo x; exit 4"}, out, err);
  ASSERT_FALSE(failed);
  // The child's exit status is reported, not the write error that happened in the same run.
  EXPECT_EQ(failed.error().text(), "exit status 4");
}

TEST(RunCommandWithWriters, ExtraVariablesReachThisChildOnly) {
  awtest::EnvGuard env;
  env.set("AW_TEST_SHARED", "shared");
  // Removes a value the test may have inherited, which would otherwise show up in the second
  // child.
  env.unset("AW_TEST_EXTRA");
  CaptureWriter out, err;
  aw::Context ctx;
  // ${NAME-unset} gives the word only if the variable is not set at all; an empty value would
  // print as nothing.
  const std::string show = "echo \"${AW_TEST_SHARED-unset} ${AW_TEST_EXTRA-unset}\"";
  auto r = aw::runCommandWithWriters(ctx, "/bin/sh", {"-c", show}, out, err, {{"AW_TEST_EXTRA", "extra"}});
  ASSERT_TRUE(r) << r.error().text();
  r = aw::runCommandWithWriters(ctx, "/bin/sh", {"-c", show}, out, err);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(out.text(), "shared extra\nshared unset\n");
  // Nor may the variable have been put into this process's own environment.
  EXPECT_EQ(aw::lookupEnv("AW_TEST_EXTRA"), std::nullopt);
}

// Blank lines do not replace the last line, an unfinished line counts, outer blanks are trimmed,
// and the escape byte is turned into the visible text \x1b. The result is capped at 400 bytes
// without splitting a character: 399 letters and a two-byte é make 401, so the é is dropped whole
// and 399 remain.
TEST(LastLineTap, KeepsTheLastLineThatSaysSomething) {
  struct Case {
    std::vector<std::string> pieces;
    std::string last;
  };
  const std::vector<Case> cases{
      {{}, ""},
      {{"one\ntwo\n"}, "two"},
      {{"one\n", "tw", "o\n", "  \n", "\n"}, "two"},
      {{"one\npartial"}, "partial"},
      {{"  spaced \t\n"}, "spaced"},
      {{"esc \x1b[2J\n"}, "esc \\x1b[2J"},
      {{std::string(1000, 'a') + "\n"}, std::string(400, 'a')},
      {{std::string(399, 'a') + "\xc3\xa9\n"}, std::string(399, 'a')},
  };
  for (const auto& c : cases) {
    aw::LastLineTap tap;
    for (const auto& p : c.pieces) ASSERT_TRUE(tap.write(p));
    EXPECT_EQ(tap.lastLine(), c.last);
  }
}

TEST(RunCommandWithContext, TapsReceiveTheirOwnStream) {
  CaptureWriter logDst, out, err, outTap, errTap;
  aw::RunLog log(logDst, aw::StampZone::UTC, out, err);
  aw::Context ctx;
  auto r = aw::runCommandWithContext(ctx, "/bin/sh", {"-c", "echo to-out; echo to-err >&2"}, "R", log, {},
                                     aw::ChildTaps{&outTap, &errTap});
  ASSERT_TRUE(r) << r.error().text();
  // The taps get the child's bytes as they are, without stamp or prefix.
  EXPECT_EQ(outTap.text(), "to-out\n");
  EXPECT_EQ(errTap.text(), "to-err\n");
}

}  // namespace
