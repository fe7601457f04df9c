#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/event_target.hpp"
#include "domain/job.hpp"
#include "domain/renew_policy.hpp"

namespace aw {

// Global settings of the configuration file.
struct GlobalConfig {
  std::string legoBin;
  std::string legoPath;
  std::string logFile;
  std::string lockFile;
  std::optional<int64_t> lockWaitSeconds;  // how long a run waits for the run lock; absent or null means the default
  std::string postHook;
  PostHookOn postHookOn = PostHookOn::Success;  // when the post hook runs, for a job without its own
  std::string envFile;
  std::string stateDb;
  int64_t renewDays = 0;
  RenewWindow renewWindow = RenewWindow::Days;  // how the renewal threshold is chosen, for a job without its own
  std::optional<int64_t> renewRetries;          // absent or null means the default
  int64_t renewRetryBackoffSeconds = 0;
  int64_t renewRetryPropagationWaitSeconds = 0;
  std::string systemdDir;
  std::string defaultEmail;
  std::string secretKeyFile;
  std::string metricsTextfile;  // where `check` writes its metrics without --textfile; empty for nowhere
  std::optional<int64_t> verifyTimeoutSeconds;  // how long a run waits for its endpoints to serve a new certificate
  int64_t legoTimeoutSeconds = 0;               // how long one lego may run before its group is ended; 0: the default
  int64_t postHookTimeoutSeconds = 0;  // how long the post hook may run before its group is ended; 0: the default
  // Fleet scale: retention and delivery. Absent or null means the default; an explicit 0 keeps rows for ever.
  std::optional<int64_t> eventsRetentionDays;   // how long a delivered event is kept
  std::optional<int64_t> historyRetentionDays;  // how long a run is kept (a job's latest run and success always)
  std::optional<int64_t> deliveryConcurrency;   // requests in flight per event target during a flush
  // Mail delivery:
  std::string sendmailPath;  // the sendmail interface mail targets are delivered through
  // Dry runs (`renew --dry-run`, `issue --dry-run`):
  std::string stagingServer;  // the ACME directory a dry run uses; empty: Let's Encrypt's staging directory

  // The CA's renewal information: whether `check` asks each job's CA for its
  // certificate's renewal window (absent: yes).
  std::optional<bool> renewalInfo;
  // The ACME directory of jobs that name none; empty: lego's own default (Let's Encrypt).
  std::string acmeServer;
  // Directories every job's service may write to besides its own (for hooks
  // that write elsewhere): absolute paths; absent or empty for none.
  std::optional<std::vector<std::string>> unitReadWritePaths;
};

// Per-provider credential file names (accepted and defaulted, never opened).
struct CredentialConfig {
  struct GodaddyFiles {
    std::string apiKeyFile;
    std::string apiSecretFile;
  } godaddy;
  struct LiquidWebFiles {
    std::string usernameFile;
    std::string passwordFile;
  } liquidWeb;
};

// The words of the closed-set settings as the file writes them (blank when
// it leaves them out); `resolveSettings` parses them into `GlobalConfig`.
struct SettingWords {
  std::string postHookOn;   // "success" or "changed"
  std::string renewWindow;  // "days" or "lifetime"
};

// A configuration or job import file as it stands, before any default.
struct ConfigFile {
  GlobalConfig global;  // its closed sets still at their defaults: the file's words are in `words`
  SettingWords words;
  CredentialConfig credentials;
  std::vector<JobDraft> jobs;  // what an import adds; a command's jobs come from the store
};

// Where a resolved setting got its value.
enum class SettingSource { File, Environment, Default };
// "configuration file", "environment" or "built-in default".
[[nodiscard]] std::string_view settingSourceName(SettingSource s);

// One global setting after resolution: its JSON key, where its value came
// from, and the environment variable consulted when the file left it out
// (empty when none is).
struct SettingOrigin {
  std::string_view key;
  SettingSource source = SettingSource::Default;
  std::string_view variable;
};

// The settings a command works with: the file's values, each empty one
// filled from its environment variable or the built-in default, and where
// each came from.
struct AppConfig {
  GlobalConfig global;
  CredentialConfig credentials;
  std::vector<SettingOrigin> origins;  // every global setting, in the file's field order

  // The origin of the setting `key` ("post_hook", ...); a Default one for an unknown key.
  [[nodiscard]] SettingOrigin originOf(std::string_view key) const;
};

// The jobs of a job import file.
struct ImportFile {
  std::vector<JobDraft> jobs;
};

// Built-in defaults.
inline constexpr const char* kDefaultConfigPath = "/etc/acmewright/config.json";
inline constexpr const char* kDefaultEnvFile = "/etc/acmewright/acmewright.env";
inline constexpr const char* kFormerEnvFile = "/etc/lego/acmewright.env";
inline constexpr const char* kDefaultLegoBin = "/usr/libexec/acmewright/lego";
inline constexpr const char* kDefaultLegoPath = "/var/lib/acmewright/lego";
inline constexpr const char* kDefaultLogFile = "/var/log/acmewright.log";
inline constexpr const char* kDefaultLockFile = "/run/acmewright/acmewright.lock";
// Let's Encrypt's staging directory, where a dry run obtains its certificate.
inline constexpr const char* kDefaultStagingServer = "https://acme-staging-v02.api.letsencrypt.org/directory";
inline constexpr int64_t kDefaultLockWaitSeconds = 900;
// How long a run waits for a job's endpoints to serve its new certificate.
inline constexpr int64_t kDefaultVerifyTimeoutSeconds = 30;
// How long one lego, and the post hook, may run before the run ends it.
inline constexpr int64_t kDefaultLegoTimeoutSeconds = 3600;
inline constexpr int64_t kDefaultPostHookTimeoutSeconds = 600;
// The largest value of a setting in seconds (a year): far above any real
// wait, and small enough that no deadline or clock sum built from it overflows.
inline constexpr int64_t kMaxSettingSeconds = 365 * 24 * 3600;
// The largest magnitude of renew_days (a century), for the same reason.
inline constexpr int64_t kMaxRenewDays = 36500;
// Fleet scale: the retention of delivered events and of runs, in days, and
// the requests a flush keeps in flight per target.
inline constexpr int64_t kDefaultEventsRetentionDays = 90;
inline constexpr int64_t kDefaultHistoryRetentionDays = 400;
inline constexpr int64_t kDefaultDeliveryConcurrency = 4;
// The most requests in flight per target: far more only piles up on a receiver.
inline constexpr int64_t kMaxDeliveryConcurrency = 64;
inline constexpr const char* kDefaultStateDb = "/var/lib/acmewright/acmewright.db";
inline constexpr const char* kDefaultSecretKeyFile = "/etc/acmewright/secret.key";
inline constexpr const char* kDefaultPostHook = "systemctl reload nginx";
inline constexpr const char* kDefaultPostHookOn = "success";
inline constexpr const char* kDefaultRenewWindow = "days";
inline constexpr const char* kDefaultSystemdDir = "/etc/systemd/system";

// The longest configuration or import file that is read: no real one comes near it.
inline constexpr size_t kMaxConfigBytes = size_t{16} << 20;

// Reads and decodes the JSON file at `path` (a regular file of at most
// `kMaxConfigBytes`, opened without blocking), nothing more.
[[nodiscard]] Result<ConfigFile> loadConfigFile(const std::string& path);
// The settings of `file`: each empty one filled from the environment or the
// built-in default, with its source recorded, each duration cut to its cap
// (`kMaxSettingSeconds`, `kMaxRenewDays`); fails on a negative count or an
// unknown post_hook_on or renew_window (which it writes in lower case).
[[nodiscard]] Result<AppConfig> resolveSettings(const ConfigFile& file);
// `loadConfigFile` then `resolveSettings` ("config defaults: ..." on a resolution failure).
[[nodiscard]] Result<AppConfig> loadConfigWithDefaults(const std::string& path);
// The jobs of the import file at `path`, read as `loadConfigFile` reads it
// (its settings must decode, and are then left alone).
[[nodiscard]] Result<ImportFile> loadImportFile(const std::string& path);

}  // namespace aw
