/*
 * Follows a renewal that runs in a staging directory because the job's files don't carry the name
 * of its first domain. The certificate and key are copied there under the domain's name, lego runs
 * with --path set to the copy, and the new files are moved back under the job's name when it
 * succeeds. Between attempts, and after nearly every ending, nothing of the directory remains; the
 * exception is a commit that broke off, which stays marked for the next renewal. The tests compare
 * directory listings before and after, using a fake lego that records the path it was given.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.hpp"
#include "lego/lego.hpp"
#include "run/renew_retries.hpp"
#include "lego/renew_staging.hpp"
#include "support/fake_lego.hpp"
#include "support/temp_dir.hpp"
#include "support/writers.hpp"

namespace {

namespace fs = std::filesystem;

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The names in `dir`, sorted.
std::vector<std::string> listing(const std::string& dir) {
  // A directory that can't be opened gives an empty list instead of an exception. The iterator's
  // order is unspecified, so the names are sorted before they can be compared.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The job's name is compared with the file name made from the domain, in which an asterisk becomes
// an underscore. The comparison minds letter case, so Example.com is not example.com.
TEST(RenewNeedsStaging, OnlyWhenTheJobIsNotNamedAfterItsFirstDomain) {
  struct Case {
    const char* name;
    const char* domain;
    bool want;
  } cases[] = {
      {"example.com", "example.com", false},
      {"web", "web.example.com", true},
      {"wild", "*.example.com", true},
      {"Example.com", "example.com", true},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::renewNeedsStaging({"/l", c.name, c.domain}), c.want) << c.name;
  EXPECT_EQ(aw::legoDomainFileBase("*.example.com"), "_.example.com");
}

// A pause between renewal attempts that returns at once.
aw::Result<void> noPause(const aw::Context&, std::chrono::nanoseconds) { return {}; }

// lego's data directory with an issued certificate of job "web" for
// *.example.com and example.com, and a fake lego to renew it.
struct StagingFixture {
  // The fake lego, the log and the lego path are built from members declared above them, so the
  // order has to stay.
  awtest::TempDir dir;
  awtest::FakeLego lego{dir};
  awtest::CaptureWriter logged, childOut, childErr;
  aw::RunLog log{logged, aw::StampZone::UTC, childOut, childErr};
  std::string legoPath = dir.path("lego");
  // The name "web" differs from _.example.com, the file name of the first domain, which is what
  // sends a renewal of this job through staging.
  aw::LegoJobOptions job{legoPath,
                         "web",
                         "admin@example.com",
                         aw::Provider::Http,
                         "/srv/www",
                         {},
                         {"*.example.com", "example.com"},
                         {"--key-type", "ec256"}};

  // The old contents differ from what the fake writes, so a test can tell which version is in
  // place. There is no web.json at first; one shows up when new files were moved in.
  StagingFixture() {
    dir.write("lego/accounts/acme-v02.api.letsencrypt.org/admin@example.com/account.json", "{}", 0600);
    dir.write("lego/certificates/web.crt", "old crt", 0600);
    dir.write("lego/certificates/web.key", "old key", 0600);
    dir.write("lego/certificates/web.issuer.crt", "old issuer", 0600);
  }

  // The provider handed over is Http whatever the job says, so retries add no DNS options. A test
  // that needs them has to make the call itself.
  aw::Result<void> renew(int64_t retries = 2, aw::LegoAction action = aw::LegoAction::Renew) {
    aw::AppConfig cfg;
    cfg.global.legoBin = lego.bin();
    cfg.global.legoPath = legoPath;
    cfg.global.renewRetries = retries;
    cfg.global.renewRetryBackoffSeconds = 1;
    cfg.global.renewRetryPropagationWaitSeconds = 300;
    aw::Runner r(aw::runSettingsFrom(cfg.global), aw::StateDb(cfg.global.stateDb), {},
                 {.log = &log, .wait = {.sleep = noPause}});
    return aw::runLegoWithRenewRetries(r, {aw::legoGlobalArgs(job),
                                           aw::legoActionArgs(action, 30),
                                           action,
                                           aw::Provider::Http,
                                           "run_id=1 job=\"web\" action=" + std::string(aw::legoActionName(action)),
                                           {legoPath, job.certName, job.domains.front()},
                                           aw::LegoFamily::V4From419});
  }

  // The lego call `call` with the staging directory put back as the lego path.
  [[nodiscard]] std::string callWithRealPath(size_t call) const {
    // Each attempt has a path of its own that can't be known in advance, so it is replaced before
    // comparing. Just the first occurrence is changed, the value of --path; an index without a
    // call throws.
    std::string c = lego.calls().at(call);
    std::string staged = lego.paths().at(call);
    c.replace(c.find(staged), staged.size(), legoPath);
    return c;
  }
};

TEST(RenewStaging, RenewalRunsInAStagingDirectoryAndMovesTheNewFilesIn) {
  StagingFixture f;
  f.lego.issue();
  auto r = f.renew();
  ASSERT_TRUE(r) << r.error().text();

  ASSERT_EQ(f.lego.paths().size(), 1u);
  std::string staged = f.lego.paths()[0];
  // The staging directory lies directly in the lego directory, close to the files it replaces, as
  // a rename can't cross from one filesystem to another.
  EXPECT_EQ(aw::dirName(staged), f.legoPath);
  EXPECT_TRUE(fs::path(staged).filename().string().starts_with(".renew-web-")) << staged;
  // Every argument but the path is as built.
  EXPECT_EQ(f.callWithRealPath(0), joined(aw::legoGlobalArgs(f.job)) + " renew --days 30 --no-random-sleep");
  // lego found private copies under the first domain's name and the real accounts.
  EXPECT_EQ(f.lego.seen()[0], "dir:700 certificates: _.example.com.crt:600: _.example.com.key:600: accounts: " +
                                  f.legoPath + "/accounts");

  EXPECT_EQ(f.dir.read("lego/certificates/web.crt"), "fake crt\n");
  EXPECT_EQ(f.dir.read("lego/certificates/web.key"), "fake key\n");
  EXPECT_EQ(f.dir.read("lego/certificates/web.issuer.crt"), "fake issuer.crt\n");
  EXPECT_EQ(f.dir.read("lego/certificates/web.json"), "fake json\n");
  // The copies stay behind and go with the staging directory.
  EXPECT_EQ(listing(f.dir.path("lego/certificates")),
            (std::vector<std::string>{"web.crt", "web.issuer.crt", "web.json", "web.key"}));
  EXPECT_EQ(listing(f.legoPath), (std::vector<std::string>{"accounts", "certificates"}));
  // The staging directory led lego to these accounts, so removing it must not reach through and
  // delete them.
  EXPECT_EQ(f.dir.read("lego/accounts/acme-v02.api.letsencrypt.org/admin@example.com/account.json"), "{}");
}

// When lego exits with 0 but writes nothing new, the renewal is a success, is not retried and
// leaves the job's files alone. The missing web.json in the listing shows that nothing was moved
// in.
TEST(RenewStaging, ACertificateThatIsNotDueChangesNothing) {
  StagingFixture f;  // lego exits 0 without writing anything
  auto r = f.renew();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(f.lego.calls().size(), 1u);
  EXPECT_EQ(f.dir.read("lego/certificates/web.crt"), "old crt");
  EXPECT_EQ(f.dir.read("lego/certificates/web.key"), "old key");
  EXPECT_EQ(listing(f.dir.path("lego/certificates")),
            (std::vector<std::string>{"web.crt", "web.issuer.crt", "web.key"}));
  EXPECT_EQ(listing(f.legoPath), (std::vector<std::string>{"accounts", "certificates"}));
}

TEST(RenewStaging, FailedAttemptsEachGetAFreshDirectoryAndMoveNothing) {
  StagingFixture f;
  f.lego.issue();  // lego writes its files but then fails
  f.lego.exits("1\n1\n1\n");
  auto r = f.renew();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exit status 1: warning");

  auto paths = f.lego.paths();
  ASSERT_EQ(paths.size(), 3u);
  // The three paths are compared in pairs, since unequal neighbours alone would let the third
  // attempt reuse the first one's directory.
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_NE(paths[1], paths[2]);
  EXPECT_NE(paths[0], paths[2]);
  for (const auto& seen : f.lego.seen())  // each attempt starts from clean copies
    EXPECT_EQ(seen, "dir:700 certificates: _.example.com.crt:600: _.example.com.key:600: accounts: " + f.legoPath +
                        "/accounts");
  // Each attempt had written new files before it failed, yet the old ones stand: the exit status
  // decides, not what lies in the staging directory.
  EXPECT_EQ(f.dir.read("lego/certificates/web.crt"), "old crt");
  EXPECT_EQ(listing(f.dir.path("lego/certificates")),
            (std::vector<std::string>{"web.crt", "web.issuer.crt", "web.key"}));
  EXPECT_EQ(listing(f.legoPath), (std::vector<std::string>{"accounts", "certificates"}));
}

TEST(RenewStaging, SucceedsAfterARetryWithTheRetryOptionsInPlace) {
  StagingFixture f;
  // A DNS provider is needed here, because the arguments of an HTTP renewal don't change from one
  // attempt to the next.
  f.job.provider = aw::Provider::Godaddy;
  f.job.resolvers = {"1.1.1.1:53"};
  f.lego.issue();
  f.lego.exits("1\n0\n");
  aw::AppConfig cfg;
  cfg.global.legoBin = f.lego.bin();
  cfg.global.renewRetries = 2;
  cfg.global.renewRetryBackoffSeconds = 1;
  cfg.global.renewRetryPropagationWaitSeconds = 300;
  aw::Runner runr(aw::runSettingsFrom(cfg.global), aw::StateDb(cfg.global.stateDb), {},
                  {.log = &f.log, .wait = {.sleep = noPause}});
  auto base = aw::legoGlobalArgs(f.job);
  auto action = aw::legoActionArgs(aw::LegoAction::Renew, 30);
  auto r = aw::runLegoWithRenewRetries(runr, {base,
                                              action,
                                              aw::LegoAction::Renew,
                                              aw::Provider::Godaddy,
                                              "P",
                                              {f.legoPath, "web", "*.example.com"},
                                              aw::LegoFamily::V4From419});
  ASSERT_TRUE(r) << r.error().text();
  // Call 1 is the second attempt, the first with the 300 s wait. Its options must be what
  // legoArgsForRenewAttempt builds from the real path, so staging may alter the path and nothing
  // else.
  EXPECT_EQ(f.callWithRealPath(1), joined(aw::legoArgsForRenewAttempt(base, action, aw::Provider::Godaddy, 2, 300,
                                                                      aw::LegoFamily::V4From419)));
  EXPECT_EQ(f.dir.read("lego/certificates/web.crt"), "fake crt\n");
  EXPECT_EQ(listing(f.legoPath), (std::vector<std::string>{"accounts", "certificates"}));
}

// A leftover is a directory named .renew-, the job's name, a dash and exactly six characters.
// AbC12 has five, x-AbC123 has eight and belongs to a job named web-x, and zzzzzz has six but is a
// file, so these three stay. The one that matches has no commit marker and is dropped with its
// stale key.
TEST(RenewStaging, LeftoversOfAKilledRunOfTheJobAreRemovedFirst) {
  StagingFixture f;
  f.dir.write("lego/.renew-web-AbC123/certificates/_.example.com.key", "stale", 0600);
  f.dir.write("lego/.renew-web-x-AbC123/certificates/x.crt", "another job's", 0600);
  f.dir.write("lego/.renew-web-AbC12/keep", "not a staging name", 0600);
  f.dir.write("lego/.renew-web-zzzzzz", "a file, not a directory", 0600);
  auto r = f.renew();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(listing(f.legoPath), (std::vector<std::string>{".renew-web-AbC12", ".renew-web-x-AbC123",
                                                           ".renew-web-zzzzzz", "accounts", "certificates"}));
}

// Lego gets the real directory when the job's name is already the file name lego uses, and for a
// first issuance, where there are no old files to copy and --filename sets the name.
TEST(RenewStaging, PlainPathForAJobNamedAfterItsDomainAndForFirstIssuance) {
  struct Case {
    const char* name;
    std::string certName;
    std::vector<std::string> domains;
    aw::LegoAction action;
  } cases[] = {
      {"named after its first domain", "example.com", {"example.com", "www.example.com"}, aw::LegoAction::Renew},
      {"named after its first domain, a wildcard", "_.example.com", {"*.example.com"}, aw::LegoAction::Renew},
      {"first issuance honours --filename", "web", {"*.example.com"}, aw::LegoAction::Run},
  };
  for (const auto& c : cases) {
    StagingFixture f;
    f.job.certName = c.certName;
    f.job.domains = c.domains;
    f.lego.issue();
    auto r = f.renew(2, c.action);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    // Comparing the whole list checks two things at once: lego ran a single time, and with the
    // real path.
    EXPECT_EQ(f.lego.paths(), std::vector<std::string>{f.legoPath}) << c.name;
    EXPECT_EQ(f.dir.read("lego/certificates/" + c.certName + ".crt"), "fake crt\n") << c.name;
    EXPECT_EQ(listing(f.legoPath), (std::vector<std::string>{"accounts", "certificates"})) << c.name;
  }
}

TEST(RenewStaging, AStagingFailureEndsTheRenewalWithoutRunningLego) {
  StagingFixture f;
  // Without the certificate there is nothing to copy, so staging fails before lego starts. The two
  // retries are not used, and the directory begun for the attempt is removed.
  fs::remove(f.dir.path("lego/certificates/web.crt"));
  auto r = f.renew();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(aw::errRenewStaging));
  EXPECT_EQ(r.error().text(),
            "renew staging: open " + f.dir.path("lego/certificates/web.crt") + ": no such file or directory");
  EXPECT_TRUE(f.lego.calls().empty());
  EXPECT_EQ(listing(f.legoPath), (std::vector<std::string>{"accounts", "certificates"}));
}

TEST(RenewStaging, DirectoryIsRemovedWhateverTheAttemptDoes) {
  StagingFixture f;
  std::string seenDir;
  // Called without a runner: the callback stands in for lego and gets the arguments with the value
  // after --path replaced by the staging directory, which is why index 1 is read.
  auto r = aw::runRenewAttempt({f.legoPath, "web", "*.example.com"}, {"--path", f.legoPath, "renew"},
                               [&](const std::vector<std::string>& args) -> aw::Result<void> {
                                 seenDir = args.at(1);
                                 EXPECT_EQ(awtest::fileMode(seenDir), 0700);
                                 // lego may leave anything behind.
                                 fs::create_directories(seenDir + "/certificates/sub");
                                 return aw::fail("exit status 2");
                               });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exit status 2");
  // The callback's error comes back as it is, without the staging mark. The difference matters to
  // the retry loop, which tries again after a failure of lego but not after one of staging.
  EXPECT_FALSE(r.error().is(aw::errRenewStaging));
  EXPECT_FALSE(fs::exists(seenDir));
}

// The key and the certificate are published last, one right after the other:
// a failure on the way leaves the old pair together, and the marked staging
// directory is kept so that the next renewal finishes the commit.
TEST(RenewStaging, ACommitThatFailsPartWayKeepsTheOldPairAndIsFinishedLater) {
  StagingFixture f;
  f.lego.issue();
  // Something in the way of lego's .json: its rename fails.
  fs::create_directories(f.dir.path("lego/certificates/web.json/blocker"));
  auto r = f.renew();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(aw::errRenewStaging));
  EXPECT_EQ(f.lego.calls().size(), 1u) << "a staging failure is not retried";
  EXPECT_EQ(f.dir.read("lego/certificates/web.key"), "old key");
  EXPECT_EQ(f.dir.read("lego/certificates/web.crt"), "old crt");
  // A dot sorts before letters, so the staging directory comes first, ahead of accounts and
  // certificates. The count is asserted before the list is indexed.
  auto left = listing(f.legoPath);
  ASSERT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
  std::string staging = f.legoPath + "/" + left[0];
  // The marker tells a commit that had begun from the remains of a killed run: the first is
  // completed, the second thrown away.
  EXPECT_TRUE(fs::exists(staging + "/" + std::string(aw::kRenewCommitMarker)));

  // With the obstacle gone, the cleanup that starts a renewal is called directly. It moves in what
  // is left without running lego again, so the certificate already issued is not lost.
  fs::remove_all(f.dir.path("lego/certificates/web.json"));
  auto finished = aw::removeRenewStagingLeftovers(f.legoPath, "web");
  ASSERT_TRUE(finished) << finished.error().text();
  EXPECT_EQ(f.dir.read("lego/certificates/web.key"), "fake key\n");
  EXPECT_EQ(f.dir.read("lego/certificates/web.crt"), "fake crt\n");
  EXPECT_EQ(f.dir.read("lego/certificates/web.json"), "fake json\n");
  // The issuer file has to be right whether the first try had moved it or not, so finishing a
  // commit must cope with files that are already in place.
  EXPECT_EQ(f.dir.read("lego/certificates/web.issuer.crt"), "fake issuer.crt\n");
  EXPECT_EQ(listing(f.legoPath), (std::vector<std::string>{"accounts", "certificates"}));
}

}  // namespace
