#include <gtest/gtest.h>

#include <algorithm>

#include "cli/run_fixtures.hpp"

// `renew --force`: a renewal made now whatever the threshold says, in the way
// each lego family obtains a certificate where one exists.

namespace awtest {
namespace {

using Args = std::vector<std::string>;

bool has(const Args& args, const std::string& word) { return std::find(args.begin(), args.end(), word) != args.end(); }

class RenewForce : public RunSandbox {};

// A sandbox as RunSandbox makes it, for one case of a table.
struct CaseSandbox : RunSandbox {
  using RunSandbox::addAccount;
  using RunSandbox::addJob;
  using RunSandbox::runs;
  using RunSandbox::sb;
  void TestBody() override {}
};

TEST(RenewForceFamilies, EachFamilyObtainsANewCertificateWhateverTheThreshold) {
  struct Case {
    const char* name;
    bool lego5;
    bool force;
    Args tail;           // the last words lego is given
    Args absent;         // words lego must not be given
    std::string action;  // the recorded action
  } cases[] = {
      // lego 4's renew has no way to force: its run always obtains one.
      {"lego 4 forced", false, true, {"run"}, {"renew", "--days"}, "run"},
      {"lego 4 by the threshold", false, false, {"renew", "--days", "30", "--no-random-sleep"}, {"run"}, "renew"},
      {"lego 5 forced", true, true, {"--renew-force", "--no-random-sleep"}, {"--renew-days"}, "run"},
      {"lego 5 by the threshold", true, false, {"--renew-days", "30", "--no-random-sleep"}, {"--renew-force"}, "renew"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaseSandbox t;
    Sandbox& sb = t.sb;
    if (c.lego5) sb.useLego5();
    t.addJob(httpRunJob("web", {"web.example.org"}));
    // lego 5 registers the account itself.
    if (!c.lego5) t.addAccount();
    ASSERT_EQ(sb.run({"issue", "web"}).status, 0);

    Args cmd{"renew", "web"};
    if (c.force) cmd.insert(cmd.begin() + 1, "--force");
    auto r = sb.run(cmd);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const Args argv = sb.legoArgv().back();
    ASSERT_GE(argv.size(), c.tail.size());
    EXPECT_EQ(Args(argv.end() - static_cast<std::ptrdiff_t>(c.tail.size()), argv.end()), c.tail);
    for (const auto& word : c.absent) EXPECT_FALSE(has(argv, word)) << word;
    EXPECT_EQ(t.runs().back().action, c.action);
    EXPECT_EQ(r.out.find("reason=forced event=renew_now") != std::string::npos, c.force) << r.out;
  }
}

TEST_F(RenewForce, AJobWithoutCertificateIsIssuedAsWithoutForce) {
  addJob(httpRunJob("web", {"web.example.org"}));
  auto r = sb.run({"renew", "--force", "web"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(sb.legoArgv().back().back(), "run");
  // Nothing was there to renew: the run is an issue, not a forced renewal.
  EXPECT_EQ(r.out.find("event=renew_now"), std::string::npos) << r.out;
}

TEST_F(RenewForce, RefusedBeforeAnythingRuns) {
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"renew", "--force", "--all"}, "--force renews one job: name it instead of --all"},
      // issue always obtains a certificate: it has no such flag.
      {{"issue", "--force", "web"}, "unknown flag: --force"},
  };
  addJob(httpRunJob("web", {"web.example.org"}));
  for (const auto& c : cases) {
    auto r = sb.run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_TRUE(sb.legoArgv().empty());
  }
}

}  // namespace
}  // namespace awtest
