/*
 * Drives the command line in a sandbox and judges a dry run from outside: by exit status, output,
 * the arguments lego was started with, and the state left behind. The fixture prepares a job web
 * that is due for renewal and a global post hook that leaves a marker file, so an unwanted side
 * effect has something to show up in. The success test compares the lego directory before and
 * after its runs. Where a command must be refused, the empty record of lego starts tells the
 * refusal from a run that failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cli/run_fixtures.hpp"

// `renew --dry-run` / `issue --dry-run`: the job's lego run against the
// staging server in a temporary directory; nothing under lego_path, no post
// hook, no run row, no event.

namespace awtest {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

class DryRun : public RunSandbox {
protected:
  DryRun() {
    // The hook's one trace is the file hook-ran, so its absence after a dry run shows that no post
    // hook was started. It has to be set before writeConfig() for the commands to find it in the
    // configuration.
    sb.global["post_hook"] = "touch " + sb.path("hook-ran");
    sb.writeConfig();
    addJob(httpRunJob("web", {"web.example.org"}));
    makeRenewable("web");
  }

  // Every file under lego/ with its content, for comparing before and after.
  std::string legoTree() const {
    std::string out;
    std::vector<std::string> lines;
    // Throws when lego/ does not exist. A directory is listed by its path alone, so even a new
    // empty one changes the result.
    for (const auto& e : fs::recursive_directory_iterator(sb.path("lego"))) {
      std::string line = e.path().string();
      if (e.is_regular_file()) line += "=" + sb.read(fs::relative(e.path(), sb.dir()).string());
      lines.push_back(line);
    }
    // The iterator's order is unspecified; without sorting, two snapshots of an unchanged tree
    // could differ.
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  // The value after `flag` in `argv`; empty when absent.
  static std::string after(const Args& argv, const std::string& flag) {
    // Finds the first element equal to the flag, not the form --flag=value. In {"--path",
    // "/tmp/x", "run"}, "--path" gives "/tmp/x", while "run" gives "" because nothing follows it.
    auto it = std::find(argv.begin(), argv.end(), flag);
    return it == argv.end() || it + 1 == argv.end() ? "" : *(it + 1);
  }
};

TEST_F(DryRun, EachCommandObtainsFromStagingAndKeepsNothing) {
  struct Case {
    Args args;
    std::string server;
  } cases[] = {
      {{"renew", "--dry-run", "web"}, "https://acme-staging-v02.api.letsencrypt.org/directory"},
      {{"issue", "--dry-run", "web"}, "https://acme-staging-v02.api.letsencrypt.org/directory"},
      {{"renew", "--dry-run", "--staging-server", "https://127.0.0.1:14000/dir", "web"}, "https://127.0.0.1:14000/dir"},
  };
  // One snapshot serves all three cases, as they share the sandbox: what an earlier case left
  // behind would fail the later ones too.
  const std::string before = legoTree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.server);
    auto r = sb.run(c.args);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("dry run of job web against " + c.server +
                         ": a certificate was issued and thrown away; nothing under " + sb.path("lego") + " changed\n"),
              std::string::npos)
        << r.out;
    // back() is the start made by this case; the ASSERT on the status above keeps a failed command
    // from getting here.
    const Args argv = sb.legoArgv().back();
    const std::string path = after(argv, "--path");
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("acmewright-dry-run-")) << path;
    EXPECT_FALSE(path.starts_with(sb.path("lego"))) << path;
    EXPECT_FALSE(fs::exists(path)) << path;
    // lego's run obtains a new certificate, so a renew in dry-run mode does not use lego's own
    // renew.
    EXPECT_EQ(argv.back(), "run");
    EXPECT_EQ(after(argv, "--server"), c.server);
    EXPECT_EQ(legoTree(), before);
    EXPECT_FALSE(fs::exists(sb.path("hook-ran")));
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(eventCount(), 0);
  }
}

TEST_F(DryRun, AJobWithItsOwnServerNeedsTheStagingServerNamed) {
  auto job = httpRunJob("own", {"own.example.org"});
  // Written as one element with "=", while the program adds --server and its value as two. The two
  // searches below therefore cannot find each other's element.
  job.extraArgs = std::vector<std::string>{"--server=https://ca.example.net/directory"};
  addJob(job);
  auto r = sb.run({"renew", "--dry-run", "own"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("job own: its extra arguments name the ACME server \"https://ca.example.net/directory\": name "
                       "the staging server of that CA with --staging-server URL"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(sb.legoArgv().empty());

  r = sb.run({"renew", "--dry-run", "--staging-server", "https://ca.example.net/staging", "own"});
  ASSERT_EQ(r.status, 0) << r.err;
  // lego takes the last --server: the staging one, after the job's own.
  const Args argv = sb.legoArgv().back();
  auto own = std::find(argv.begin(), argv.end(), "--server=https://ca.example.net/directory");
  auto staging = std::find(argv.begin(), argv.end(), "--server");
  // Both must be found before the order is compared and the element after --server is read.
  ASSERT_NE(own, argv.end());
  ASSERT_NE(staging, argv.end());
  EXPECT_LT(own, staging);
  EXPECT_EQ(*(staging + 1), "https://ca.example.net/staging");
}

TEST_F(DryRun, AFailureSaysLegosReasonAndRecordsNothing) {
  // Makes the fake lego exit with status 1; the environment variable below supplies what it prints
  // to stderr.
  sb.write("fake/lego.exits", "1\n");
  auto r = sb.run({"renew", "--dry-run", "web"}, {.env = {{"FAKE_LEGO_STDERR", "acme: error: 403 :: unauthorized"}}});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("dry run of job web against https://acme-staging-v02.api.letsencrypt.org/directory failed"),
            std::string::npos)
      << r.err;
  // lego's own words reach the terminal, not only its exit status.
  EXPECT_NE(r.err.find("unauthorized"), std::string::npos) << r.err;
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(eventCount(), 0);
  EXPECT_FALSE(fs::exists(sb.path("hook-ran")));
}

TEST_F(DryRun, FlagsRefusedBeforeAnythingRuns) {
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"renew", "--dry-run", "--all"}, "--dry-run tries one job: name it instead of --all"},
      {{"issue", "--staging-server", "https://x.example/dir", "web"}, "--staging-server needs --dry-run"},
  };
  for (const auto& c : cases) {
    auto r = sb.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Checked once after the loop, since a lego start by either case would still be on record here.
  EXPECT_TRUE(sb.legoArgv().empty());
}

}  // namespace
}  // namespace awtest
