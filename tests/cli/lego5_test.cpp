#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "cli/run_fixtures.hpp"

// Runs against the fake lego 5 (tests/cli/fakes/lego5), whose parser refuses
// every lego 4 spelling: a run that reaches the fake's work passed it.

namespace awtest {
namespace {

using Args = std::vector<std::string>;

Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Lego5Run : public RunSandbox {
protected:
  Lego5Run() { sb.useLego5(); }

  // What the fake did, one entry per outcome ("obtain web", "skip web", ...).
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    std::istringstream lines(sb.read("fake/lego5.actions"));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }

  std::string accountDir() const { return "lego/accounts/" + kAcmeServer + "/" + kEmail; }

  bool exists(const std::string& rel) const { return std::filesystem::exists(sb.path(rel)); }

  // Every option after `run`, --cert.name for --filename.
  Args webHead(const std::string& name) const {
    return {"run",
            "--path",
            sb.path("lego"),
            "--cert.name",
            name,
            "--accept-tos",
            "--email",
            kEmail,
            "--http",
            "--http.webroot",
            "/srv/www",
            "--domains",
            "web.example.org",
            "--domains",
            "www.example.org"};
  }
};

TEST_F(Lego5Run, IssueRenewAndANotDueRenewalInLego5sLayout) {
  auto job = httpRunJob("web", {"web.example.org", "www.example.org"});
  job.days = 9999;
  addJob(job);

  auto r = sb.run({"issue", "web"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // The certificate is read and written by its name: no staging directory.
  EXPECT_EQ(sb.legoArgv().back(), concat({webHead("web"), {"--no-random-sleep"}}));
  EXPECT_EQ(actions(), (std::vector<std::string>{"register " + kEmail, "obtain web"}));
  EXPECT_TRUE(exists(accountDir() + "/" + kEmail + ".key"));
  EXPECT_FALSE(exists(accountDir() + "/keys"));
  EXPECT_EQ(sb.read("lego/certificates/web.crt"), "fake v5 crt obtain\n");

  // Due (60 days left, 9999 asked): renewed in place.
  r = sb.run({"renew", "web"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(sb.legoArgv().back(), concat({webHead("web"), {"--renew-days", "9999", "--no-random-sleep"}}));
  EXPECT_EQ(actions().back(), "renew web");
  EXPECT_EQ(sb.read("lego/certificates/web.crt"), "fake v5 crt renew\n");
  EXPECT_EQ(stagingLeftovers(), std::vector<std::string>{});

  // Not due: lego says "Skip renewal" and exits 0, a successful run that changes nothing.
  ASSERT_EQ(sb.run({"jobs", "update", "web", "--days", "30"}).status, 0);
  r = sb.run({"renew", "web"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(sb.legoArgv().back(), concat({webHead("web"), {"--renew-days", "30", "--no-random-sleep"}}));
  EXPECT_EQ(actions().back(), "skip web");
  EXPECT_NE(r.out.find("Skip renewal: The certificate expires at"), std::string::npos) << r.out;
  EXPECT_EQ(sb.read("lego/certificates/web.crt"), "fake v5 crt renew\n");

  // issue although the certificate exists: lego 5 must be told to renew now.
  r = sb.run({"issue", "web"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(sb.legoArgv().back(), concat({webHead("web"), {"--renew-force", "--no-random-sleep"}}));
  auto done = actions();
  EXPECT_EQ(done.back(), "renew web");
  EXPECT_EQ(std::count(done.begin(), done.end(), "random sleep"), 0);

  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 4u);
  for (const auto& [i, action] :
       std::vector<std::pair<size_t, std::string>>{{0, "run"}, {1, "renew"}, {2, "renew"}, {3, "run"}}) {
    EXPECT_EQ(recorded[i].action, action) << i;
    EXPECT_TRUE(recorded[i].success) << i;
  }
  // Asked for its family once, by --version alone: the later runs find the answer stored.
  EXPECT_EQ(sb.read("fake/lego.probes"), "--version\n");
}

// A renewal of a job that has a certificate but lost its account is an
// issuance over the certificate on disk.
TEST_F(Lego5Run, RenewWithoutTheAccountForcesANewCertificate) {
  addJob(httpRunJob("web", {"web.example.org", "www.example.org"}));
  addCertificate("web");
  auto r = sb.run({"renew", "web"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(sb.legoArgv().back(), concat({webHead("web"), {"--renew-force", "--no-random-sleep"}}));
  EXPECT_EQ(runs().at(0).action, "run");
}

TEST_F(Lego5Run, DnsRetriesWaitInLego5sSpellingAndPassItsParser) {
  addJob(dnsRunJob("gd.example.org", aw::Provider::Godaddy, {"gd.example.org"}));
  makeRenewable("gd.example.org");
  sb.write("fake/lego.exits", "1\n2\n3\n");
  auto r = sb.run({"renew", "gd.example.org"}, dnsCredentials());
  EXPECT_EQ(r.status, 1);
  // The third attempt's own code: every attempt got past lego 5's parser.
  EXPECT_EQ(r.err, "execution failed: exit status 3: fake failure\n");
  EXPECT_EQ(r.out.find("Incorrect Usage"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("mutually exclusive"), std::string::npos) << r.out;
  Args head{"run",       "--path",        sb.path("lego"), "--cert.name", "gd.example.org",  "--accept-tos",
            "--email",   kEmail,          "--dns",         "godaddy",     "--dns.resolvers", "ns1.example.net:53",
            "--domains", "gd.example.org"};
  Args tail{"--renew-days", "30", "--no-random-sleep"};
  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], concat({head, tail}));
  EXPECT_EQ(calls[1], concat({head, {"--dns.propagation.wait", "300s"}, tail}));
  EXPECT_EQ(calls[2], concat({head, {"--dns.propagation.wait", "300s"}, tail}));
  EXPECT_EQ(r.out.find("event=renew_retry_option"), std::string::npos) << r.out;
}

// The fake itself refuses what lego 5 refuses, so the tests above prove something.
TEST(FakeLego5, RefusesLego4sSpellings) {
  Sandbox sb;
  const std::string lego = sb.path("fakebin/lego5");
  const std::vector<std::string> env{"AW_SANDBOX=" + sb.dir(), "PATH=/usr/bin:/bin"};
  struct Case {
    Args args;
    std::string stderrLine;  // empty: none
    std::string record;      // the ERROR record's error
  } cases[] = {
      {{"--path", "/l", "run"},
       "Incorrect Usage: flag provided but not defined: -path",
       "flag provided but not defined: -path"},
      {{"run", "--filename", "x", "--domains", "a.b", "--http"},
       "Incorrect Usage: flag provided but not defined: -filename",
       "flag provided but not defined: -filename"},
      {{"run", "--days=30", "--domains", "a.b", "--http"},
       "Incorrect Usage: flag provided but not defined: -days",
       "flag provided but not defined: -days"},
      {{"run", "--dns", "godaddy", "--dns.propagation-wait", "300s", "--domains", "a.b"},
       "Incorrect Usage: flag provided but not defined: -dns.propagation-wait",
       "flag provided but not defined: -dns.propagation-wait"},
      {{"run", "--dns", "godaddy", "--dns.disable-cp", "--domains", "a.b"},
       "Incorrect Usage: flag provided but not defined: -dns.disable-cp",
       "flag provided but not defined: -dns.disable-cp"},
      {{"run", "--dns", "godaddy", "--dns.propagation.wait", "300s", "--dns.propagation.disable-ans", "--domains",
        "a.b"},
       "",
       "'--dns.propagation.wait' and '--dns.propagation.disable-ans' are mutually exclusive"},
      {{"renew", "--days", "30"}, "", "unknown command"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{lego};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = runProgram(argv, env, std::nullopt, sb.dir());
    EXPECT_EQ(r.status, 1) << c.record;
    EXPECT_EQ(r.err, c.stderrLine.empty() ? "" : c.stderrLine + "\n") << c.record;
    EXPECT_NE(r.out.find("level=ERROR msg=Error error=\"" + c.record + "\""), std::string::npos) << r.out;
  }
}

// lego 5 does not read an account whose key lies in lego 4's keys/: it would
// register a new one. The job is refused before lego runs, until the
// administrator has run lego's own migration.
TEST_F(Lego5Run, AnAccountInLego4sLayoutIsRefusedUntilMigrated) {
  addJob(httpRunJob("web", {"web.example.org", "www.example.org"}));
  addCertificate("web");
  sb.write(accountDir() + "/account.json", "{}\n", 0600);
  sb.write(accountDir() + "/keys/" + kEmail + ".key", "old key\n", 0600);
  const std::string refusal = "execution failed: job web: the ACME account " + kEmail +
                              " is in lego 4's layout, which lego 5 does not read: run lego --path " + sb.path("lego") +
                              " migrate first";
  for (const char* command : {"renew", "issue"}) {
    auto r = sb.run({command, "web"});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.err, refusal + "\n") << command;
  }
  EXPECT_EQ(sb.calls("lego"), std::vector<std::string>{});
  // Each refusal is on record as a failed run, so that a timer's is heard of.
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 2u);
  for (const auto& run : recorded) {
    EXPECT_FALSE(run.success);
    EXPECT_EQ("execution failed: " + run.error, refusal);
  }
  EXPECT_EQ(sb.read("fake/lego5.actions"), "");

  // What lego migrate does to the key.
  std::filesystem::rename(sb.path(accountDir() + "/keys/" + kEmail + ".key"),
                          sb.path(accountDir() + "/" + kEmail + ".key"));
  std::filesystem::remove(sb.path(accountDir() + "/keys"));
  auto r = sb.run({"renew", "web"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(runs().at(0).action, "renew");
  auto done = actions();
  EXPECT_EQ(std::count(done.begin(), done.end(), "register " + kEmail), 0);
}

// lego 4 keeps an account's key in keys/, lego 5 beside account.json; the
// listing and the deletion take both, and the run's account check finds both.
TEST_F(Lego5Run, AccountsListAndDeleteReadBothLayouts) {
  addJob(httpRunJob("web", {"web.example.org", "www.example.org"}));
  ASSERT_EQ(sb.run({"issue", "web"}).status, 0);
  const std::string lego4 = "lego/accounts/127.0.0.1_14000/old@example.org";
  sb.write(lego4 + "/account.json", "{}\n", 0600);
  sb.write(lego4 + "/keys/old@example.org.key", "k\n", 0600);

  auto r = sb.run({"accounts", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto listed = aw::ojson::parse(r.out);
  ASSERT_EQ(listed.size(), 2u) << r.out;
  EXPECT_EQ(listed[0]["email"], kEmail);
  EXPECT_EQ(listed[0]["authority"], kAcmeServer);
  EXPECT_EQ(listed[0]["path"], sb.path(accountDir()));
  EXPECT_EQ(listed[1]["email"], "old@example.org");

  // The account lego 5 wrote counts for the run: a renewal, not an issuance.
  r = sb.run({"renew", "web"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(runs().back().action, "renew");

  expectOK(sb.run({"accounts", "delete", "ADMIN@example.org", "--yes"}),
           "deleted 1 account(s) for ADMIN@example.org\n");
  EXPECT_FALSE(exists(accountDir()));
  expectOK(sb.run({"accounts", "delete", "old@example.org", "--yes"}), "deleted 1 account(s) for old@example.org\n");
  EXPECT_FALSE(exists(lego4));
  r = sb.run({"accounts", "list"});
  EXPECT_EQ(r.out, "EMAIL  AUTHORITY  UPDATED  PATH\n");
}

}  // namespace
}  // namespace awtest
