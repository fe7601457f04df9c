#include "config/config.hpp"

#include <cstdlib>

#include "sys/env.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "domain/json_fields.hpp"
#include "store/jobs.hpp"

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

Result<void> decodeGlobal(const json& v, globalConfig& g) {
  constexpr std::string_view w = "global";
  TRY(expectObject(v, w));
  TRY(readText(v, "lego_bin", g.LegoBin, w));
  TRY(readText(v, "lego_path", g.LegoPath, w));
  TRY(readText(v, "log_file", g.LogFile, w));
  TRY(readText(v, "lock_file", g.LockFile, w));
  TRY(readText(v, "post_hook", g.PostHook, w));
  TRY(readText(v, "env_file", g.EnvFile, w));
  TRY(readText(v, "state_db", g.StateDB, w));
  TRY(readInt(v, "renew_days", g.RenewDays, w));
  TRY(readOptInt(v, "renew_retries", g.RenewRetries, w));
  TRY(readInt(v, "renew_retry_backoff_seconds", g.RenewRetryBackoffSeconds, w));
  TRY(readInt(v, "renew_retry_propagation_wait_seconds", g.RenewRetryPropagationWaitSeconds, w));
  TRY(readText(v, "systemd_dir", g.SystemdDir, w));
  TRY(readText(v, "default_email", g.DefaultEmail, w));
  TRY(readText(v, "secret_key_file", g.SecretKeyFile, w));
  return {};
}

Result<void> decodeCredentials(const json& v, credentialConfig& c) {
  TRY(expectObject(v, "credentials"));
  if (auto it = v.find("godaddy"); it != v.end() && !it->is_null()) {
    TRY(expectObject(*it, "credentials.godaddy"));
    TRY(readText(*it, "api_key_file", c.Godaddy.ApiKeyFile, "credentials.godaddy"));
    TRY(readText(*it, "api_secret_file", c.Godaddy.ApiSecretFile, "credentials.godaddy"));
  }
  if (auto it = v.find("liquidweb"); it != v.end() && !it->is_null()) {
    TRY(expectObject(*it, "credentials.liquidweb"));
    TRY(readText(*it, "username_file", c.LiquidWeb.UsernameFile, "credentials.liquidweb"));
    TRY(readText(*it, "password_file", c.LiquidWeb.PasswordFile, "credentials.liquidweb"));
  }
  return {};
}

Result<appConfig> decodeConfig(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return fail(Error(parserMessage(e)));
  }
  if (!doc.is_object()) return fail("expected a JSON object, got {}", jsonKind(doc));
  appConfig cfg;
  if (auto it = doc.find("global"); it != doc.end() && !it->is_null()) TRY(decodeGlobal(*it, cfg.Global));
  if (auto it = doc.find("credentials"); it != doc.end() && !it->is_null())
    TRY(decodeCredentials(*it, cfg.Credentials));
  if (auto it = doc.find("jobs"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return fail("jobs: expected an array, got {}", jsonKind(*it));
    for (size_t i = 0; i < it->size(); ++i) {
      TRY_ASSIGN(auto job, jobFromJSON((*it)[i], fmt::format("jobs[{}]", i)));
      cfg.Jobs.push_back(std::move(job));
    }
  }
  return cfg;
}

void defaultText(std::string& v, const char* def) {
  if (v.empty()) v = def;
}

}  // namespace

Result<appConfig> loadConfig(const std::string& path) {
  auto text = readFile(path);
  if (!text) return failWrap(std::move(text).error(), "read config");
  auto cfg = decodeConfig(*text);
  if (!cfg) return failWrap(std::move(cfg).error(), "parse config");
  return cfg;
}

Result<void> applyDefaults(appConfig& cfg) {
  auto& g = cfg.Global;
  defaultText(g.LegoBin, "/usr/libexec/acmewright/lego");
  defaultText(g.LegoPath, "/var/lib/acmewright/lego");
  defaultText(g.LogFile, "/var/log/acmewright.log");
  defaultText(g.LockFile, "/run/acmewright/acmewright.lock");
  if (g.PostHook.empty()) g.PostHook = getenv("ACMEWRIGHT_POST_HOOK", "systemctl reload nginx");
  if (g.EnvFile.empty()) g.EnvFile = getenv("ACMEWRIGHT_ENV_FILE", kDefaultEnvFile);
  if (g.EnvFile == kFormerEnvFile) g.EnvFile = kDefaultEnvFile;
  if (g.StateDB.empty()) g.StateDB = getenv("ACMEWRIGHT_STATE_DB", "/var/lib/acmewright/acmewright.db");
  if (g.SecretKeyFile.empty()) g.SecretKeyFile = getenv("ACMEWRIGHT_SECRET_KEY_FILE", "/etc/acmewright/secret.key");
  defaultText(g.SystemdDir, "/etc/systemd/system");
  if (g.RenewDays == 0) g.RenewDays = 30;
  if (!g.RenewRetries) g.RenewRetries = 2;
  if (*g.RenewRetries < 0) return fail("renew_retries must be non-negative");
  if (g.RenewRetryBackoffSeconds < 0) return fail("renew_retry_backoff_seconds must be non-negative");
  if (g.RenewRetryBackoffSeconds == 0) g.RenewRetryBackoffSeconds = 30;
  if (g.RenewRetryPropagationWaitSeconds < 0)
    return fail("renew_retry_propagation_wait_seconds must be non-negative");
  if (g.RenewRetryPropagationWaitSeconds == 0) g.RenewRetryPropagationWaitSeconds = 300;
  auto& c = cfg.Credentials;
  defaultText(c.Godaddy.ApiKeyFile, "godaddy_api_key");
  defaultText(c.Godaddy.ApiSecretFile, "godaddy_api_secret");
  defaultText(c.LiquidWeb.UsernameFile, "lwapi_username");
  defaultText(c.LiquidWeb.PasswordFile, "lwapi_password");
  return {};
}

Result<appConfig> loadConfigWithDefaults(const std::string& path) {
  TRY_ASSIGN(auto cfg, loadConfig(path));
  auto r = applyDefaults(cfg);
  if (!r) return failWrap(std::move(r).error(), "config defaults");
  return cfg;
}

Result<appConfig> loadConfigWithJobs(const std::string& path) {
  TRY_ASSIGN(auto cfg, loadConfigWithDefaults(path));
  auto jobs = ListJobs(cfg.Global.StateDB);
  if (!jobs) return failWrap(std::move(jobs).error(), "load jobs");
  cfg.Jobs = std::move(*jobs);
  return cfg;
}

}  // namespace aw
