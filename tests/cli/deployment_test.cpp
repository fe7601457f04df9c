// A run is done only when its certificate is deployed: a post hook that
// failed, or endpoints that served another certificate, are finished by the
// next run even when lego finds nothing to renew, and until then no run
// succeeds. The fake lego stands in for lego, `openssl s_server` on
// 127.0.0.1 for the web server.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "cli/run_fixtures.hpp"
#include "support/test_certs.hpp"
#include "support/tls_server.hpp"

namespace awtest {
namespace {

constexpr int64_t kStart = 1767225600;  // 2026-01-01T00:00:00Z

std::string certificatePem(const std::string& serial) {
  CertSpec spec;
  spec.dnsNames = {"web.example.org"};
  spec.notBefore = kStart;
  spec.notAfter = kStart + 90 * 86400;
  spec.serial = serial;
  return makeCertificatePem(spec);
}

class Deployment : public RunSandbox {
protected:
  // The post hook fails while hook.fail exists and appends a line to hook.ran when it runs.
  void useHook(const std::string& postHookOn) {
    sb.global["post_hook"] = "echo ran >> " + sb.path("hook.ran") + "; test ! -e " + sb.path("hook.fail");
    sb.global["post_hook_on"] = postHookOn;
    sb.global["verify_timeout_seconds"] = 1;
    sb.writeConfig();
  }

  size_t hookRuns() const {
    if (!std::filesystem::exists(sb.path("hook.ran"))) return 0;
    std::string text = sb.read("hook.ran");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // One renewal: lego writes `written` (nullopt: it finds nothing due).
  RunResult renew(const std::optional<std::string>& written) {
    std::filesystem::remove(sb.path("fake/issue"));
    if (written) {
      sb.write("fake/lego.crt", *written);
      sb.write("fake/issue", "");
    }
    return sb.run({"renew", "web.example.org"});
  }

  std::string lastEventType() const { return sql("SELECT event_type FROM events ORDER BY run_id DESC LIMIT 1;"); }
};

TEST_F(Deployment, AHookThatFailedOnceRunsAgainAtTheNextRunEvenWhenSetToChanged) {
  useHook("changed");
  addJob(httpRunJob("web.example.org", {"web.example.org"}));
  addAccount();
  addCertificate("web.example.org", certificatePem("1"));

  sb.write("hook.fail", "");
  auto first = renew(certificatePem("2"));
  EXPECT_EQ(first.status, 1) << first.out;
  EXPECT_EQ(hookRuns(), 1u);

  std::filesystem::remove(sb.path("hook.fail"));
  auto second = renew(std::nullopt);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(hookRuns(), 2u);
  EXPECT_NE(second.out.find("action=renew event=post_hook_unfinished"), std::string::npos) << second.out;

  // Deployed now: a changed-only hook has nothing left to do.
  auto third = renew(std::nullopt);
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(hookRuns(), 2u);

  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].outcome, "failed");
  EXPECT_EQ(recorded[1].outcome, "deployed");
  EXPECT_EQ(recorded[2].outcome, "unchanged");
  auto shown = sb.run({"history", "show", "2", "--json"});
  EXPECT_EQ(aw::json::parse(shown.out)["outcome"], "deployed") << shown.out;
  auto table = sb.run({"history"});
  EXPECT_NE(table.out.find("  deployed\n"), std::string::npos) << table.out;
}

TEST_F(Deployment, NoRunSucceedsWhileAnEndpointServesAnotherCertificate) {
  std::signal(SIGPIPE, SIG_IGN);
  useHook("changed");
  const std::string oldPem = certificatePem("1"), newPem = certificatePem("2");
  sb.write("served/key.pem", makeKeyPem(KeyKind::P256));
  sb.write("served/old.pem", oldPem);
  sb.write("served/new.pem", newPem);
  std::optional<TlsServer> server;
  server.emplace(TlsServer::Options{sb.path("served/old.pem"), sb.path("served/key.pem")});
  const int port = server->port();
  aw::JobConfig job = httpRunJob("web.example.org", {"web.example.org"});
  job.verify = std::vector<std::string>{"127.0.0.1:" + std::to_string(port)};
  addJob(job);
  addAccount();
  addCertificate("web.example.org", oldPem);

  // The hook "reloaded", but the server kept the old certificate.
  auto first = renew(newPem);
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(lastEventType(), "acmewright.job_failed\n");
  // lego finds nothing due: the endpoint is asked again and still serves the old one.
  auto second = renew(std::nullopt);
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_NE(second.out.find("event=verify_unfinished"), std::string::npos) << second.out;
  EXPECT_NE(second.err.find("is not the renewed one"), std::string::npos) << second.err;
  EXPECT_EQ(sql("SELECT count(*) FROM events WHERE event_type = 'acmewright.job_recovered';"), "0\n");

  server.reset();
  server.emplace(TlsServer::Options{sb.path("served/new.pem"), sb.path("served/key.pem")}, port);
  auto third = renew(std::nullopt);
  EXPECT_EQ(third.status, 0) << third.out << third.err;
  EXPECT_EQ(lastEventType(), "acmewright.job_recovered\n");
  // Proved served: the next unchanged run asks nothing.
  auto fourth = renew(std::nullopt);
  EXPECT_EQ(fourth.status, 0) << fourth.err;
  EXPECT_EQ(fourth.out.find("event=verify_served"), std::string::npos) << fourth.out;
  // The hook ran once, for the new certificate; finishing the proof needs no hook.
  EXPECT_EQ(hookRuns(), 1u);

  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[0].outcome, "failed");
  EXPECT_EQ(recorded[1].outcome, "failed");
  EXPECT_EQ(recorded[2].outcome, "deployed");
  EXPECT_EQ(recorded[3].outcome, "unchanged");
}

}  // namespace
}  // namespace awtest
