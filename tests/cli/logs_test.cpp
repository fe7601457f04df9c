#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cli/sandbox.hpp"

namespace awtest {
namespace {

using Strings = std::vector<std::string>;

// Both bounds are included, so numbered(301, 500) is 200 lines; a `from` above `to` gives an empty
// string.
std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

TEST(LogsFile, LastLinesOfTheConfiguredLogFile) {
  Sandbox sb;
  sb.write("acmewright.log", numbered(1, 500));
  expectOK(sb.run({"logs"}), numbered(301, 500));
  expectOK(sb.run({"logs", "--lines", "0"}), numbered(301, 500));
  expectOK(sb.run({"logs", "--lines", "-5"}), numbered(301, 500));
  expectOK(sb.run({"logs", "--lines", "3"}), numbered(498, 500));
  expectOK(sb.run({"logs", "--lines", "1000", "--source", "file"}), numbered(1, 500));
  expectOK(sb.run({"logs", "--lines", "2", "--source", " file ", "--since", "x"}), numbered(499, 500));
  EXPECT_EQ(sb.calls("journalctl"), Strings{});
}

TEST(LogsFile, LineEndsAndOverrides) {
  Sandbox sb;
  // A carriage return inside the text stays, alone or before a line feed. The run of line ends at
  // the very end is cut and replaced by one line feed.
  sb.write("acmewright.log", "a\r\nb\rc\nd\r\n\r\n");
  expectOK(sb.run({"logs"}), "a\r\nb\rc\nd\n");
  sb.write("other.log", "x\ny");
  expectOK(sb.run({"logs", "--path", "  " + sb.path("other.log") + " "}), "x\ny\n");
  // A blank path counts as not given, so the configured file is read again.
  expectOK(sb.run({"logs", "--path", " "}), "a\r\nb\rc\nd\n");
  // Line ends alone must succeed just like the file of zero bytes below.
  sb.write("empty.log", "\r\n\n");
  expectOK(sb.run({"logs", "--path", sb.path("empty.log")}));
  sb.write("empty.log", "");
  expectOK(sb.run({"logs", "--path", sb.path("empty.log")}));
}

TEST(LogsFile, Failures) {
  Sandbox sb;
  ASSERT_EQ(::mkfifo(sb.path("fifo").c_str(), 0600), 0);
  expectError(
      sb.run({"logs", "--path", sb.path("missing.log")}),
      "read log file " + sb.path("missing.log") + ": open " + sb.path("missing.log") + ": no such file or directory");
  expectError(sb.run({"logs"}), "read log file " + sb.path("acmewright.log") + ": open " + sb.path("acmewright.log") +
                                    ": no such file or directory");
  // Neither a FIFO without a writer nor an endless device makes it wait.
  auto start = std::chrono::steady_clock::now();
  expectError(sb.run({"logs", "--path", sb.path("fifo")}),
              "read log file " + sb.path("fifo") + ": read " + sb.path("fifo") + ": not a regular file");
  expectError(sb.run({"logs", "--path", "/dev/zero"}), "read log file /dev/zero: read /dev/zero: not a regular file");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  expectError(sb.run({"logs", "--source", "JOURNAL"}), "unknown log source \"JOURNAL\"");
  expectError(sb.run({"logs", "--source", "syslog\n"}), "unknown log source \"syslog\"");
  expectError(sb.run({"logs", "--source", "a\tb"}), "unknown log source \"a\\tb\"");
  expectError(sb.run({"logs", "extra"}), "unknown command \"extra\" for \"acmewright logs\"");
  expectError(sb.run({"logs", "--config", sb.path("missing.json")}),
              "config load failed: read config: open " + sb.path("missing.json") + ": no such file or directory");
}

TEST(LogsJournal, ExactArgumentsOfJournalctl) {
  struct Case {
    Strings flags;
    Strings argv;
  };
  const Strings head{"--no-pager", "--output", "short-iso", "--lines"};
  // `head` ends in --lines, so the first element of `tail` must be the line count.
  auto args = [&](Strings tail) {
    Strings out = head;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  // Job names become unit names character by character: lower case, with a hyphen for each
  // character that does not fit, and no hyphens left at the end. "a\nb; rm -rf /" thus gives
  // a-b--rm--rf, where the pairs of hyphens are not merged. Without a job the unit is a pattern
  // over all of them. Times are handed on untrimmed, but a blank one drops its flag.
  std::vector<Case> cases{
      {{}, args({"200", "--unit", "acmewright-*.service"})},
      {{"--lines", "-1", "--job", "  "}, args({"200", "--unit", "acmewright-*.service"})},
      {{"--lines", "400", "--job", "My Job"}, args({"400", "--unit", "acmewright-my-job.service"})},
      {{"--job", " Web.Example- ", "--since", "2026-01-01T00:00:00Z"},
       args({"200", "--unit", "acmewright-web.example.service", "--since", "2026-01-01T00:00:00Z"})},
      {{"--since", " yesterday ", "--until", "2026-01-02 10:00"},
       args({"200", "--unit", "acmewright-*.service", "--since", " yesterday ", "--until", "2026-01-02 10:00"})},
      {{"--since", "  ", "--until", ""}, args({"200", "--unit", "acmewright-*.service"})},
      {{"--job", "a\nb; rm -rf /"}, args({"200", "--unit", "acmewright-a-b--rm--rf.service"})},
      {{"--path", "/ignored", "--lines", "7"}, args({"7", "--unit", "acmewright-*.service"})},
  };
  for (const auto& c : cases) {
    // A new sandbox per case keeps earlier calls out of the record, so exactly one call is
    // expected below.
    Sandbox sb;
    sb.write("fake/journalctl.out", "2026-01-01T00:00:00+0000 host acmewright[1]: hello\n");
    Strings cmd{"logs", "--source", " journal "};
    cmd.insert(cmd.end(), c.flags.begin(), c.flags.end());
    expectOK(sb.run(cmd), "2026-01-01T00:00:00+0000 host acmewright[1]: hello\n");
    auto calls = sb.fakeArgv("journalctl");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], c.argv);
  }
}

TEST(LogsJournal, OutputAndFailures) {
  Sandbox sb;
  // Both streams, unchanged, with one line feed added at the end when missing.
  sb.write("fake/journalctl.out", "-- No entries --");
  expectOK(sb.run({"logs", "--source", "journal"}), "-- No entries --\n");
  sb.write("fake/journalctl.out", "");
  expectOK(sb.run({"logs", "--source", "journal"}));

  sb.write("fake/journalctl.err", "  Failed to add filter for units: No data available \n");
  // The error gives the exit status first, then the trimmed error output.
  expectError(sb.run({"logs", "--source", "journal"}, {.env = {{"FAKE_JOURNALCTL_EXIT", "1"}}}),
              "read journal: exit status 1: Failed to add filter for units: No data available");
  sb.write("fake/journalctl.err", "");
  // With no error output the message ends after the status, without a dangling colon.
  expectError(sb.run({"logs", "--source", "journal"}, {.env = {{"FAKE_JOURNALCTL_EXIT", "4"}}}),
              "read journal: exit status 4");
  // This PATH hides the fake too, so the program cannot be found at all.
  expectError(sb.run({"logs", "--source", "journal"}, {.env = {{"PATH", "/nonexistent"}}}),
              "read journal: journalctl not found in PATH");
}

}  // namespace
}  // namespace awtest
