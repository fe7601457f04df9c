/*
 * Runs the acmewright binary inside a fresh sandbox for each test and compares exit status,
 * standard output and standard error with expected text. Jobs are put into the sandbox directly by
 * helpers, then seen through the commands under test. ASSERT stops a test where later lines depend
 * on the result, while EXPECT lets the remaining checks report too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/job_fixtures.hpp"
#include "cli/sandbox.hpp"

namespace awtest {
namespace {

namespace fs = std::filesystem;

// Both spellings print one line: the version and the revision built from.
// Neither reads the configuration.
TEST(Version, OneLineWithTheRevision) {
  Sandbox sb;
  // The path names no file, so an attempt to load it should show in the status or error text
  // checked below.
  RunOptions noConfig{.env = {{"ACMEWRIGHT_CONFIG_PATH", "/nonexistent.json"}}};
  auto flag = sb.run({"--version"}, noConfig);
  auto command = sb.run({"version"}, noConfig);
  std::string prefix = std::string("acmewright ") + ACMEWRIGHT_VERSION + " (revision ";
  ASSERT_EQ(flag.status, 0) << flag.err;
  EXPECT_TRUE(flag.out.starts_with(prefix)) << flag.out;
  EXPECT_TRUE(flag.out.ends_with(")\n")) << flag.out;
  // The 2 subtracted is the length of the closing ")\n", which leaves just the text between the
  // parentheses.
  std::string revision = flag.out.substr(prefix.size(), flag.out.size() - prefix.size() - 2);
  EXPECT_FALSE(revision.empty());
  EXPECT_EQ(revision.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_+"),
            std::string::npos)
      << revision;
  EXPECT_EQ(flag.err, "");
  EXPECT_EQ(command.status, 0);
  EXPECT_EQ(command.out, flag.out);
  EXPECT_EQ(command.err, "");
}

// Units start the binary where the installation puts it, fixed when the build was configured.
TEST(InstalledBinary, DefaultOfGeneratedUnits) {
  Sandbox sb;
  storeJob(sb, scheduled("web"));
  auto r = sb.run({"systemd", "generate", "--units-dir", sb.path("units")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string unit = sb.read("units/acmewright-web.service");
  // The closing quote and the "--config" after it pin the path as the whole program word, with
  // nothing between it and the first argument.
  EXPECT_NE(unit.find(std::string("ExecStart=\"") + ACMEWRIGHT_INSTALLED_BINARY + "\" \"--config\""), std::string::npos)
      << unit;
  std::string shown = std::string("(default \"") + ACMEWRIGHT_INSTALLED_BINARY + "\")";
  for (std::vector<std::string> help : {std::vector<std::string>{"systemd", "generate", "--help"},
                                        std::vector<std::string>{"jobs", "rename", "--help"}}) {
    auto h = sb.run(help);
    EXPECT_NE(h.out.find(shown), std::string::npos) << help[0] << "\n" << h.out;
  }
}

// The word list behind job-name completion: stored names only, and never a
// state database created by pressing Tab.
TEST(CompleteCommand, JobNamesForCompletion) {
  Sandbox sb;
  // This must run before the first storeJob, while the sandbox still has no state to find.
  auto none = sb.run({"__complete", "jobs"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_FALSE(fs::exists(sb.statePath()));

  int64_t id = storeJob(sb, httpJob("web"));
  storeJob(sb, httpJob("api"));
  // After the rename the old name must be gone. The expected order is by name, since web was
  // stored before api.
  renameJob(sb, id, "www");
  auto r = sb.run({"__complete", "jobs"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "api\nwww\n");

  auto bad = sb.run({"__complete", "secrets"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "unknown completion kind \"secrets\"\n");
}

TEST(CompleteCommand, HiddenFromHelpAndCompletion) {
  Sandbox sb;
  for (const char* args : {"--help", "help"}) {
    auto r = sb.run({args});
    ASSERT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out.find("__complete"), std::string::npos) << args;
  }
  auto bash = sb.run({"completion", "bash"});
  // The match begins at the line feed before the root entry, so the line itself starts one further
  // on. With a match at 100 and the next line feed at 160, substr(101, 59) takes 101 to 159.
  auto rootLine = bash.out.find("\n    \"\") children=\"");
  ASSERT_NE(rootLine, std::string::npos) << bash.out;
  std::string line = bash.out.substr(rootLine + 1, bash.out.find('\n', rootLine + 1) - rootLine - 1);
  EXPECT_NE(line.find(" version"), std::string::npos) << line;
  EXPECT_EQ(line.find("__complete"), std::string::npos) << line;
  auto fish = sb.run({"completion", "fish"});
  EXPECT_NE(fish.out.find("-a version "), std::string::npos);
  EXPECT_EQ(fish.out.find("-a __complete"), std::string::npos);
  // One letter short of the hidden command: the exact comparison also fails if a suggestion naming
  // it is added.
  auto typo = sb.run({"__complet"});
  EXPECT_EQ(typo.err, "unknown command \"__complet\" for \"acmewright\"\n");
}

}  // namespace
}  // namespace awtest
