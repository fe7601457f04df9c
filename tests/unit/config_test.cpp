/*
 * Checks how settings are resolved from a JSON config file, environment variables and built-in
 * defaults, and how an environment file is read into the process. Most config tests write JSON
 * text into a temporary directory, load it from there, and look at the resolved value, its
 * recorded origin or the exact error text. Import tests take the job list through a separate
 * loader, and the environment file tests read their results back from the process environment.
 * Since that environment is shared by the whole process, both fixtures clear the variables they
 * name before a test body starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "sys/env.hpp"
#include "config/config.hpp"
#include "config/settings_table.hpp"
#include "sys/env_file.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

using awtest::EnvGuard;

// Variables that would displace a built-in default if the shell running the tests had them set.
// Tests that want one set it themselves after SetUp.
const char* kEnvVars[] = {"ACMEWRIGHT_POST_HOOK", "ACMEWRIGHT_ENV_FILE", "ACMEWRIGHT_STATE_DB",
                          "ACMEWRIGHT_SECRET_KEY_FILE"};

// Gives each config test its own directory and the listed variables unset, so a value seen in a
// test comes from its JSON, its own env.set calls or the defaults.
class ConfigTest : public ::testing::Test {
protected:
  // Unsetting matters more than emptying: a variable set to "" still counts as a value, so an
  // empty ACMEWRIGHT_POST_HOOK would turn the hook off instead of leaving the default.
  void SetUp() override {
    for (const char* v : kEnvVars) env.unset(v);
  }
  // Goes through a real file, so reading, parsing and filling in defaults are all exercised. The
  // file name is the same on every call; the loops below rely on a later text replacing the
  // earlier one.
  aw::Result<aw::AppConfig> load(const std::string& text) {
    dir.write("config.json", text);
    return aw::loadConfigWithDefaults(dir.path("config.json"));
  }
  awtest::TempDir dir;
  EnvGuard env;
};

// Unset and empty are different states here: only an unset variable yields the fallback. Trimming
// takes blanks, tabs and newlines off the ends but leaves the space inside "/some path".
TEST(Getenv, SetButEmptyWinsAndValuesAreTrimmed) {
  EnvGuard env;
  env.unset("AW_TEST_VAR");
  EXPECT_EQ(aw::getenv("AW_TEST_VAR", "fallback"), "fallback");
  env.set("AW_TEST_VAR", "");
  EXPECT_EQ(aw::getenv("AW_TEST_VAR", "fallback"), "");
  env.set("AW_TEST_VAR", "  \t/some path \n");
  EXPECT_EQ(aw::getenv("AW_TEST_VAR", "fallback"), "/some path");
}

TEST_F(ConfigTest, EmptyObjectGetsEveryDefault) {
  auto cfg = load("{}");
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value. ASSERT also returns from the test, which keeps the accesses through
  // cfg below from touching an absent config.
  ASSERT_TRUE(cfg) << cfg.error().text();
  const auto& g = cfg->global;
  EXPECT_EQ(g.legoBin, "/usr/libexec/acmewright/lego");
  EXPECT_EQ(g.legoPath, "/var/lib/acmewright/lego");
  EXPECT_EQ(g.logFile, "/var/log/acmewright.log");
  EXPECT_EQ(g.lockFile, "/run/acmewright/acmewright.lock");
  EXPECT_EQ(g.postHook, "systemctl reload nginx");
  EXPECT_EQ(g.envFile, "/etc/acmewright/acmewright.env");
  EXPECT_EQ(g.stateDb, "/var/lib/acmewright/acmewright.db");
  EXPECT_EQ(g.secretKeyFile, "/etc/acmewright/secret.key");
  EXPECT_EQ(g.systemdDir, "/etc/systemd/system");
  EXPECT_EQ(g.renewDays, 30);
  EXPECT_EQ(g.renewRetries, 2);
  EXPECT_EQ(g.renewRetryBackoffSeconds, 30);
  EXPECT_EQ(g.renewRetryPropagationWaitSeconds, 300);
  EXPECT_EQ(g.lockWaitSeconds, 900);
  EXPECT_EQ(g.defaultEmail, "");
  EXPECT_EQ(cfg->credentials.godaddy.apiKeyFile, "godaddy_api_key");
  EXPECT_EQ(cfg->credentials.godaddy.apiSecretFile, "godaddy_api_secret");
  EXPECT_EQ(cfg->credentials.liquidWeb.usernameFile, "lwapi_username");
  EXPECT_EQ(cfg->credentials.liquidWeb.passwordFile, "lwapi_password");
}

// Zero is a real choice for this setting, so it must not be folded into "absent": null and a
// missing key give 2, while an explicit 0 stays 0.
TEST_F(ConfigTest, RenewRetriesAbsentNullOrZero) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {R"({"global":{}})", 2},
      {R"({"global":{"renew_retries":null}})", 2},
      {R"({"global":{"renew_retries":0}})", 0},
      {R"({"global":{"renew_retries":5}})", 5},
  };
  // The JSON text goes into each message because it is what tells the cases apart. A failed ASSERT
  // ends the whole loop; a failed EXPECT lets the remaining cases run.
  for (const auto& c : cases) {
    auto cfg = load(c.text);
    ASSERT_TRUE(cfg) << c.text << ": " << cfg.error().text();
    EXPECT_EQ(cfg->global.renewRetries, c.want) << c.text;
  }
}

// Same treatment of zero as for the retries, with the origin checked too: null is recorded as
// Default, just like a missing key, and 0 as File.
TEST_F(ConfigTest, LockWaitAbsentNullOrZero) {
  struct Case {
    const char* text;
    int64_t want;
    aw::SettingSource source;
  } cases[] = {
      {R"({"global":{}})", 900, aw::SettingSource::Default},
      {R"({"global":{"lock_wait_seconds":null}})", 900, aw::SettingSource::Default},
      {R"({"global":{"lock_wait_seconds":0}})", 0, aw::SettingSource::File},
      {R"({"global":{"lock_wait_seconds":60}})", 60, aw::SettingSource::File},
  };
  for (const auto& c : cases) {
    auto cfg = load(c.text);
    ASSERT_TRUE(cfg) << c.text << ": " << cfg.error().text();
    EXPECT_EQ(cfg->global.lockWaitSeconds, c.want) << c.text;
    EXPECT_EQ(cfg->originOf("lock_wait_seconds").source, c.source) << c.text;
  }
}

// Three rules side by side: a negative renew_days is legal and kept at -5, a backoff of 0 falls
// back to its default of 30, and a positive wait of 7 is taken as written. A negative backoff is
// refused instead, see the Failures test.
TEST_F(ConfigTest, ZeroAndNegativeNumbers) {
  auto cfg = load(R"({"global":{"renew_days":-5,"renew_retry_backoff_seconds":0,
                     "renew_retry_propagation_wait_seconds":7}})");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->global.renewDays, -5);
  EXPECT_EQ(cfg->global.renewRetryBackoffSeconds, 30);
  EXPECT_EQ(cfg->global.renewRetryPropagationWaitSeconds, 7);
}

// A huge duration would overflow the deadline or clock sum built from it;
// each is cut to its cap, the threshold in both directions.
TEST_F(ConfigTest, HugeDurationsAreCutToTheirCaps) {
  constexpr int64_t kYear = aw::kMaxSettingSeconds;
  // 9223372036854775807 is the largest int64_t, so adding even one second to it would overflow.
  // The two values near nine billion fit the type easily and show that the cap applies well below
  // its limit.
  auto cfg = load(R"({"global":{"lock_wait_seconds":9223372036854775807,
      "verify_timeout_seconds":9200000000,"renew_days":9223372036854775807,
      "renew_retry_backoff_seconds":9223372036854775807,
      "renew_retry_propagation_wait_seconds":9300000000}})");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->global.lockWaitSeconds, kYear);
  EXPECT_EQ(cfg->global.verifyTimeoutSeconds, kYear);
  EXPECT_EQ(cfg->global.renewDays, aw::kMaxRenewDays);
  EXPECT_EQ(cfg->global.renewRetryBackoffSeconds, kYear);
  EXPECT_EQ(cfg->global.renewRetryPropagationWaitSeconds, kYear);
  // Cutting a value does not change its origin: the file still supplied it, even though the number
  // in use is the cap.
  EXPECT_EQ(cfg->originOf("lock_wait_seconds").source, aw::SettingSource::File);

  // The threshold may be negative, so it needs a lower bound as well. The input is one above the
  // smallest int64_t, and the result is the same cap with its sign turned.
  auto negative = load(R"({"global":{"renew_days":-9223372036854775807}})");
  ASSERT_TRUE(negative) << negative.error().text();
  EXPECT_EQ(negative->global.renewDays, -aw::kMaxRenewDays);

  // Values up to the cap stay as written.
  auto atCap = load(fmt::format(R"({{"global":{{"lock_wait_seconds":{},"renew_days":{}}}}})", kYear, -36500));
  ASSERT_TRUE(atCap) << atCap.error().text();
  EXPECT_EQ(atCap->global.lockWaitSeconds, kYear);
  EXPECT_EQ(atCap->global.renewDays, -36500);
}

// Unlike lock_wait_seconds, a zero limit here means "use the default": 0 gives 3600 and 600, and
// the origin reads Default although the key is in the file. Small positive values such as 5 and 7
// are kept, and oversized ones are cut but still count as the file's.
TEST_F(ConfigTest, ChildTimeLimitsAbsentOrZeroTakeTheirDefaults) {
  struct Case {
    const char* text;
    int64_t lego;
    int64_t hook;
    aw::SettingSource source;
  } cases[] = {
      {R"({"global":{}})", 3600, 600, aw::SettingSource::Default},
      {R"({"global":{"lego_timeout_seconds":0,"post_hook_timeout_seconds":0}})", 3600, 600, aw::SettingSource::Default},
      {R"({"global":{"lego_timeout_seconds":5,"post_hook_timeout_seconds":7}})", 5, 7, aw::SettingSource::File},
      {R"({"global":{"lego_timeout_seconds":99999999999,"post_hook_timeout_seconds":99999999999}})",
       aw::kMaxSettingSeconds, aw::kMaxSettingSeconds, aw::SettingSource::File},
  };
  for (const auto& c : cases) {
    auto cfg = load(c.text);
    ASSERT_TRUE(cfg) << c.text << ": " << cfg.error().text();
    EXPECT_EQ(cfg->global.legoTimeoutSeconds, c.lego) << c.text;
    EXPECT_EQ(cfg->global.postHookTimeoutSeconds, c.hook) << c.text;
    EXPECT_EQ(cfg->originOf("lego_timeout_seconds").source, c.source) << c.text;
    EXPECT_EQ(cfg->originOf("post_hook_timeout_seconds").source, c.source) << c.text;
  }
  for (const char* key : {"lego_timeout_seconds", "post_hook_timeout_seconds"}) {
    // Doubled braces are fmt's escape for a literal brace, so the first key yields
    // {"global":{"lego_timeout_seconds":-1}}. Each limit is tested alone because a load reports a
    // single error, and the text must name the key at fault.
    auto cfg = load(fmt::format(R"({{"global":{{"{}":-1}}}})", key));
    ASSERT_FALSE(cfg) << key;
    EXPECT_EQ(cfg.error().text(), fmt::format("config defaults: {} must be non-negative", key));
  }
}

// The prefix tells which stage refused the input. "parse config" covers syntax and wrong JSON
// types and gives the path to the value, such as jobs[0].domains; "config defaults" covers numbers
// of the right type that are out of range, found once parsing has succeeded.
TEST_F(ConfigTest, Failures) {
  struct Case {
    const char* text;
    const char* want;  // the whole error text, or its beginning when it ends in "..."
  } cases[] = {
      {R"({"global":{"renew_retries":-1}})", "config defaults: renew_retries must be non-negative"},
      {R"({"global":{"lock_wait_seconds":-1}})", "config defaults: lock_wait_seconds must be non-negative"},
      {R"({"global":{"lock_wait_seconds":"9"}})",
       "parse config: global.lock_wait_seconds: expected an integer, got string"},
      {R"({"global":{"renew_retry_backoff_seconds":-1}})",
       "config defaults: renew_retry_backoff_seconds must be non-negative"},
      {R"({"global":{"renew_retry_propagation_wait_seconds":-1}})",
       "config defaults: renew_retry_propagation_wait_seconds must be non-negative"},
      {R"({"global":{"renew_days":"30"}})", "parse config: global.renew_days: expected an integer, got string"},
      {R"({"global":{"renew_days":1.5}})", "parse config: global.renew_days: expected an integer, got 1.5"},
      {R"({"global":{"lego_bin":7}})", "parse config: global.lego_bin: expected a string, got number"},
      {R"({"global":[]})", "parse config: global: expected an object, got array"},
      {R"({"jobs":{}})", "parse config: jobs: expected an array, got object"},
      {R"({"jobs":[{"domains":"a.b"}]})", "parse config: jobs[0].domains: expected an array of strings, got string"},
      {R"({"jobs":[{"enabled":"yes"}]})", "parse config: jobs[0].enabled: expected a boolean, got string"},
      // Jobs are read while the file is parsed; the errors still come in the
      // order of the keys' checks, the first bad job first, and a syntax error
      // before all of them.
      {R"({"jobs":[{"name":"a"},7,{"days":"x"}]})", "parse config: jobs[1]: expected an object, got number"},
      {R"({"jobs":[{"days":"x"}],"global":{"renew_days":"30"}})",
       "parse config: global.renew_days: expected an integer, got string"},
      {R"({"jobs":[{"days":"x"}], oops})", "parse config: parse error at line 1, ..."},
      {R"({"jobs":[{"name":"a"}],"jobs":[[]]})", "parse config: jobs[0]: expected an object, got array"},
      {R"([1,2])", "parse config: expected a JSON object, got array"},
      {"not json", "parse config: parse error at line 1, column 2: ..."},
      {"", "parse config: ..."},
  };
  for (const auto& c : cases) {
    auto cfg = load(c.text);
    ASSERT_FALSE(cfg) << c.text;
    std::string want = c.want;
    // Drops the three dots and compares the rest as a prefix: "parse config: ..." requires only
    // "parse config: " at the start. This leaves the parser's own wording open where the test does
    // not depend on it.
    if (want.ends_with("...")) {
      EXPECT_TRUE(cfg.error().text().starts_with(want.substr(0, want.size() - 3))) << cfg.error().text();
    } else {
      EXPECT_EQ(cfg.error().text(), want) << c.text;
    }
  }
}

// The system error is wrapped with "read config: ", so a file that cannot be opened is
// distinguishable from one that cannot be parsed. loadEnvFile gives the same "open" text without
// that prefix.
TEST_F(ConfigTest, MissingFileIsReadConfigError) {
  auto cfg = aw::loadConfigWithDefaults(dir.path("nope.json"));
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().text(), "read config: open " + dir.path("nope.json") + ": no such file or directory");
}

// The state path comes from its variable with the outer blanks trimmed and the inner ones kept.
// The key path is given in both places, and "/from/file" wins over "/k".
TEST_F(ConfigTest, EnvironmentFillsOnlyWhatTheFileLeavesOut) {
  env.set("ACMEWRIGHT_STATE_DB", "  /tmp/state with blanks.db  ");
  env.set("ACMEWRIGHT_SECRET_KEY_FILE", "/k");
  auto cfg = load(R"({"global":{"secret_key_file":"/from/file"}})");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->global.stateDb, "/tmp/state with blanks.db");
  EXPECT_EQ(cfg->global.secretKeyFile, "/from/file");
}

// An empty variable must not fall through to the default, or "systemctl reload nginx" would run
// for an administrator who had turned the hook off.
TEST_F(ConfigTest, EmptyPostHookVariableSwitchesTheHookOff) {
  env.set("ACMEWRIGHT_POST_HOOK", "");
  auto cfg = load("{}");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->global.postHook, "");
}

TEST_F(ConfigTest, EachSettingRemembersWhereItsValueCameFrom) {
  using aw::SettingSource;
  env.set("ACMEWRIGHT_POST_HOOK", "");
  env.set("ACMEWRIGHT_STATE_DB", "/env/state.db");
  auto cfg = load(R"({"global":{"lego_bin":"/opt/lego","state_db":"/file/state.db","renew_retries":0,
      "renew_days":0,"default_email":"a@b.c"}})");
  ASSERT_TRUE(cfg) << cfg.error().text();
  struct Case {
    const char* key;
    SettingSource source;
    // The variable that can supply the setting, whether or not it did: state_db names one although
    // the file won, and env_file names one although it is unset. Empty for a setting that has no
    // variable.
    std::string_view variable;
  } cases[] = {
      {"lego_bin", SettingSource::File, ""},
      {"lego_path", SettingSource::Default, ""},
      // Set but empty still counts: the administrator switched the hook off there.
      {"post_hook", SettingSource::Environment, "ACMEWRIGHT_POST_HOOK"},
      // The file wins over a variable that is set.
      {"state_db", SettingSource::File, "ACMEWRIGHT_STATE_DB"},
      {"env_file", SettingSource::Default, "ACMEWRIGHT_ENV_FILE"},
      // An explicit 0 retries is the file's; a 0 threshold means the default.
      {"renew_retries", SettingSource::File, ""},
      {"renew_days", SettingSource::Default, ""},
      {"default_email", SettingSource::File, ""},
      {"secret_key_file", SettingSource::Default, "ACMEWRIGHT_SECRET_KEY_FILE"},
      {"sendmail_path", SettingSource::Default, ""},
      {"staging_server", SettingSource::Default, "ACMEWRIGHT_STAGING_SERVER"},
      {"renewal_info", SettingSource::Default, ""},
      {"acme_server", SettingSource::Default, "ACMEWRIGHT_ACME_SERVER"},
      {"unit_read_write_paths", SettingSource::Default, ""},
      {"no_such_setting", SettingSource::Default, ""},
  };
  for (const auto& c : cases) {
    // An unknown key is no error: it yields a Default origin with an empty variable, as the last
    // case shows.
    aw::SettingOrigin o = cfg->originOf(c.key);
    EXPECT_EQ(o.source, c.source) << c.key;
    EXPECT_EQ(o.variable, c.variable) << c.key;
  }
  // Every described setting must have a recorded origin. The count is taken after the lookups, so
  // it would also show if asking for no_such_setting had added an entry.
  EXPECT_EQ(cfg->origins.size(), aw::settingDescriptions().size());
}

// Retention and delivery: absent or null takes the default, an explicit 0
// keeps rows for ever, and a value out of range is refused by name.
TEST_F(ConfigTest, RetentionAndDeliveryConcurrency) {
  struct Case {
    const char* global;
    std::optional<int64_t> events, history, concurrency;  // nullopt: the load fails with `error`
    std::string error;
  } cases[] = {
      {"{}", 90, 400, 4, ""},
      {R"({"events_retention_days":null,"history_retention_days":null,"delivery_concurrency":null})", 90, 400, 4, ""},
      {R"({"events_retention_days":0,"history_retention_days":0,"delivery_concurrency":1})", 0, 0, 1, ""},
      {R"({"events_retention_days":7,"history_retention_days":30,"delivery_concurrency":64})", 7, 30, 64, ""},
      {R"({"events_retention_days":9223372036854775807})", 36500, 400, 4, ""},
      {R"({"events_retention_days":-1})", {}, {}, {}, "events_retention_days must be non-negative"},
      {R"({"history_retention_days":-1})", {}, {}, {}, "history_retention_days must be non-negative"},
      {R"({"delivery_concurrency":0})", {}, {}, {}, "delivery_concurrency must be between 1 and 64"},
      {R"({"delivery_concurrency":65})", {}, {}, {}, "delivery_concurrency must be between 1 and 64"},
      {R"({"delivery_concurrency":"4"})", {}, {}, {}, "global.delivery_concurrency"},
  };
  for (const auto& c : cases) {
    // Each case holds just the inner object, so {"delivery_concurrency":65} is loaded as
    // {"global":{"delivery_concurrency":65}}. The leading std::string is needed because two plain
    // character pointers cannot be added.
    auto cfg = load(std::string(R"({"global":)") + c.global + "}");
    // An empty events value marks a case that must fail; the other two optionals are not consulted
    // for that.
    if (!c.events) {
      ASSERT_FALSE(cfg) << c.global;
      // A substring is enough, since range errors and type errors start with different prefixes.
      // What matters is that the setting is named.
      EXPECT_NE(cfg.error().text().find(c.error), std::string::npos) << c.global << ": " << cfg.error().text();
      continue;
    }
    ASSERT_TRUE(cfg) << c.global << ": " << cfg.error().text();
    EXPECT_EQ(cfg->global.eventsRetentionDays, c.events) << c.global;
    EXPECT_EQ(cfg->global.historyRetentionDays, c.history) << c.global;
    EXPECT_EQ(cfg->global.deliveryConcurrency, c.concurrency) << c.global;
  }
}

// The manual lists the settings from their descriptions: one for each
// setting a resolution records, in its order, with the default and the
// variable the resolution itself gives.
TEST_F(ConfigTest, TheManualsSettingsAreEverySettingWithItsResolvedDefault) {
  // Resolves an empty ConfigFile directly, with no file or JSON involved, so every origin recorded
  // comes from the resolution itself.
  auto cfg = aw::resolveSettings(aw::ConfigFile{});
  ASSERT_TRUE(cfg) << cfg.error().text();
  std::vector<std::string_view> resolved, described;
  for (const auto& o : cfg->origins) resolved.push_back(o.key);
  for (const auto& d : aw::settingDescriptions()) described.push_back(d.key);
  // Comparing vectors checks membership and order at once: a setting added to one list and not the
  // other, or at a different place, fails here.
  EXPECT_EQ(described, resolved);

  std::map<std::string, aw::SettingDoc> docs;
  for (auto& d : aw::settingDocs()) docs[d.key] = d;
  const struct Case {
    const char* key;
    std::string defaultText;
    std::string variable;
  } cases[] = {
      {"lego_bin", aw::kDefaultLegoBin, ""},
      {"state_db", aw::kDefaultStateDb, "ACMEWRIGHT_STATE_DB"},
      {"lock_wait_seconds", "900", ""},
      {"renew_retries", "2", ""},
      {"post_hook_on", "success", ""},
      {"renew_window", "days", ""},
      {"default_email", "none", ""},
      {"metrics_textfile", "none", ""},
      {"sendmail_path", "/usr/sbin/sendmail", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Must come before the lookups below: operator[] on a map inserts an empty entry for a missing
    // key, which would turn a missing setting into a confusing text mismatch.
    ASSERT_TRUE(docs.contains(c.key));
    // The manual shows "none" for default_email, whose resolved default is the empty string, so
    // this text is meant for readers and is not always the raw value.
    EXPECT_EQ(docs[c.key].defaultText, c.defaultText);
    EXPECT_EQ(docs[c.key].variable, c.variable);
    EXPECT_FALSE(docs[c.key].text.empty());
  }
}

// Precedence runs file, then variable, then the built-in address. The last case supplies both and
// expects the file's.
TEST_F(ConfigTest, StagingServerFromTheFileTheVariableOrLetsEncryptsStaging) {
  struct Case {
    std::string file;      // the global object's members
    std::string variable;  // ACMEWRIGHT_STAGING_SERVER; empty: unset
    std::string want;
  } cases[] = {
      {"", "", "https://acme-staging-v02.api.letsencrypt.org/directory"},
      {"", "https://127.0.0.1:14000/dir", "https://127.0.0.1:14000/dir"},
      {R"("staging_server":"https://ca.example/staging")", "https://127.0.0.1:14000/dir", "https://ca.example/staging"},
  };
  for (const auto& c : cases) {
    // Unsetting is explicit because the variable is not in the list SetUp clears, and setting it
    // to "" would be a different state from leaving it out.
    if (c.variable.empty()) env.unset("ACMEWRIGHT_STAGING_SERVER");
    else env.set("ACMEWRIGHT_STAGING_SERVER", c.variable);
    auto cfg = load("{\"global\":{" + c.file + "}}");
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->global.stagingServer, c.want) << c.file << " " << c.variable;
  }
}

// The old path is replaced whichever source names it, the file first and then the variable. A
// check on the file's value alone would let the variable bring the old location back.
TEST_F(ConfigTest, FormerEnvFileLocationMovesToTheNewOne) {
  auto cfg = load(R"({"global":{"env_file":"/etc/lego/acmewright.env"}})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->global.envFile, "/etc/acmewright/acmewright.env");
  env.set("ACMEWRIGHT_ENV_FILE", "/etc/lego/acmewright.env");
  cfg = load("{}");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->global.envFile, "/etc/acmewright/acmewright.env");
}

TEST_F(ConfigTest, JobsAndUnknownKeysAreRead) {
  // The inner parentheses make this a comma expression with one argument: the file is written
  // first, then its path is passed on. Without them these would be two arguments with no fixed
  // order between them.
  auto cfg = aw::loadImportFile((dir.write("c.json", R"({"x":1,"jobs":[{"name":"web","domains":["a.b"],
      "enabled":false,"unknown":true,"id":4,"dns_resolvers":null}]})"),
                                 dir.path("c.json")));
  ASSERT_TRUE(cfg) << cfg.error().text();
  ASSERT_EQ(cfg->jobs.size(), 1u);
  EXPECT_EQ(cfg->jobs[0].name, "web");
  EXPECT_EQ(cfg->jobs[0].id, 4);
  EXPECT_EQ(cfg->jobs[0].enabled, false);
  EXPECT_EQ(cfg->jobs[0].domains, (std::vector<std::string>{"a.b"}));
  // An explicit null leaves the optional empty, the same as a missing key, so no resolvers are
  // taken from it.
  EXPECT_FALSE(cfg->jobs[0].dnsResolvers.has_value());
}

// The last top-level value wins whole, without merging: a later null leaves no jobs, and a later
// array hides even the type error in an earlier one.
TEST_F(ConfigTest, JobsAreTheLastTopLevelJobsArrayOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {R"({"jobs":[{"name":"a"},{"name":"b"}]})", {"a", "b"}},
      // A repeated key replaces the earlier value, bad jobs and all.
      {R"({"jobs":[{"days":"x"}],"jobs":[{"name":"c"}]})", {"c"}},
      {R"({"jobs":[{"name":"a"}],"jobs":null})", {}},
      // "jobs" anywhere but at the top is just an unknown key.
      {R"({"x":{"jobs":[{"name":"n"}]},"credentials":{"jobs":[1]},"jobs":[{"name":"d","x":{"jobs":[2]}}]})", {"d"}},
      {R"({"jobs":[]})", {}},
  };
  for (const auto& c : cases) {
    dir.write("import.json", c.text);
    auto cfg = aw::loadImportFile(dir.path("import.json"));
    ASSERT_TRUE(cfg) << c.text << ": " << cfg.error().text();
    std::vector<std::string> names;
    for (const auto& job : cfg->jobs) names.push_back(job.name);
    EXPECT_EQ(names, c.names) << c.text;
  }
}

// Clears every variable its tests load. loadEnvFile does not replace a non-empty variable, so an
// AWF_FOO left at "bar" by one test would keep another from seeing "early".
class EnvFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* v :
         {"AWF_FOO", "AWF_KEY", "AWF_Q", "AWF_NOTE", "AWF_KEPT", "AWF_EMPTY", "AWF_X", "AWF_LATE", "AWF_EXP"})
      env.unset(v);
  }
  awtest::TempDir dir;
  EnvGuard env;
};

// Covers what a line may look like: an optional export in either case, blanks around the name and
// value, a trailing carriage return, and one pair of surrounding quotes, so "it's"inner" loses
// just its outer quotes. A # opens a comment only at the start of a line; after a value it is part
// of the value.
TEST_F(EnvFileTest, LineRules) {
  // Both are set before loading to show what counts as taken: "original" survives, but an empty
  // variable is filled. That differs from aw::getenv, where set but empty is a value.
  env.set("AWF_KEPT", "original");
  env.set("AWF_EMPTY", "");
  dir.write("env",
            "# comment\n"
            "   # indented comment\n"
            "\n"
            "export AWF_FOO = \"bar\"\n"
            "AWF_KEY='a b'\n"
            "AWF_NOTE=value # note\n"
            "AWF_Q=\"it's\"inner\"\n"
            "=nothing\n"
            "no equals sign here\n"
            "AWF_KEPT=replaced\n"
            "AWF_EMPTY=filled\n"
            "EXPORT AWF_EXP=upper\n"
            "  AWF_X  =  spaced  \r\n");
  // Success is part of the check: the lines with no name or no equals sign are skipped and do not
  // fail the load.
  ASSERT_TRUE(aw::loadEnvFile(dir.path("env")));
  EXPECT_EQ(aw::lookupEnv("AWF_FOO"), "bar");
  EXPECT_EQ(aw::lookupEnv("AWF_KEY"), "a b");
  EXPECT_EQ(aw::lookupEnv("AWF_NOTE"), "value # note");
  EXPECT_EQ(aw::lookupEnv("AWF_Q"), "it's\"inner");
  EXPECT_EQ(aw::lookupEnv("AWF_KEPT"), "original");
  EXPECT_EQ(aw::lookupEnv("AWF_EMPTY"), "filled");
  EXPECT_EQ(aw::lookupEnv("AWF_EXP"), "upper");
  EXPECT_EQ(aw::lookupEnv("AWF_X"), "spaced");
}

TEST_F(EnvFileTest, MissingFileIsTheSystemError) {
  auto r = aw::loadEnvFile(dir.path("none"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open " + dir.path("none") + ": no such file or directory");
}

// Loading is not all or nothing. Lines are applied as they are read, so after an error the earlier
// ones stay in the environment and a caller cannot assume it is unchanged.
TEST_F(EnvFileTest, OverlongLineStopsReadingAfterEarlierLines) {
  dir.write("env", "AWF_FOO=early\nAWF_KEY=" + std::string(100 * 1024, 'x') + "\nAWF_LATE=late\n");
  auto r = aw::loadEnvFile(dir.path("env"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("line 2 is longer than 64 KiB"), std::string::npos) << r.error().text();
  EXPECT_EQ(aw::lookupEnv("AWF_FOO"), "early");
  EXPECT_FALSE(aw::lookupEnv("AWF_KEY"));
  EXPECT_FALSE(aw::lookupEnv("AWF_LATE"));
}

TEST_F(EnvFileTest, NulByteIsRefused) {
  // The explicit length is needed because building a string from a plain literal stops at the NUL.
  // The 22 bytes are 11 for the first line with its newline and 11 for AWF_KEY=a, the NUL and b.
  dir.write("env", std::string("AWF_FOO=ok\nAWF_KEY=a\0b\n", 22));
  auto r = aw::loadEnvFile(dir.path("env"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("line 2 contains a NUL byte"), std::string::npos) << r.error().text();
  EXPECT_EQ(aw::lookupEnv("AWF_FOO"), "ok");
  // The bad line is dropped whole; AWF_KEY is not set to the "a" that precedes the NUL.
  EXPECT_FALSE(aw::lookupEnv("AWF_KEY"));
}

}  // namespace
