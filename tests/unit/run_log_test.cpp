#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/env.hpp"
#include "run/output_capture.hpp"
#include "run/run_log.hpp"
#include "support/temp_dir.hpp"
#include "support/writers.hpp"

namespace {

using awtest::CaptureWriter;

// Sets TZ for the life of the guard.
class TimeZone {
public:
  // The old value is read before it is overwritten. `tzset` makes the C library pick up the new
  // zone; the destructor calls it again after restoring.
  explicit TimeZone(const char* tz) : m_old(aw::lookupEnv("TZ")) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (m_old) ::setenv("TZ", m_old->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // A copy would restore TZ a second time, possibly while another guard is active.
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

private:
  // Empty when TZ was not set at all, in which case the destructor removes the variable instead of
  // setting it to an empty string.
  std::optional<std::string> m_old;
};

TEST(LogStamps, UtcAndLocalForms) {
  TimeZone tz("XYZ-02");  // two hours east of UTC
  // Just under a second past the fixed time: the stamps must cut the fraction off, as rounding
  // would give :06.
  auto t = awtest::fixedTime() + std::chrono::milliseconds(999);
  EXPECT_EQ(aw::formatLogStamp(t, aw::StampZone::UTC), "2026/07/08 21:48:05");
  EXPECT_EQ(aw::formatLogStamp(t, aw::StampZone::Local), "2026/07/08 23:48:05");
  EXPECT_EQ(aw::formatLocalRfc3339(t), "2026-07-08T23:48:05+02:00");
}

TEST(LogStamps, LocalRFC3339OffsetForms) {
  // POSIX zone strings count hours west of UTC, so their sign is the reverse of the printed
  // offset. XYZ+05:30 turns 21:48 into 16:18 with -05:30, XYZ-13 moves it to 10:48 on the next day
  // with +13:00, and a zero offset prints as Z.
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"UTC0", "2026-07-08T21:48:05Z"},
      {"XYZ+05:30", "2026-07-08T16:18:05-05:30"},
      {"XYZ-13", "2026-07-09T10:48:05+13:00"},
  };
  for (const auto& c : cases) {
    TimeZone tz(c.tz);
    EXPECT_EQ(aw::formatLocalRfc3339(awtest::fixedTime()), c.want) << c.tz;
  }
}

TEST(RunLog, LogsStampedLinesWithOneLineFeed) {
  CaptureWriter dst, out, err;
  aw::RunLog log(dst, aw::StampZone::UTC, out, err);
  log.setClock([] { return awtest::fixedTime(); });
  log.log("completed");
  log.log("already ended\n");
  EXPECT_EQ(dst.text(), "2026/07/08 21:48:05 completed\n2026/07/08 21:48:05 already ended\n");
  EXPECT_EQ(dst.writes(), 2);  // one write per line, so concurrent writers never split a line
}

TEST(SetupLogger, StartLineThenEveryLineOnStdoutAndInTheFile) {
  TimeZone tz("XYZ-02");
  awtest::TempDir dir;
  std::string path = dir.path("var/log/acmewright.log");
  // Text from before the run shows that `setup` appends to an existing file and does not truncate
  // it.
  dir.write("var/log/acmewright.log", "earlier run\n", 0600);

  aw::RunLog log;
  log.setClock([] { return awtest::fixedTime(); });
  testing::internal::CaptureStdout();
  auto r = log.setup(path);
  log.log("run_id=1 job=\"web\" action=renew provider=http domains=\"a.b\" event=run_start");
  aw::Context ctx;
  auto child = aw::runCommandWithContext(ctx, "/bin/sh", {"-c", "echo out; echo err >&2"}, "run_id=1", log);
  // The capture ends before the first assertion, so a failure message goes to the real standard
  // output and no capture stays open for the next test.
  std::string stdoutText = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(child) << child.error().text();

  // Run-log lines carry UTC stamps once the file is set up; the START line shows the local time.
  std::string lines =
      "2026/07/08 21:48:05 START 2026-07-08T23:48:05+02:00\n"
      "2026/07/08 21:48:05 run_id=1 job=\"web\" action=renew provider=http domains=\"a.b\" event=run_start\n"
      "2026/07/08 21:48:05 run_id=1 stream=stdout | out\n"
      "2026/07/08 21:48:05 run_id=1 stream=stderr | err\n";
  EXPECT_EQ(stdoutText, lines);
  EXPECT_EQ(dir.read("var/log/acmewright.log"), "earlier run\n" + lines);
}

TEST(SetupLogger, CreatesPrivateDirectoriesAndFile) {
  awtest::TempDir dir;
  aw::RunLog log;
  testing::internal::CaptureStdout();
  // Both directories are missing, so the modes below show that the created parent is as private as
  // the directory holding the file.
  auto r = log.setup(dir.path("a/b/run.log"));
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(awtest::fileMode(dir.path("a")), 0700);
  EXPECT_EQ(awtest::fileMode(dir.path("a/b")), 0700);
  EXPECT_EQ(awtest::fileMode(dir.path("a/b/run.log")), 0600);
}

TEST(SetupLogger, AnUnusableDirectoryFailsAndLeavesTheDefaultDestinations) {
  TimeZone tz("XYZ-02");
  awtest::TempDir dir;
  dir.write("blocker", "a file where a directory should be");
  aw::RunLog log;
  log.setClock([] { return awtest::fixedTime(); });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // "blocker" is a regular file, so "blocker/sub" can't be created and `setup` has to fail.
  auto r = log.setup(dir.path("blocker/sub/run.log"));
  log.log("another acmewright instance running; exit");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("blocker"), std::string::npos) << r.error().text();
  // No START line; the logger keeps writing local-time lines to standard error.
  EXPECT_EQ(out, "");
  // 23:48 is local time, two hours ahead of the fixed 21:48 UTC: a failed `setup` must not leave
  // the log switched to UTC stamps.
  EXPECT_EQ(err, "2026/07/08 23:48:05 another acmewright instance running; exit\n");
}

// The log file is the record: a standard output that fails (closed, full)
// loses its copy and costs the file nothing.
TEST(FanOutWriter, TheFileFirstStandardOutputBestEffort) {
  CaptureWriter file, out;
  awtest::FailingWriter broken;
  // The argument order decides the roles: the result of a write follows the first writer, while a
  // failure of the second is dropped.
  aw::FanOutWriter toBrokenStdout(file, broken);
  EXPECT_TRUE(toBrokenStdout.write("a\n"));
  EXPECT_TRUE(toBrokenStdout.write("b\n"));
  EXPECT_EQ(file.text(), "a\nb\n");

  // With the roles swapped the file's error is returned, yet the line still reaches standard
  // output, so the message isn't lost altogether.
  aw::FanOutWriter toBrokenFile(broken, out);
  auto r = toBrokenFile.write("c\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "disk full");
  EXPECT_EQ(out.text(), "c\n");
}

// A file system that fills up: each write marked to fail keeps the first
// three bytes of the piece, as a short write does, then fails.
class FillingFile final : public aw::Writer {
public:
  std::vector<bool> fails;  // per write, in order; writes beyond it pass
  std::string text;
  [[nodiscard]] aw::Result<void> write(std::string_view data) override {
    size_t n = m_writes++;
    if (n < fails.size() && fails[n]) {
      text.append(data.substr(0, 3));
      return aw::fail("write run.log: no space left on device");
    }
    text.append(data);
    return {};
  }

private:
  size_t m_writes = 0;
};

// A line cut short by a full file system is never glued onto the next one,
// and the loss is said once, not at every failed line.
TEST(LogFileWriter, AFailedWriteIsWarnedOnceAndTheNextLineStartsAfresh) {
  FillingFile file;
  file.fails = {false, true, false, true, true, false};
  CaptureWriter warn;
  aw::LogFileWriter w(file, warn);
  std::vector<bool> ok;
  for (const char* line : {"one\n", "two\n", "three\n", "four\n", "five\n", "six\n"})
    ok.push_back(static_cast<bool>(w.write(line)));
  EXPECT_EQ(ok, (std::vector<bool>{true, false, true, false, false, true}));
  EXPECT_EQ(file.text, "one\ntwo\nthree\nfou\nfi\nsix\n");
  EXPECT_EQ(warn.text(), "WARN: the run log is missing lines: write run.log: no space left on device\n");
}

// A log file that is a FIFO fails at once instead of waiting for a reader;
// /dev/null, a device, is a log like a file.
TEST(SetupLogger, AFifoIsRefusedWithoutBlockingAndDevNullIsALog) {
  awtest::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.path("log.fifo").c_str(), 0600), 0);
  aw::RunLog fifoLog;
  auto fifo = fifoLog.setup(dir.path("log.fifo"));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text(), "open " + dir.path("log.fifo") + ": not a regular file or device");

  aw::RunLog nullLog;
  testing::internal::CaptureStdout();
  auto devNull = nullLog.setup("/dev/null");
  (void)testing::internal::GetCapturedStdout();
  EXPECT_TRUE(devNull) << devNull.error().text();
}

// As for the run lock: a link planted where the log goes, or a file another
// user made there, gets no line appended.
TEST(SetupLogger, APlantedLinkOrAnotherUsersFileIsRefusedAndLeftAlone) {
  awtest::TempDir dir;
  dir.write("victim", "precious\n");
  ASSERT_EQ(::symlink(dir.path("victim").c_str(), dir.path("run.log").c_str()), 0);
  aw::RunLog linked;
  auto r = linked.setup(dir.path("run.log"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open " + dir.path("run.log") + ": a symbolic link, not followed");
  EXPECT_EQ(dir.read("victim"), "precious\n");

  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ASSERT_EQ(::chown(dir.path("victim").c_str(), 65534, static_cast<gid_t>(-1)), 0);
  aw::RunLog foreign;
  r = foreign.setup(dir.path("victim"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open " + dir.path("victim") + ": owned by user 65534, not by us");
  EXPECT_EQ(dir.read("victim"), "precious\n");
}

}  // namespace
