#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "cli/run_fixtures.hpp"
#include "support/test_certs.hpp"

// A six-day certificate renewed by the hour: lego is given the days that
// make it decide as acmewright did.

namespace awtest {
namespace {

using Args = std::vector<std::string>;

// A six-day certificate of web.example.org with `leftHours` to go.
std::string sixDayCertificate(int64_t leftHours) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  CertSpec s;
  s.dnsNames = {"web.example.org"};
  s.notAfter = now + leftHours * 3600;
  s.notBefore = s.notAfter - 6 * 86400;
  return makeCertificatePem(s);
}

struct CaseSandbox : RunSandbox {
  using RunSandbox::addAccount;
  using RunSandbox::addCertificate;
  using RunSandbox::addJob;
  using RunSandbox::sb;
  void TestBody() override {}
};

TEST(RenewDecision, ASixDayCertificateIsRenewedAtHalfItsLifetimeByEveryLego) {
  struct Case {
    const char* name;
    bool lego5;
    int64_t leftHours;
    std::string days;     // the threshold lego is given
    bool decisionLogged;  // the run log says the days were changed
  } cases[] = {
      // lego 4 counts whole days left: at 80 h it would renew with 3, a day early.
      {"lego 4, 80 h left", false, 80, "2", true},
      {"lego 4, 60 h left", false, 60, "3", false},
      // lego 5 compares with the end itself: 3 days already means 72 h.
      {"lego 5, 80 h left", true, 80, "3", false},
      {"lego 5, 60 h left", true, 60, "3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaseSandbox t;
    Sandbox& sb = t.sb;
    sb.global["renew_window"] = "lifetime";
    sb.writeConfig();
    if (c.lego5) sb.useLego5();
    t.addJob(httpRunJob("web.example.org", {"web.example.org"}));
    t.addAccount();
    if (c.lego5) sb.write("lego/accounts/" + kAcmeServer + "/" + kEmail + "/" + kEmail + ".key", "k\n", 0600);
    t.addCertificate("web.example.org", sixDayCertificate(c.leftHours));
    auto r = sb.run({"renew", "web.example.org"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const Args argv = sb.legoArgv().back();
    auto flag = std::find(argv.begin(), argv.end(), c.lego5 ? "--renew-days" : "--days");
    ASSERT_NE(flag, argv.end());
    EXPECT_EQ(*(flag + 1), c.days);
    const bool logged = r.out.find("event=renew_decision") != std::string::npos;
    EXPECT_EQ(logged, c.decisionLogged) << r.out;
    if (!c.decisionLogged) continue;
    EXPECT_NE(r.out.find("due=false seconds_left="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" threshold_seconds=259200 renew_days=3 lego_days=2 event=renew_decision"), std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace awtest
