#include "config/config.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "sys/env.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "domain/ca_options.hpp"
#include "domain/job_rules.hpp"
#include "domain/json_fields.hpp"
#include "domain/renew_policy.hpp"

namespace aw {

namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; keep the readable part.
std::string parserMessage(const json::exception& e) {
  std::string_view m = e.what();
  if (!m.empty() && m.front() == '[') {
    auto end = m.find("] ");
    if (end != std::string_view::npos) m.remove_prefix(end + 2);
  }
  return std::string(m);
}

Result<void> decodeGlobal(const json& v, GlobalConfig& g, SettingWords& words) {
  constexpr std::string_view w = "global";
  TRY(expectObject(v, w));
  TRY(readText(v, "lego_bin", g.legoBin, w));
  TRY(readText(v, "lego_path", g.legoPath, w));
  TRY(readText(v, "staging_server", g.stagingServer, w));
  TRY(readText(v, "log_file", g.logFile, w));
  TRY(readText(v, "lock_file", g.lockFile, w));
  TRY(readOptInt(v, "lock_wait_seconds", g.lockWaitSeconds, w));
  TRY(readOptInt(v, "verify_timeout_seconds", g.verifyTimeoutSeconds, w));
  TRY(readText(v, "post_hook", g.postHook, w));
  TRY(readText(v, "post_hook_on", words.postHookOn, w));
  TRY(readText(v, "env_file", g.envFile, w));
  TRY(readText(v, "state_db", g.stateDb, w));
  TRY(readInt(v, "renew_days", g.renewDays, w));
  TRY(readText(v, "renew_window", words.renewWindow, w));
  TRY(readOptInt(v, "renew_retries", g.renewRetries, w));
  TRY(readInt(v, "renew_retry_backoff_seconds", g.renewRetryBackoffSeconds, w));
  TRY(readInt(v, "renew_retry_propagation_wait_seconds", g.renewRetryPropagationWaitSeconds, w));
  TRY(readText(v, "systemd_dir", g.systemdDir, w));
  TRY(readText(v, "default_email", g.defaultEmail, w));
  TRY(readText(v, "secret_key_file", g.secretKeyFile, w));
  TRY(readText(v, "metrics_textfile", g.metricsTextfile, w));
  TRY(readInt(v, "lego_timeout_seconds", g.legoTimeoutSeconds, w));
  TRY(readInt(v, "post_hook_timeout_seconds", g.postHookTimeoutSeconds, w));
  // Fleet scale: retention and delivery.
  TRY(readOptInt(v, "events_retention_days", g.eventsRetentionDays, w));
  TRY(readOptInt(v, "history_retention_days", g.historyRetentionDays, w));
  TRY(readOptInt(v, "delivery_concurrency", g.deliveryConcurrency, w));
  TRY(readText(v, "sendmail_path", g.sendmailPath, w));
  TRY(readOptBool(v, "renewal_info", g.renewalInfo, w));
  TRY(readText(v, "acme_server", g.acmeServer, w));
  TRY(readTextList(v, "unit_read_write_paths", g.unitReadWritePaths, w));
  return {};
}

Result<void> decodeCredentials(const json& v, CredentialConfig& c) {
  TRY(expectObject(v, "credentials"));
  if (auto it = v.find("godaddy"); it != v.end() && !it->is_null()) {
    TRY(expectObject(*it, "credentials.godaddy"));
    TRY(readText(*it, "api_key_file", c.godaddy.apiKeyFile, "credentials.godaddy"));
    TRY(readText(*it, "api_secret_file", c.godaddy.apiSecretFile, "credentials.godaddy"));
  }
  if (auto it = v.find("liquidweb"); it != v.end() && !it->is_null()) {
    TRY(expectObject(*it, "credentials.liquidweb"));
    TRY(readText(*it, "username_file", c.liquidWeb.usernameFile, "credentials.liquidweb"));
    TRY(readText(*it, "password_file", c.liquidWeb.passwordFile, "credentials.liquidweb"));
  }
  return {};
}

// Limits on the shape of a configuration or import file, far above any real
// one (a job is a few dozen values deep at most three levels), that keep the
// memory of the parsed document bounded whatever the file holds.
constexpr size_t kMaxJsonValues = 1'000'000;
constexpr size_t kMaxJsonDepth = 64;

// Counts the values and the depth of a document without building it.
struct JsonShape {
  size_t values = 0;
  size_t depth = 0;
  bool tooMany = false;
  bool tooDeep = false;

  bool value() {
    tooMany = ++values > kMaxJsonValues;
    return !tooMany;
  }
  bool open() {
    tooDeep = ++depth > kMaxJsonDepth;
    return !tooDeep && value();
  }
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(json::number_integer_t) { return value(); }
  bool number_unsigned(json::number_unsigned_t) { return value(); }
  bool number_float(json::number_float_t, const json::string_t&) { return value(); }
  bool string(json::string_t&) { return value(); }
  bool binary(json::binary_t&) { return value(); }
  bool start_object(size_t) { return open(); }
  bool key(json::string_t&) { return true; }
  bool end_object() {
    --depth;
    return true;
  }
  bool start_array(size_t) { return open(); }
  bool end_array() {
    --depth;
    return true;
  }
  // Syntax errors are reported by the real parse, with its message.
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// Reads each element of the top-level "jobs" array as soon as it has been
// parsed and drops its tree, so that an import of thousands of jobs never
// holds the whole document: the parser's callback sees the top-level keys at
// depth 1 and the array's elements at depth 2.
class JobsReader {
public:
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    if (depth == 1) {
      if (event == Event::key) {
        // A repeated key replaces the earlier value, as in the parsed document.
        m_inJobs = false;
        m_atJobs = parsed == "jobs";
        if (m_atJobs) {
          m_index = 0;
          m_jobs.clear();
          m_error.reset();
        }
      } else if (event == Event::array_start) {
        m_inJobs = m_atJobs;
      } else if (event == Event::array_end) {
        m_inJobs = false;
      }
      return true;
    }
    if (depth != 2 || !m_inJobs) return true;
    if (event != Event::object_end && event != Event::array_end && event != Event::value) return true;
    if (!m_error) {
      auto job = jobFromJson(parsed, fmt::format("jobs[{}]", m_index));
      if (job) m_jobs.push_back(std::move(*job));
      else m_error = std::move(job).error();
    }
    ++m_index;
    return false;  // read: leave it out of the document
  }

  // The jobs read, or the first job's error.
  Result<std::vector<JobDraft>> take() {
    if (m_error) return fail(std::move(*m_error));
    return std::move(m_jobs);
  }

private:
  bool m_atJobs = false;  // the current top-level key is "jobs"
  bool m_inJobs = false;  // inside its array
  size_t m_index = 0;
  std::vector<JobDraft> m_jobs;
  std::optional<Error> m_error;
};

Result<ConfigFile> decodeConfig(std::string text) {
  JsonShape shape;
  (void)json::sax_parse(text, &shape);
  if (shape.tooMany) return fail("more than {} JSON values", kMaxJsonValues);
  if (shape.tooDeep) return fail("nested deeper than {} levels", kMaxJsonDepth);
  json doc;
  // The callback is copied into the parser: it fills `jobs` through a reference.
  JobsReader jobs;
  try {
    doc = json::parse(
        text, [&jobs](int depth, json::parse_event_t event, json& parsed) { return jobs(depth, event, parsed); });
  } catch (const json::exception& e) {
    return fail(Error(parserMessage(e)));
  }
  std::string().swap(text);
  if (!doc.is_object()) return fail("expected a JSON object, got {}", jsonKind(doc));
  ConfigFile cfg;
  if (auto it = doc.find("global"); it != doc.end() && !it->is_null()) TRY(decodeGlobal(*it, cfg.global, cfg.words));
  if (auto it = doc.find("credentials"); it != doc.end() && !it->is_null())
    TRY(decodeCredentials(*it, cfg.credentials));
  if (auto it = doc.find("jobs"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return fail("jobs: expected an array, got {}", jsonKind(*it));
    TRY_ASSIGN(cfg.jobs, jobs.take());
  }
  return cfg;
}

// Fills the settings of one resolution and records where each value came from.
class Resolver {
public:
  explicit Resolver(AppConfig& cfg) : m_cfg(cfg) {}

  // A text setting: the file's value, else `variable`'s (when named and set, even empty), else `def`.
  void text(std::string_view key, std::string& v, std::string_view variable, const char* def) {
    SettingSource source = SettingSource::File;
    if (v.empty()) {
      if (!variable.empty() && lookupEnv(std::string(variable))) {
        v = getenv(std::string(variable), def);
        source = SettingSource::Environment;
      } else {
        v = def;
        source = SettingSource::Default;
      }
    }
    m_cfg.origins.push_back({key, source, variable});
  }
  // A number setting whose zero (or absence) means `def`.
  template <class T>
  void number(std::string_view key, T& v, bool isDefault, T def) {
    if (isDefault) v = def;
    m_cfg.origins.push_back({key, isDefault ? SettingSource::Default : SettingSource::File, {}});
  }

private:
  AppConfig& m_cfg;
};

void defaultText(std::string& v, const char* def) {
  if (v.empty()) v = def;
}

// Cuts a duration setting to `cap` (and to `-cap` where negative values are kept).
void capAt(int64_t& v, int64_t cap) { v = std::clamp(v, -cap, cap); }
void capAt(std::optional<int64_t>& v, int64_t cap) {
  if (v) capAt(*v, cap);
}

}  // namespace

std::string_view settingSourceName(SettingSource s) {
  switch (s) {
    case SettingSource::File: return "configuration file";
    case SettingSource::Environment: return "environment";
    case SettingSource::Default: return "built-in default";
  }
  return "built-in default";
}

SettingOrigin AppConfig::originOf(std::string_view key) const {
  for (const auto& o : origins)
    if (o.key == key) return o;
  return SettingOrigin{key, SettingSource::Default, {}};
}

Result<ConfigFile> loadConfigFile(const std::string& path) {
  auto text = readRegularFile(path, kMaxConfigBytes);
  if (!text) return failWrap(std::move(text).error(), "read config");
  auto cfg = decodeConfig(std::move(*text));
  if (!cfg) return failWrap(std::move(cfg).error(), "parse config");
  return cfg;
}

Result<AppConfig> resolveSettings(const ConfigFile& file) {
  AppConfig cfg{file.global, file.credentials, {}};
  auto& g = cfg.global;
  if (g.lockWaitSeconds && *g.lockWaitSeconds < 0) return fail("lock_wait_seconds must be non-negative");
  if (g.verifyTimeoutSeconds && *g.verifyTimeoutSeconds < 1) return fail("verify_timeout_seconds must be positive");
  if (g.renewRetries && *g.renewRetries < 0) return fail("renew_retries must be non-negative");
  if (g.renewRetryBackoffSeconds < 0) return fail("renew_retry_backoff_seconds must be non-negative");
  if (g.renewRetryPropagationWaitSeconds < 0) return fail("renew_retry_propagation_wait_seconds must be non-negative");
  if (g.legoTimeoutSeconds < 0) return fail("lego_timeout_seconds must be non-negative");
  if (g.postHookTimeoutSeconds < 0) return fail("post_hook_timeout_seconds must be non-negative");
  // Fleet scale: retention and delivery.
  if (g.eventsRetentionDays && *g.eventsRetentionDays < 0) return fail("events_retention_days must be non-negative");
  if (g.historyRetentionDays && *g.historyRetentionDays < 0) return fail("history_retention_days must be non-negative");
  if (g.deliveryConcurrency && (*g.deliveryConcurrency < 1 || *g.deliveryConcurrency > kMaxDeliveryConcurrency))
    return fail("delivery_concurrency must be between 1 and {}", kMaxDeliveryConcurrency);
  if (g.unitReadWritePaths)
    for (const auto& path : *g.unitReadWritePaths) TRY(checkUnitReadWritePath(path, "unit_read_write_paths"));

  Resolver r(cfg);
  r.text("lego_bin", g.legoBin, {}, kDefaultLegoBin);
  r.text("lego_path", g.legoPath, {}, kDefaultLegoPath);
  r.text("log_file", g.logFile, {}, kDefaultLogFile);
  r.text("lock_file", g.lockFile, {}, kDefaultLockFile);
  // Like renew_retries, an explicit 0 stays 0: a run then gives up at once.
  r.number("lock_wait_seconds", g.lockWaitSeconds, !g.lockWaitSeconds, std::optional<int64_t>(kDefaultLockWaitSeconds));
  r.number("verify_timeout_seconds", g.verifyTimeoutSeconds, !g.verifyTimeoutSeconds,
           std::optional<int64_t>(kDefaultVerifyTimeoutSeconds));
  r.text("post_hook", g.postHook, "ACMEWRIGHT_POST_HOOK", kDefaultPostHook);
  std::string hookOn = trim(file.words.postHookOn);
  r.text("post_hook_on", hookOn, {}, kDefaultPostHookOn);
  TRY_ASSIGN(g.postHookOn, parsePostHookOn(hookOn));
  r.text("env_file", g.envFile, "ACMEWRIGHT_ENV_FILE", kDefaultEnvFile);
  // The environment file's former home is read from the new one.
  if (g.envFile == kFormerEnvFile) g.envFile = kDefaultEnvFile;
  r.text("state_db", g.stateDb, "ACMEWRIGHT_STATE_DB", kDefaultStateDb);
  r.number("renew_days", g.renewDays, g.renewDays == 0, int64_t{30});
  std::string window = trim(file.words.renewWindow);
  r.text("renew_window", window, {}, kDefaultRenewWindow);
  TRY_ASSIGN(g.renewWindow, parseRenewWindow(window));
  // Only an absent or null count means the default: an explicit 0 stays 0.
  r.number("renew_retries", g.renewRetries, !g.renewRetries, std::optional<int64_t>(2));
  r.number("renew_retry_backoff_seconds", g.renewRetryBackoffSeconds, g.renewRetryBackoffSeconds == 0, int64_t{30});
  r.number("renew_retry_propagation_wait_seconds", g.renewRetryPropagationWaitSeconds,
           g.renewRetryPropagationWaitSeconds == 0, int64_t{300});
  // A huge value would overflow the deadlines and clock sums built from it
  // (a wait of 0.1 s instead of centuries); nothing real comes near the caps.
  capAt(g.lockWaitSeconds, kMaxSettingSeconds);
  capAt(g.verifyTimeoutSeconds, kMaxSettingSeconds);
  capAt(g.renewDays, kMaxRenewDays);
  capAt(g.renewRetryBackoffSeconds, kMaxSettingSeconds);
  capAt(g.renewRetryPropagationWaitSeconds, kMaxSettingSeconds);
  r.text("systemd_dir", g.systemdDir, {}, kDefaultSystemdDir);
  // No default: a run falls back to ACMEWRIGHT_EMAIL or EMAIL itself.
  cfg.origins.push_back({"default_email", g.defaultEmail.empty() ? SettingSource::Default : SettingSource::File, {}});
  r.text("secret_key_file", g.secretKeyFile, "ACMEWRIGHT_SECRET_KEY_FILE", kDefaultSecretKeyFile);
  // No default: without it `check` writes no metrics unless asked with --textfile.
  cfg.origins.push_back(
      {"metrics_textfile", g.metricsTextfile.empty() ? SettingSource::Default : SettingSource::File, {}});
  r.number("lego_timeout_seconds", g.legoTimeoutSeconds, g.legoTimeoutSeconds == 0, kDefaultLegoTimeoutSeconds);
  r.number("post_hook_timeout_seconds", g.postHookTimeoutSeconds, g.postHookTimeoutSeconds == 0,
           kDefaultPostHookTimeoutSeconds);
  capAt(g.legoTimeoutSeconds, kMaxSettingSeconds);
  capAt(g.postHookTimeoutSeconds, kMaxSettingSeconds);
  // Fleet scale: retention and delivery.
  r.number("events_retention_days", g.eventsRetentionDays, !g.eventsRetentionDays,
           std::optional<int64_t>(kDefaultEventsRetentionDays));
  r.number("history_retention_days", g.historyRetentionDays, !g.historyRetentionDays,
           std::optional<int64_t>(kDefaultHistoryRetentionDays));
  r.number("delivery_concurrency", g.deliveryConcurrency, !g.deliveryConcurrency,
           std::optional<int64_t>(kDefaultDeliveryConcurrency));
  capAt(g.eventsRetentionDays, kMaxRenewDays);
  capAt(g.historyRetentionDays, kMaxRenewDays);
  r.text("sendmail_path", g.sendmailPath, {}, kDefaultSendmailPath);
  r.text("staging_server", g.stagingServer, "ACMEWRIGHT_STAGING_SERVER", kDefaultStagingServer);
  cfg.origins.push_back({"renewal_info", g.renewalInfo ? SettingSource::File : SettingSource::Default, {}});
  if (!g.renewalInfo) g.renewalInfo = true;
  // No default: lego's own is Let's Encrypt's production directory, and a host
  // that names no CA keeps the arguments it always had.
  r.text("acme_server", g.acmeServer, "ACMEWRIGHT_ACME_SERVER", "");
  auto server = normalizeAcmeServer(g.acmeServer);
  if (!server) return failWrap(std::move(server).error(), "acme_server");
  g.acmeServer = std::move(*server);
  // No default: only the directories the services need are writable.
  cfg.origins.push_back(
      {"unit_read_write_paths",
       g.unitReadWritePaths && !g.unitReadWritePaths->empty() ? SettingSource::File : SettingSource::Default,
       {}});

  auto& c = cfg.credentials;
  defaultText(c.godaddy.apiKeyFile, "godaddy_api_key");
  defaultText(c.godaddy.apiSecretFile, "godaddy_api_secret");
  defaultText(c.liquidWeb.usernameFile, "lwapi_username");
  defaultText(c.liquidWeb.passwordFile, "lwapi_password");
  return cfg;
}

Result<AppConfig> loadConfigWithDefaults(const std::string& path) {
  TRY_ASSIGN(ConfigFile file, loadConfigFile(path));
  auto cfg = resolveSettings(file);
  if (!cfg) return failWrap(std::move(cfg).error(), "config defaults");
  return cfg;
}

Result<ImportFile> loadImportFile(const std::string& path) {
  TRY_ASSIGN(ConfigFile file, loadConfigFile(path));
  return ImportFile{std::move(file.jobs)};
}

}  // namespace aw
