#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "domain/job.hpp"

namespace aw {

// Global settings of the configuration file.
struct GlobalConfig {
  std::string legoBin;
  std::string legoPath;
  std::string logFile;
  std::string lockFile;
  std::string postHook;
  std::string envFile;
  std::string stateDb;
  int64_t renewDays = 0;
  std::optional<int64_t> renewRetries;  // absent or null means the default
  int64_t renewRetryBackoffSeconds = 0;
  int64_t renewRetryPropagationWaitSeconds = 0;
  std::string systemdDir;
  std::string defaultEmail;
  std::string secretKeyFile;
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

// The whole configuration file; also the shape of the job import file.
struct AppConfig {
  GlobalConfig global;
  CredentialConfig credentials;
  std::vector<JobConfig> jobs;
};

// Built-in defaults.
inline constexpr const char* kDefaultConfigPath = "/etc/acmewright/config.json";
inline constexpr const char* kDefaultEnvFile = "/etc/acmewright/acmewright.env";
inline constexpr const char* kFormerEnvFile = "/etc/lego/acmewright.env";
inline constexpr const char* kDefaultLegoBin = "/usr/libexec/acmewright/lego";
inline constexpr const char* kDefaultLegoPath = "/var/lib/acmewright/lego";
inline constexpr const char* kDefaultLogFile = "/var/log/acmewright.log";
inline constexpr const char* kDefaultLockFile = "/run/acmewright/acmewright.lock";
inline constexpr const char* kDefaultStateDb = "/var/lib/acmewright/acmewright.db";
inline constexpr const char* kDefaultSecretKeyFile = "/etc/acmewright/secret.key";

// The longest configuration or import file that is read: no real one comes near it.
inline constexpr size_t kMaxConfigBytes = size_t{16} << 20;

// Reads and decodes the JSON file at `path` (a regular file of at most
// `kMaxConfigBytes`, opened without blocking), nothing more.
[[nodiscard]] Result<AppConfig> loadConfig(const std::string& path);
// Fills empty settings of `cfg` from the environment and the built-in defaults.
[[nodiscard]] Result<void> applyDefaults(AppConfig& cfg);
// `loadConfig` then `applyDefaults` ("config defaults: ..." on a defaults failure).
[[nodiscard]] Result<AppConfig> loadConfigWithDefaults(const std::string& path);

}  // namespace aw
