// A run that changed the certificate is done only when each of the job's
// endpoints serves the new one: `openssl s_server` on 127.0.0.1 stands in for
// the web server, the fake lego for lego.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "base/digest.hpp"
#include "cli/run_fixtures.hpp"
#include "support/receiver.hpp"
#include "support/test_certs.hpp"
#include "support/tls_server.hpp"

namespace awtest {
namespace {

constexpr int64_t kStart = 1767225600;  // 2026-01-01T00:00:00Z

// A certificate for web.example.org on the shared P-256 key, told apart by `serial`.
std::string certificatePem(const std::string& serial) {
  CertSpec spec;
  spec.dnsNames = {"web.example.org"};
  spec.notBefore = kStart;
  // 90 days of 86400 seconds are 7776000 seconds, so the certificate ends on 2026-04-01T00:00:00Z.
  spec.notAfter = kStart + 90 * 86400;
  spec.serial = serial;
  return makeCertificatePem(spec);
}

// The digest is taken over the DER bytes, the form a TLS server sends, so the line breaks of the
// PEM text do not matter.
std::string sha256Of(const std::string& pem) { return aw::sha256Hex(derOf(pem)); }

enum class Served { Renewed, Old, Nothing };

struct VerifyCase {
  // Also the last part of the test's name, so it has to be unique and hold only letters, digits
  // and underscores.
  std::string name;
  bool legoWritesNew;  // else lego finds the certificate not due and writes nothing
  Served served;
  bool succeeds;
  std::string error;  // the recorded error; "PORT", "OLD" and "NEW" stand for the values
};

// GoogleTest finds this by its name and uses it to print the parameter; otherwise a failure would
// show the raw bytes of the struct.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class VerifyServed : public RunSandbox, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyServed, TheRunEndsByWhatTheEndpointServes) {
  const VerifyCase& c = GetParam();
  // Writing to a connection the other end has closed would otherwise end the whole test process.
  // The setting holds for the process, not just for this test.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string oldPem = certificatePem("1"), newPem = certificatePem("2");
  sb.write("served/key.pem", makeKeyPem(KeyKind::P256));
  sb.write("served/old.pem", oldPem);
  sb.write("served/new.pem", newPem);
  std::optional<TlsServer> server;
  // Stays in use only when nothing is to listen; otherwise the server's own port replaces it. The
  // job is built afterwards because its endpoint contains the number.
  int port = closedPort();
  if (c.served != Served::Nothing) {
    server.emplace(TlsServer::Options{sb.path(c.served == Served::Renewed ? "served/new.pem" : "served/old.pem"),
                                      sb.path("served/key.pem")});
    port = server->port();
  }
  sb.global["verify_timeout_seconds"] = 2;
  sb.writeConfig();

  aw::JobConfig job = httpRunJob("web.example.org", {"web.example.org"});
  job.verify = std::vector<std::string>{"127.0.0.1:" + std::to_string(port)};
  addJob(job);
  addAccount();
  addCertificate("web.example.org", oldPem);
  // These two files make the fake lego write the new certificate. Without them the stored one
  // stays as it was, which the comparison of the .crt file below confirms.
  if (c.legoWritesNew) {
    sb.write("fake/lego.crt", newPem);
    sb.write("fake/issue", "");
  }

  auto r = sb.run({"renew", "web.example.org"});
  EXPECT_EQ(r.status, c.succeeds ? 0 : 1) << r.out << r.err;
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].success, c.succeeds);
  std::string error = c.error;
  // The port and the digests are known only at run time, so the words in the expected text are
  // replaced here, as PORT by 40123. Neither decimal nor hexadecimal digits can spell one of the
  // words, so the inner loop ends.
  for (auto [word, value] :
       {std::pair{"PORT", std::to_string(port)}, {"OLD", sha256Of(oldPem)}, {"NEW", sha256Of(newPem)}})
    for (size_t at; (at = error.find(word)) != std::string::npos;) error.replace(at, std::string(word).size(), value);
  EXPECT_EQ(recorded[0].error, error);
  if (!c.succeeds) {
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
  }
  // The event is spooled like any other outcome, and the files stay as lego wrote them.
  EXPECT_EQ(sql("SELECT event_type FROM events;"),
            c.succeeds ? "acmewright.job_recovered\n" : "acmewright.job_failed\n");
  EXPECT_EQ(sb.read("lego/certificates/web.example.org.crt"), c.legoWritesNew ? newPem : oldPem);
  // Only a new certificate is looked for.
  EXPECT_EQ(r.out.find("event=verify_served") != std::string::npos, c.legoWritesNew) << r.out;
}

// In the last case the endpoint serves the very certificate the job holds, so a check would pass
// as well. That none took place shows only in the missing `event=verify_served` in the output.
INSTANTIATE_TEST_SUITE_P(
    Run, VerifyServed,
    ::testing::Values(
        VerifyCase{
            .name = "TheRenewedCertificateServed", .legoWritesNew = true, .served = Served::Renewed, .succeeds = true},
        VerifyCase{.name = "TheOldCertificateStillServed",
                   .legoWritesNew = true,
                   .served = Served::Old,
                   .succeeds = false,
                   .error = "served certificate at 127.0.0.1:PORT is not the renewed one: served SHA-256 OLD, "
                            "expected NEW"},
        VerifyCase{.name = "NothingListening",
                   .legoWritesNew = true,
                   .served = Served::Nothing,
                   .succeeds = false,
                   .error = "served certificate at 127.0.0.1:PORT: cannot connect: Connection refused"},
        VerifyCase{.name = "AnUnchangedCertificateIsNotVerified",
                   .legoWritesNew = false,
                   .served = Served::Old,
                   .succeeds = true}),
    [](const auto& p) { return p.param.name; });

TEST(VerifyEndpoints, AreStoredNormalisedShownAndRefusedWhenMalformed) {
  Sandbox sb;
  // Host names are expected back in lower case. The second endpoint has a name before the `@` and
  // a bracketed IPv6 address after it, so the colons of the address are not taken for the one
  // before the port.
  auto add = sb.run({"jobs", "add", "web", "--provider", "http", "--domain", "web.example.org", "--http-webroot",
                     "/srv/www", "--verify", "LB.example.net:443", "--verify", "Web.Example.org@[::1]:8443"});
  ASSERT_EQ(add.status, 0) << add.err;
  auto shown = sb.run({"jobs", "show", "web", "--json"});
  EXPECT_EQ(aw::json::parse(shown.out)["verify"],
            aw::json::array({"lb.example.net:443", "web.example.org@[::1]:8443"}));

  // The port has no default: an endpoint without one is refused.
  auto bad = sb.run({"jobs", "update", "web", "--verify", "lb.example.net"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "job web: invalid verify endpoint lb.example.net: no port (HOST:PORT)\n");

  // Clearing leaves an empty list, not null.
  ASSERT_EQ(sb.run({"jobs", "update", "web", "--clear-verify"}).status, 0);
  EXPECT_EQ(aw::json::parse(sb.run({"jobs", "show", "web", "--json"}).out)["verify"], aw::json::array());
}

TEST_F(RunSandbox, DoctorShowsWhatEachEndpointServesNow) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string pem = certificatePem("1"), other = certificatePem("2");
  addCertificate("web.example.org", pem);
  sb.write("served/key.pem", makeKeyPem(KeyKind::P256));
  sb.write("served/other.pem", other);
  // This server reads the job's own file, so `addCertificate` has to come first. The one key fits
  // both servers because the two certificates differ only in their serial.
  TlsServer same({sb.path("lego/certificates/web.example.org.crt"), sb.path("served/key.pem")});
  TlsServer wrong({sb.path("served/other.pem"), sb.path("served/key.pem")});
  const std::string atSame = "127.0.0.1:" + std::to_string(same.port());
  const std::string atWrong = "127.0.0.1:" + std::to_string(wrong.port());
  // Asked for after both servers are up, so that it does not give a port one of them is about to
  // take.
  const std::string atNothing = "127.0.0.1:" + std::to_string(closedPort());
  aw::JobConfig job = httpRunJob("web.example.org", {"web.example.org"});
  // The summary line lists the endpoints in this order.
  job.verify = std::vector<std::string>{atSame, atWrong, atNothing};
  addJob(job);

  auto r = sb.run({"doctor"});
  EXPECT_NE(r.out.find(", endpoint " + atSame + " ok, endpoint " + atWrong + " differs, endpoint " + atNothing +
                       " unreachable\n"),
            std::string::npos)
      << r.out;
  // Only the endpoints that differ or cannot be reached get a warning. The digest is that of the
  // certificate actually served, which tells a maintainer of the host which one is still in use.
  EXPECT_NE(r.err.find("WARN: job \"web.example.org\": endpoint " + atWrong +
                       " does not serve the job's certificate (it serves SHA-256 " + sha256Of(other) + ")\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("WARN: job \"web.example.org\": endpoint " + atNothing +
                       " cannot be checked: cannot connect: Connection refused\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace awtest
