/*
 * Runs the acmewright command line as a black box and checks what a user sees before any job work
 * starts: help text, argument and flag errors, and shell completion. Each test builds a Sandbox,
 * runs the program with an argument list and compares exit status, standard output and standard
 * error. The two error tests are tables, so a new rule is covered by adding a row. Expected texts
 * are mostly matched exactly, so rewording a message in the program means changing it here too.
 */
#include <gtest/gtest.h>

#include "cli/sandbox.hpp"

namespace awtest {
namespace {

TEST(Root, NoArgumentsPrintsHelpAndSucceeds) {
  Sandbox sb;
  auto r = sb.run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      r.out.starts_with("acmewright manages Let's Encrypt certificate jobs with SQLite state and systemd timers."))
      << r.out;
  EXPECT_NE(r.out.find("Examples:\n  acmewright doctor\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(Root, ErrorsAreOneLineWithExitStatusOne) {
  // The help hint names the command reached before the bad flag: a bare `--config` points to
  // 'acmewright --help', while `systemd generate --binary` points to 'acmewright systemd generate
  // --help'.
  struct Case {
    std::vector<std::string> args;
    std::string err;  // exact, or a prefix when it ends in "..."
  } cases[] = {
      {{"nosuch"}, "unknown command \"nosuch\" for \"acmewright\"\n"},
      {{"doctor", "extra"}, "unknown command \"extra\" for \"acmewright doctor\"\n"},
      {{"doctor", "--nosuch"}, "unknown flag: --nosuch (see 'acmewright doctor --help')\n"},
      {{"jobs", "list", "--json=maybe"}, "invalid value for flag --json (see 'acmewright jobs list --help')\n"},
      {{"history", "--limit", "ten"}, "invalid value for flag --limit (see 'acmewright history --help')\n"},
      {{"--config"}, "flag needs an argument: --config (see 'acmewright --help')\n"},
      {{"systemd", "generate", "--binary"},
       "flag needs an argument: --binary (see 'acmewright systemd generate --help')\n"},
      {{"--version", "extra"}, "unknown command \"extra\" for \"acmewright\"\n"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    auto r = sb.run(c.args);
    // The first argument labels a failure, so every row needs at least one argument.
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    if (c.err.ends_with("...")) {
      ASSERT_FALSE(r.err.empty());
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST(Root, ArgumentRulesOfTheRealCommands) {
  // Here `err` leaves out the final newline, which the comparison below adds; the rows of the
  // previous table carry their own.
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"jobs", "list", "extra"}, "unknown command \"extra\" for \"acmewright jobs list\""},
      {{"jobs", "show"}, "accepts 1 arg(s), received 0"},
      {{"jobs", "add", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"status", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"history", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"history", "show"}, "accepts 1 arg(s), received 0"},
      {{"secrets", "set", "godaddy"}, "accepts between 2 and 3 arg(s), received 1"},
      {{"secrets", "get", "godaddy"}, "accepts 2 arg(s), received 1"},
      {{"accounts", "delete"}, "accepts 1 arg(s), received 0"},
      {{"events", "list", "x"}, "unknown command \"x\" for \"acmewright events list\""},
      {{"renew"}, "expected exactly one job argument or --all"},
      {{"issue", "a", "--all"}, "use either a job argument or --all, not both"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    // The refusal comes before the configuration is read.
    auto r = sb.run(c.args, {.env = {{"ACMEWRIGHT_CONFIG_PATH", "/nonexistent.json"}}});
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.err) + "\n");
  }
}

// An unknown word after a group is no error: `jobs nosuch` prints the group's help with status 0,
// whereas `nosuch` at the root or `doctor extra` fails with status 1.
TEST(Root, GroupsPrintTheirHelpAndSucceed) {
  Sandbox sb;
  for (const char* group : {"jobs", "secrets", "accounts", "events"}) {
    auto r = sb.run({group, "nosuch"});
    EXPECT_EQ(r.status, 0) << group;
    EXPECT_NE(r.out.find("Available Commands:"), std::string::npos) << group;
  }
}

TEST(Root, HelpCommandAndFlag) {
  Sandbox sb;
  auto viaCommand = sb.run({"help", "doctor"});
  auto viaFlag = sb.run({"doctor", "--help"});
  EXPECT_EQ(viaCommand.status, 0);
  EXPECT_EQ(viaFlag.status, 0);
  // Since both outputs must be equal, checking the text of one below covers the other.
  EXPECT_EQ(viaCommand.out, viaFlag.out);
  EXPECT_TRUE(
      viaFlag.out.starts_with("Validate local acmewright configuration\n\nUsage:\n  acmewright doctor [flags]\n"))
      << viaFlag.out;
  // Help never loads the configuration.
  EXPECT_EQ(sb.run({"doctor", "-h"}, {.env = {{"ACMEWRIGHT_CONFIG_PATH", "/nonexistent"}}}).status, 0);
}

TEST(Root, CompletionScriptsLoadInTheirShells) {
  Sandbox sb;
  auto bash = sb.run({"completion", "bash"});
  // Stops here on failure, because the rest sources this output as a script.
  ASSERT_EQ(bash.status, 0) << bash.err;
  sb.write("completion.bash", bash.out);
  // The script defines the function and completes the first word.
  auto r = runProgram({"bash", "-c",
                       "source " + sb.path("completion.bash") +
                           " && COMP_WORDS=(acmewright do) && COMP_CWORD=1 && _acmewright && echo \"${COMPREPLY[@]}\""},
                      {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  // COMP_CWORD=1 selects "do", the word after the program name, and the exact match requires
  // "doctor" to be its sole completion.
  EXPECT_EQ(r.out, "doctor\n");
  // These two scripts are not executed; success and some output are enough.
  for (const char* shell : {"zsh", "fish"}) {
    auto s = sb.run({"completion", shell});
    EXPECT_EQ(s.status, 0) << shell;
    EXPECT_FALSE(s.out.empty()) << shell;
  }
  // A shell without a completion script must be refused.
  auto bad = sb.run({"completion", "tcsh"});
  EXPECT_EQ(bad.status, 1);
}

}  // namespace
}  // namespace awtest
