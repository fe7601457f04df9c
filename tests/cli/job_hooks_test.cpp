// A job's own pre and post hooks, and what every hook is told of its job:
// the ACMEWRIGHT_* variables, and never a provider credential.
#include <gtest/gtest.h>

#include <map>

#include "cli/job_fixtures.hpp"
#include "cli/run_fixtures.hpp"
#include "base/digest.hpp"
#include "support/test_certs.hpp"

namespace awtest {
namespace {

// NAME=value lines of `text` by name.
std::map<std::string, std::string> envOf(const std::string& text) {
  // Splits each line at its first `=`, so `A=b=c` gives `A` the value `b=c`. Lines without `=` are
  // skipped, and a later line replaces an earlier one of the same name.
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // Steps past the newline, or to the end when none is left, which ends the loop. For
    // `A=1\nB=2`, `pos` goes 0, 4, 7.
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (size_t eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

TEST(JobHooks, AreStoredShownClearedAndImported) {
  Sandbox sb;
  // The blanks around the pre-hook are part of the test: the stored command comes back trimmed.
  expectStored(sb.run({"jobs", "add", "web", "--provider", "http", "--domain", "web.example.org", "--http-webroot",
                       "/srv/www", "--pre-hook", " systemctl stop haproxy ", "--post-hook", "systemctl reload nginx"}));
  auto shown = aw::json::parse(sb.run({"jobs", "show", "web", "--json"}).out);
  EXPECT_EQ(shown["pre_hook"], "systemctl stop haproxy");
  EXPECT_EQ(shown["post_hook"], "systemctl reload nginx");

  // Clearing one hook must leave the other as it was, and the cleared one is shown as an empty
  // string.
  expectStored(sb.run({"jobs", "update", "web", "--clear-post-hook"}));
  shown = aw::json::parse(sb.run({"jobs", "show", "web", "--json"}).out);
  EXPECT_EQ(shown["pre_hook"], "systemctl stop haproxy");
  EXPECT_EQ(shown["post_hook"], "");

  // The imported job gives no `pre_hook`, which must read back as empty and not fail the import.
  sb.write("jobs.json", R"({"jobs":[{"name":"mail","provider":"http","domains":["mail.example.org"],)"
                        R"("http_webroot":"/srv/www","post_hook":"systemctl reload postfix"}]})");
  expectOK(sb.run({"jobs", "import", sb.path("jobs.json")}), "imported 1 job(s), skipped 0 existing job(s)\n");
  shown = aw::json::parse(sb.run({"jobs", "show", "mail", "--json"}).out);
  EXPECT_EQ(shown["post_hook"], "systemctl reload postfix");
  EXPECT_EQ(shown["pre_hook"], "");
}

// A certificate for web.example.org and www.example.org valid for 90 days from
// 2026-01-01, told apart by `serial`.
std::string certificateFor(const std::string& serial) {
  CertSpec spec;
  spec.dnsNames = {"web.example.org", "www.example.org"};
  spec.notBefore = kCertificateStart;
  // January to March 2026 have 31 + 28 + 31 = 90 days, which gives the expiry 2026-04-01T00:00:00Z
  // that the renewal test expects.
  spec.notAfter = kCertificateStart + 90 * 86400;
  spec.serial = serial;
  return makeCertificatePem(spec);
}

// Whole days from now until `t` (seconds since 1970), rounded down.
int64_t daysUntil(int64_t t) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const int64_t d = t - now;
  // Integer division cuts toward zero, so a negative difference is rounded by hand. One hour past
  // gives -((3600 + 86399) / 86400) = -1, and exactly one day past also gives -1. The certificate
  // dates are fixed while the clock moves on, so both signs occur.
  return d >= 0 ? d / 86400 : -((-d + 86399) / 86400);
}

// Adds a DNS job with hooks and its credentials to the run sandbox. A test that needs a global
// hook writes the configuration first, then calls `addJobWithHooks`, and passes `credentials()` to
// the run.
class HookRuns : public RunSandbox {
protected:
  // A godaddy job `web.example.org` with `preHook` and `postHook`, renewable, whose lego writes a new certificate.
  void addJobWithHooks(const std::string& preHook, const std::string& postHook) {
    aw::JobConfig job = dnsRunJob("web.example.org", aw::Provider::Godaddy, {"web.example.org", "www.example.org"});
    job.preHook = preHook;
    job.postHook = postHook;
    addJob(job);
    addAccount();
    // The certificate in place has serial 1 and the one the fake lego delivers has serial 2, so
    // the digest a hook is told shows which of the two it was given: the old one before lego runs,
    // the new one after.
    addCertificate("web.example.org", certificateFor("1"));
    sb.write("fake/lego.crt", certificateFor("2"));
    sb.write("fake/issue", "");
  }

  // The credentials in the environment and in the environment file of the run.
  RunOptions credentials() {
    // The value is a distinctive word, so a search of a hook's output finds it under whatever
    // variable name it might appear.
    sb.write("acmewright.env", "LWAPI_PASSWORD=from-file\n", 0600);
    return dnsCredentials();
  }
};

// The global hook would leave a marker file and the job's own hook dumps its environment, so one
// run shows both which hook ran and what it was told.
TEST_F(HookRuns, TheJobsPostHookRunsInPlaceOfTheGlobalOneAndIsToldTheJob) {
  sb.global["post_hook"] = "touch " + sb.path("global.ran");
  sb.writeConfig();
  addJobWithHooks("", "env > " + sb.path("post.env"));
  auto r = sb.run({"renew", "web.example.org"}, credentials());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(std::filesystem::exists(sb.path("global.ran")));

  auto env = envOf(sb.read("post.env"));
  const std::string certs = sb.path("lego/certificates/");
  // The domains are joined by blanks in the job's order, and the certificate and full chain
  // variables name the same .crt file. The digest is that of the certificate lego has just
  // delivered, taken over `derOf` its text and not over the PEM file itself.
  const std::map<std::string, std::string> want{
      {"ACMEWRIGHT_JOB", "web.example.org"},
      {"ACMEWRIGHT_DOMAINS", "web.example.org www.example.org"},
      {"ACMEWRIGHT_OUTCOME", "renewed"},
      {"ACMEWRIGHT_CERT_FILE", certs + "web.example.org.crt"},
      {"ACMEWRIGHT_KEY_FILE", certs + "web.example.org.key"},
      {"ACMEWRIGHT_ISSUER_FILE", certs + "web.example.org.issuer.crt"},
      {"ACMEWRIGHT_FULLCHAIN_FILE", certs + "web.example.org.crt"},
      {"ACMEWRIGHT_SHA256", aw::sha256Hex(derOf(sb.read("fake/lego.crt")))},
      {"ACMEWRIGHT_NOT_AFTER", "2026-04-01T00:00:00Z"},
  };
  // `operator[]` yields an empty string for a missing name, so a variable that was not set shows
  // up as a mismatch here.
  for (const auto& [name, value] : want) EXPECT_EQ(env[name], value) << name;
  // lego had the credentials; the hook has none of them, wherever they came from.
  // After the log, the command says where the certificate is.
  EXPECT_EQ(runSummaryLines(r.out),
            (std::vector<std::string>{"web.example.org: renewed; certificate " + certs + "web.example.org.crt, key " +
                                      certs + "web.example.org.key, valid until 2026-04-01T00:00:00Z (" +
                                      std::to_string(daysUntil(kCertificateStart + 90 * 86400)) + " days)"}));
  // Uses `contains` because `operator[]` would itself add the name to the map.
  for (const char* secret : {"GODADDY_API_KEY", "GODADDY_API_SECRET", "LWAPI_USERNAME", "LWAPI_PASSWORD"})
    EXPECT_FALSE(env.contains(secret)) << secret;
  // The names above cannot reveal a credential passed on under another name, so the value is
  // searched for too.
  EXPECT_EQ(sb.read("post.env").find("from-file"), std::string::npos);
}

// With both of the job's hooks empty, the configured hook runs and must get the same job
// variables, again without credentials.
TEST_F(HookRuns, TheGlobalPostHookIsToldTheJobToo) {
  sb.global["post_hook"] = "env > " + sb.path("post.env");
  sb.writeConfig();
  addJobWithHooks("", "");
  auto r = sb.run({"renew", "web.example.org"}, credentials());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto env = envOf(sb.read("post.env"));
  EXPECT_EQ(env["ACMEWRIGHT_JOB"], "web.example.org");
  EXPECT_EQ(env["ACMEWRIGHT_OUTCOME"], "renewed");
  EXPECT_FALSE(env.contains("GODADDY_API_KEY"));
}

// One parameter set for `PreHooks`. `preHook` has to contain `pre.env`, which the test replaces
// with a path in its sandbox.
struct PreHookCase {
  std::string name;
  std::string preHook;
  // True expects exactly one recorded call of lego, false none at all.
  bool legoRuns;
  std::string error;  // the recorded error; empty when the run succeeds
};

// GoogleTest finds this through the namespace of the type, so it must stay beside `PreHookCase`.
// Failure messages then show the case's name.
void PrintTo(const PreHookCase& c, std::ostream* os) { *os << c.name; }

class PreHooks : public HookRuns, public ::testing::WithParamInterface<PreHookCase> {};

TEST_P(PreHooks, RunBeforeLegoAndAFailureStopsTheRunBeforeIt) {
  const PreHookCase& c = GetParam();
  std::string preHook = c.preHook;
  // The sandbox path does not exist yet when the parameters are built, so it is filled in here.
  // The 7 is the length of `pre.env`; `replace` throws when the text is not found.
  preHook.replace(preHook.find("pre.env"), 7, sb.path("pre.env"));
  addJobWithHooks(preHook, "");
  // Must be read before the run, because a successful renewal replaces this file.
  const std::string before = aw::sha256Hex(derOf(sb.read("lego/certificates/web.example.org.crt")));
  auto r = sb.run({"renew", "web.example.org"}, credentials());
  EXPECT_EQ(r.status, c.error.empty() ? 0 : 1) << r.out << r.err;
  EXPECT_EQ(sb.legoArgv().size(), c.legoRuns ? 1u : 0u);
  // A run stopped by its pre-hook is still recorded, once, with the same error text that the
  // command prints after `execution failed: `.
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].error, c.error);
  if (!c.error.empty()) {
    EXPECT_EQ(r.err, "execution failed: " + c.error + "\n");
  }
  // Both hooks write the file before they end, the failing one ahead of its `exit 3`, so it must
  // exist in either case.
  ASSERT_TRUE(std::filesystem::exists(sb.path("pre.env")));
  {
    auto env = envOf(sb.read("pre.env"));
    EXPECT_EQ(env["ACMEWRIGHT_JOB"], "web.example.org");
    // There is no outcome before lego has run; the check holds for a variable that is empty or
    // absent.
    EXPECT_EQ(env["ACMEWRIGHT_OUTCOME"], "");
    // The pre-hook is told of the certificate still in place, not the one to come.
    EXPECT_EQ(env["ACMEWRIGHT_SHA256"], before);
    EXPECT_FALSE(env.contains("GODADDY_API_KEY"));
  }
}

// The last argument names each instance after its case. GoogleTest requires such names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Run, PreHooks,
                         ::testing::Values(PreHookCase{.name = "ASucceedingPreHookLetsLegoRun",
                                                       .preHook = "env > pre.env",
                                                       .legoRuns = true,
                                                       .error = ""},
                                           PreHookCase{.name = "AFailingPreHookFailsTheRunBeforeLego",
                                                       .preHook = "env > pre.env; exit 3",
                                                       .legoRuns = false,
                                                       .error = "job web.example.org pre-hook failed: exit status 3"}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace awtest
