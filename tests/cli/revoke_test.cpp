#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

#include "cli/run_fixtures.hpp"
#include "support/test_certs.hpp"

// `acmewright revoke`: lego 4's revoke of the job's certificate, with and
// without a replacement first, and what the revocation leaves for `check`
// and the next run.

namespace awtest {
namespace {

using Args = std::vector<std::string>;

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A certificate of web.example.org valid for 90 days from yesterday, with `serial`.
std::string certificatePem(const std::string& serial) {
  CertSpec s;
  s.subject = {{"CN", "web.example.org"}};
  s.dnsNames = {"web.example.org"};
  s.notBefore = unixNow() - 24 * 3600;
  s.notAfter = s.notBefore + 90 * 24 * 3600;
  s.serial = serial;
  return makeCertificatePem(s);
}

class Revoke : public RunSandbox {
protected:
  Revoke() {
    addJob(httpRunJob("web", {"web.example.org"}));
    makeRenewable("web");
    addCertificate("web", certificatePem("1001"));
  }

  // The revocation arguments lego 4 is given for data directory `path`.
  Args revokeArgs(const std::string& path, const std::string& reason) const {
    return {"--path", path, "--email", kEmail, "--domains", "web", "revoke", "--reason", reason, "--keep"};
  }

  // "action outcome" of each recorded run, oldest first.
  std::vector<std::string> history() const {
    std::vector<std::string> out;
    for (const auto& r : runs())
      out.push_back(std::string(aw::legoActionName(r.action)) + " " +
                    (r.outcome ? std::string(aw::runOutcomeName(*r.outcome)) : "-"));
    return out;
  }

  bool exists(const std::string& rel) const { return std::filesystem::exists(sb.path(rel)); }
};

TEST_F(Revoke, RefusedBeforeLegoRuns) {
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"revoke", "web"}, "refusing to revoke without --yes"},
      {{"revoke", "web", "--yes", "--reason", "cACompromise"},
       "invalid revocation reason \"cACompromise\" (want keyCompromise, superseded, cessationOfOperation or "
       "unspecified)"},
      {{"revoke", "nope", "--yes"}, "nope"},
      {{"revoke", " ", "--yes"}, "missing job argument"},
  };
  for (const auto& c : cases) {
    auto r = sb.run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Without a certificate there is nothing to revoke.
  std::filesystem::remove(sb.path("lego/certificates/web.crt"));
  auto r = sb.run({"revoke", "web", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("job web: no certificate to revoke at " + sb.path("lego/certificates/web.crt")),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(sb.legoArgv().empty());
  EXPECT_TRUE(runs().empty());
}

TEST_F(Revoke, EachReasonByLegosNumber) {
  struct Case {
    std::string word;
    std::string code;
  } cases[] = {{"", "0"},           {"unspecified", "0"},         {"keyCompromise", "1"}, {"KEYCOMPROMISE", "1"},
               {"superseded", "4"}, {"cessationOfOperation", "5"}};
  for (const auto& c : cases) {
    Args args{"revoke", "web", "--yes"};
    if (!c.word.empty()) args.insert(args.end(), {"--reason", c.word});
    auto r = sb.run(args);
    ASSERT_EQ(r.status, 0) << c.word << r.err << r.out;
    EXPECT_EQ(sb.legoArgv().back(), revokeArgs(sb.path("lego"), c.code)) << c.word;
  }
}

TEST_F(Revoke, WithoutReplaceTheCheckIsCriticalAndTheNextRunIssuesAnew) {
  auto r = sb.run({"revoke", "web", "--reason", "keyCompromise", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("job web: revoked its certificate (serial 1001, reason keyCompromise); the next run issues a "
                       "new one\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(sb.legoArgv(), (std::vector<Args>{revokeArgs(sb.path("lego"), "1")}));
  // The files stay where they are: the job is not mistaken for one never issued.
  EXPECT_TRUE(exists("lego/certificates/web.crt"));
  EXPECT_EQ(history(), (std::vector<std::string>{"revoke revoked"}));
  EXPECT_EQ(sql("SELECT event_type, severity, message FROM events;"),
            "acmewright.job_revoked|warning|acmewright revoke succeeded for web\n");

  r = sb.run({"check"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("\nCRITICAL: web: revoked\n"), std::string::npos) << r.out;

  // The next renewal obtains a new certificate whatever the threshold says.
  sb.write("fake/lego.crt", certificatePem("1002"));
  sb.write("fake/issue", "");
  r = sb.run({"renew", "web"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(sb.legoArgv().back().back(), "run");
  EXPECT_NE(r.out.find("reason=revoked event=renew_now"), std::string::npos) << r.out;
  EXPECT_EQ(history(), (std::vector<std::string>{"revoke revoked", "run renewed"}));
  r = sb.run({"check"});
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Revoke, ReplaceIssuesFirstThenRevokesTheOldOneFromAStagingDirectory) {
  sb.write("fake/lego.crt", certificatePem("2002"));
  sb.write("fake/issue", "");
  auto r = sb.run({"revoke", "web", "--reason", "superseded", "--replace", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("job web: issued a new certificate and revoked the old one (serial 1001, reason superseded)\n"),
            std::string::npos)
      << r.out;
  auto argv = sb.legoArgv();
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0].back(), "run");
  // The old certificate is revoked from a directory of its own: the job's file holds the new one by then.
  ASSERT_GE(argv[1].size(), 2u);
  const std::string staging = argv[1][1];
  EXPECT_EQ(std::filesystem::path(staging).parent_path(), sb.path("lego"));
  EXPECT_TRUE(std::filesystem::path(staging).filename().string().starts_with(".revoke-web-")) << staging;
  EXPECT_EQ(argv[1], revokeArgs(staging, "4"));
  auto layout = sb.read("fake/lego.layout");
  EXPECT_NE(layout.find("dir:700 certificates: web.crt:600: accounts: " + sb.path("lego/accounts")), std::string::npos)
      << layout;
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_EQ(history(), (std::vector<std::string>{"run issued", "revoke revoked"}));
  EXPECT_EQ(sql("SELECT serial_number, reason FROM revoked_certificates;"), "1001|superseded\n");
  // The certificate in place is the new one, which nobody revoked.
  r = sb.run({"check"});
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Revoke, FailuresAreRecordedAndMarkNothing) {
  struct Case {
    const char* name;
    Args args;
    std::string exits;                 // fake/lego.exits
    size_t legoCalls;                  // calls of lego
    std::vector<std::string> history;  // the runs recorded
    std::string err;                   // part of the error
  } cases[] = {
      {"lego refuses the revocation",
       {"revoke", "web", "--yes"},
       "1\n",
       1,
       {"revoke failed"},
       "job web: revoke failed"},
      {"the replacement fails",
       {"revoke", "web", "--replace", "--yes"},
       "1\n",
       1,
       {"run failed"},
       "job web: the replacement failed, nothing was revoked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(sb.path("fake"));
    ASSERT_TRUE(sql("DELETE FROM job_runs; DELETE FROM events;").empty());
    sb.write("fake/lego.exits", c.exits);
    auto r = sb.run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(sb.legoArgv().size(), c.legoCalls);
    EXPECT_EQ(history(), c.history);
    EXPECT_EQ(sql("SELECT count(*) FROM revoked_certificates;"), "0\n");
    // The failed run makes it a WARNING; the certificate is not taken for revoked.
    r = sb.run({"check"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("revoked"), std::string::npos) << r.out;
  }
}

// Another run holds the run lock past lock_wait_seconds: a run gives up
// quietly, a revocation must not look done.
TEST_F(Revoke, ARunLockHeldElsewhereFailsTheRevocation) {
  sb.global["lock_wait_seconds"] = 0;
  sb.writeConfig();
  std::filesystem::create_directories(sb.lockDir());
  const int fd = ::open(sb.lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto r = sb.run({"revoke", "web", "--yes"});
  ::close(fd);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("another acmewright instance held the run lock for 0 s: nothing was revoked"), std::string::npos)
      << r.err;
  EXPECT_TRUE(sb.legoArgv().empty());
  EXPECT_TRUE(runs().empty());
}

TEST_F(Revoke, Lego5IsRefusedWithTheWayToDoIt) {
  sb.useLego5();
  auto r = sb.run({"revoke", "web", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("job web: revoke drives lego 4's revoke command; with lego 5 revoke by hand (lego "
                       "certificates revoke)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(sb.legoArgv().empty());
}

}  // namespace
}  // namespace awtest
