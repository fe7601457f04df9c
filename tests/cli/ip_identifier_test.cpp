/*
 * Drives the command inside a sandbox and follows IP address identifiers from storage to the call
 * of lego. One test only adds jobs and reads them back. The other two put a job into the store
 * with `addJob`, set up the fake lego through files under fake/, run a command, and then read what
 * the fake left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/run_fixtures.hpp"

// IP address identifiers: stored in their one spelling for http jobs,
// refused for DNS jobs, and run only by a lego from 4.11 on.

namespace awtest {
namespace {

using Args = std::vector<std::string>;

class IpIdentifiers : public RunSandbox {};

TEST_F(IpIdentifiers, HttpJobsTakeThemDnsJobsRefuseThem) {
  // `2001:DB8::0:1` differs from the stored spelling twice: its letters are upper case, and one
  // zero group is written out that `::` can cover.
  auto r = sb.run({"jobs", "add", "ip", "--provider", "http", "--domain", "127.0.0.1", "--domain", "2001:DB8::0:1",
                   "--http-webroot", "/srv/www"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto shown = aw::json::parse(sb.run({"jobs", "show", "ip", "--json"}).out);
  EXPECT_EQ(shown.at("domains"), aw::json::parse(R"(["127.0.0.1", "2001:db8::1"])"));

  // The first domain is acceptable, so the refusal is due to `::1` alone.
  r = sb.run({"jobs", "add", "dns", "--provider", "godaddy", "--domain", "example.org", "--domain", "::1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("job dns: ::1 is an IP address, which a godaddy job cannot validate (use an http or tls job)"),
            std::string::npos)
      << r.err;
  // One refused domain must keep the whole job out of the store, not just drop that domain.
  EXPECT_NE(sb.run({"jobs", "show", "dns"}).status, 0);
}

TEST_F(IpIdentifiers, RunOnlyByALegoFrom411) {
  struct Case {
    const char* name;
    std::string version;  // fake/lego.version
    std::string help;     // fake/lego.help; empty: the fake's own
    std::string err;      // empty: the run goes ahead
  } cases[] = {
      {"Debian 12's build", "lego version dev linux/amd64\n", "GLOBAL OPTIONS:\n   --dns value  DNS provider\n",
       "job ip: IP address identifiers need lego 4.11 or later, and " + sb.path("fakebin/lego") +
           " is \"lego version dev linux/amd64\", which names no release (Debian 12's 4.9.1 prints so)"},
      {"4.10", "lego version 4.10.2 linux/amd64\n", "",
       "job ip: IP address identifiers need lego 4.11 or later, and " + sb.path("fakebin/lego") +
           " is \"lego version 4.10.2 linux/amd64\""},
      {"4.11", "lego version 4.11.0 linux/amd64\n", "", ""},
      {"4.35", "lego version 4.35.2 linux/amd64\n", "", ""},
  };
  // One stored job serves all cases, and only the fake lego changes between them.
  addJob(httpRunJob("ip", {"127.0.0.1"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sb.write("fake/lego.version", c.version);
    // Without the removal, the help text written for the Debian case would still answer for the
    // 4.10 case after it.
    if (c.help.empty()) std::filesystem::remove(sb.path("fake/lego.help"));
    else sb.write("fake/lego.help", c.help);
    // The recorded calls add up over the cases, so each case compares with its own starting count.
    // A run that goes ahead adds exactly one; asking lego for its version does not count.
    const size_t before = sb.legoArgv().size();
    auto r = sb.run({"issue", "ip"});
    if (c.err.empty()) {
      ASSERT_EQ(r.status, 0) << r.err << r.out;
      ASSERT_EQ(sb.legoArgv().size(), before + 1);
      const Args argv = sb.legoArgv().back();
      auto d = std::find(argv.begin(), argv.end(), "--domains");
      // Stops the test here, since `d + 1` must not step past the end.
      ASSERT_NE(d, argv.end());
      EXPECT_EQ(*(d + 1), "127.0.0.1");
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_EQ(sb.legoArgv().size(), before);
    }
  }
}

// lego 4 renews from the file of the first identifier as it names it: ":" as "-".
TEST_F(IpIdentifiers, AnIpv6FirstIdentifierIsRenewedFromLegosFileName) {
  addJob(httpRunJob("ip6", {"2001:db8::1"}));
  makeRenewable("ip6");
  auto r = sb.run({"renew", "ip6"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // Each colon becomes a dash, so `2001:db8::1` gives `2001-db8--1`, with two dashes for the
  // double colon.
  EXPECT_NE(sb.read("fake/lego.layout").find("certificates: 2001-db8--1.crt:600: 2001-db8--1.key:600:"),
            std::string::npos)
      << sb.read("fake/lego.layout");
}

}  // namespace
}  // namespace awtest
