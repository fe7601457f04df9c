/*
 * Tests how DNS provider credentials travel from the secret store and the process environment to
 * the check that decides whether a job has what it needs. The fixture points a config at a state
 * database and a key file in a temporary directory; store() and addJob() fill in secrets and jobs,
 * and load() gathers the stored values into a map keyed by provider. The tests read that map with
 * credentialVars and hand it to checkProviderCredentials, which looks at the environment as well.
 * Since the environment belongs to the whole process, the provider variables are cleared before a
 * test body runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "sys/env.hpp"
#include "run/credentials.hpp"
#include "store/secrets.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/one_shot_db.hpp"

namespace {

// A provider variable left out of this list would leak from the developer's shell into the tests.
const char* const kProviderVars[] = {"GODADDY_API_KEY", "GODADDY_API_SECRET", "LWAPI_USERNAME", "LWAPI_PASSWORD"};

// Unsets the four provider variables for one test and restores every
// variable it touched afterwards.
class ProviderEnv : public awtest::EnvGuard {
public:
  ProviderEnv() {
    for (const char* v : kProviderVars) unset(v);
  }
};

class Credentials : public ::testing::Test {
protected:
  // Only paths are set here and no file is made; NoStoreIsTouchedWithoutDnsJobs relies on that.
  Credentials() {
    cfg.global.stateDb = dir.path("state/acmewright.db");
    cfg.global.secretKeyFile = dir.path("secret/secret.key");
  }
  // A failed ASSERT in a helper returns from the helper only: the test is marked as failed, but
  // its body goes on.
  void store(const std::string& p, const std::string& n, const std::string& v) {
    auto r = aw::putSecret(awtest::OneShotDb(cfg.global.stateDb), cfg.global.secretKeyFile, p, n, v);
    ASSERT_TRUE(r) << r.error().text();
  }
  void addJob(const std::string& name, const std::string& provider, std::optional<bool> enabled = std::nullopt) {
    aw::JobConfig job;
    job.name = name;
    // The result is dereferenced unchecked, so pass only names parseProvider accepts, such as
    // "GoDaddy", "lw" or "".
    job.provider = *aw::parseProvider(provider);
    job.enabled = enabled;
    jobs.push_back(job);
  }

  // Loads the stored credentials of the configured jobs.
  aw::Result<aw::StoredCredentials> load() {
    aw::StoredCredentials out;
    // TRY hands a failure back as the result of load(), so a test sees the error and not a
    // half-filled map.
    TRY(aw::loadCredentials(jobs, {}, cfg.global.secretKeyFile, awtest::OneShotDb(cfg.global.stateDb), out));
    return out;
  }

  awtest::TempDir dir;
  ProviderEnv env;
  aw::AppConfig cfg;
  std::vector<aw::JobConfig> jobs;
};

using Vars = aw::EnvVars;

// Stored values are kept per provider for that provider's lego alone; the
// process environment, which every child inherits, never receives them.
TEST_F(Credentials, KeepsTrimmedStoredValuesOfUnsetVariablesPerProviderOutOfTheEnvironment) {
  store("godaddy", "api_key", "  stored-key\n");
  store("godaddy", "api_secret", "stored-secret");
  store("liquidweb", "username", "lw-user");
  store("liquidweb", "password", " \t\n");  // blank: nothing for the variable
  // A variable set in the environment wins: "stored-secret" must be missing from the map below,
  // which then holds GODADDY_API_KEY alone.
  env.set("GODADDY_API_SECRET", "from-env");
  addJob("web", "GoDaddy");
  addJob("mail", "lw");

  auto got = load();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(aw::credentialVars(aw::Provider::Godaddy, *got), (Vars{{"GODADDY_API_KEY", "stored-key"}}));
  EXPECT_EQ(aw::credentialVars(aw::Provider::LiquidWeb, *got), (Vars{{"LWAPI_USERNAME", "lw-user"}}));
  EXPECT_EQ(aw::credentialVars(aw::Provider::Http, *got), Vars{});
  EXPECT_EQ(aw::lookupEnv("GODADDY_API_KEY"), std::nullopt);
  EXPECT_EQ(aw::lookupEnv("GODADDY_API_SECRET"), "from-env");
  EXPECT_EQ(aw::lookupEnv("LWAPI_USERNAME"), std::nullopt);
  EXPECT_EQ(aw::lookupEnv("LWAPI_PASSWORD"), std::nullopt);

  // The check counts the stored values of the job's own provider only.
  EXPECT_TRUE(aw::checkProviderCredentials(aw::Provider::Godaddy, "web", *got));
  // The username is stored but the password is blank, so one of the two is missing; the message
  // names the pair all the same.
  auto lw = aw::checkProviderCredentials(aw::Provider::LiquidWeb, "mail", *got);
  ASSERT_FALSE(lw);
  EXPECT_EQ(lw.error().text(), "job mail: missing LWAPI_USERNAME/LWAPI_PASSWORD");
  // Godaddy's variables filed under LiquidWeb: the provider key of the map decides, not the names
  // of the variables, so the Godaddy check fails.
  aw::StoredCredentials otherProvider{
      {aw::Provider::LiquidWeb, {{"GODADDY_API_KEY", "k"}, {"GODADDY_API_SECRET", "s"}}}};
  EXPECT_FALSE(aw::checkProviderCredentials(aw::Provider::Godaddy, "x", otherProvider));
}

TEST_F(Credentials, VariablesSetEvenToEmptyAreNeverLookedUp) {
  // An empty value counts as set when loading, so the store is not asked, but as missing in the
  // check, which therefore fails below.
  env.set("GODADDY_API_KEY", "");
  env.set("GODADDY_API_SECRET", "x");
  addJob("web", "godaddy");
  // A damaged key file would fail any store read; none may happen.
  dir.write("secret/secret.key", "short", 0600);
  auto r = load();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(aw::lookupEnv("GODADDY_API_KEY"), "");
  auto check = aw::checkProviderCredentials(aw::Provider::Godaddy, "web", *r);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().text(), "job web: missing GODADDY_API_KEY/GODADDY_API_SECRET");
}

// The same three secrets stay stored for every case, so only the jobs make a difference: Godaddy
// gives 2 values or none, LiquidWeb 1 or none.
TEST_F(Credentials, ReadsOnlyTheProvidersOfConfiguredJobs) {
  store("godaddy", "api_key", "gk");
  store("godaddy", "api_secret", "gs");
  store("liquidweb", "username", "lu");

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::optional<bool>>> jobs;  // provider, enabled
    bool godaddy, liquidweb;
  };
  const Case cases[] = {
      {"liquidweb only", {{"liquidweb", std::nullopt}}, false, true},
      {"disabled godaddy job counts", {{"godaddy", false}}, true, false},
      {"empty provider means godaddy", {{"", std::nullopt}}, true, false},
      {"an http job needs none", {{"http", true}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProviderEnv scoped;
    // The list belongs to the fixture; jobs left from the case before would have their providers
    // read too.
    jobs.clear();
    int i = 0;
    for (const auto& [provider, enabled] : c.jobs) addJob("job" + std::to_string(i++), provider, enabled);
    auto r = load();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(aw::credentialVars(aw::Provider::Godaddy, *r).size(), c.godaddy ? 2u : 0u);
    EXPECT_EQ(aw::credentialVars(aw::Provider::LiquidWeb, *r).size(), c.liquidweb ? 1u : 0u);
  }
}

TEST_F(Credentials, NoStoreIsTouchedWithoutDnsJobs) {
  addJob("site", "http");
  ASSERT_TRUE(load());
  // A mode of -1 stands for a file that does not exist.
  EXPECT_EQ(awtest::fileMode(cfg.global.secretKeyFile), -1);
  EXPECT_EQ(awtest::fileMode(cfg.global.stateDb), -1);
}

TEST_F(Credentials, StoreFailuresAreReturnedAndMissingSecretsSkipped) {
  addJob("web", "godaddy");
  // Nothing stored: every entry is not found, which is no error.
  auto none = load();
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());

  // One byte more than the 32 allowed. The load fails although no secret is stored, so a bad key
  // file is not mistaken for a missing entry.
  dir.write("secret/secret.key", std::string(33, 'k'), 0600);
  auto r = load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "secret key file " + cfg.global.secretKeyFile + " must contain exactly 32 bytes");
}

TEST_F(Credentials, CheckNeedsBothNonBlankVariablesOfTheProvider) {
  struct Case {
    const char* provider;
    std::vector<std::pair<const char*, const char*>> vars;
    const char* error;  // nullptr: passes
  };
  const char* kGd = "job web: missing GODADDY_API_KEY/GODADDY_API_SECRET";
  const char* kLw = "job web: missing LWAPI_USERNAME/LWAPI_PASSWORD";
  const Case cases[] = {
      {"godaddy", {{"GODADDY_API_KEY", "k"}, {"GODADDY_API_SECRET", "s"}}, nullptr},
      {"godaddy", {{"GODADDY_API_KEY", "k"}}, kGd},
      {"godaddy", {{"GODADDY_API_KEY", "k"}, {"GODADDY_API_SECRET", " \t "}}, kGd},
      {"godaddy", {{"LWAPI_USERNAME", "u"}, {"LWAPI_PASSWORD", "p"}}, kGd},
      {"liquidweb", {{"LWAPI_USERNAME", "u"}, {"LWAPI_PASSWORD", "p"}}, nullptr},
      {"liquidweb", {{"LWAPI_PASSWORD", "p"}}, kLw},
      {"http", {}, nullptr},
      {"route53", {}, nullptr},
  };
  for (const auto& c : cases) {
    // One guard per case: without it the Godaddy pair of the first case would still be set and the
    // incomplete cases after it would pass.
    ProviderEnv scoped;
    for (const auto& [name, value] : c.vars) scoped.set(name, value);
    SCOPED_TRACE(c.provider);
    auto provider = aw::parseProvider(c.provider);
    if (!provider) {
      // A provider acmewright does not know never reaches the check.
      EXPECT_STREQ(c.provider, "route53");
      continue;
    }
    // No stored values are passed, so only the variables set above can satisfy the check.
    auto r = aw::checkProviderCredentials(*provider, "web");
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

}  // namespace
