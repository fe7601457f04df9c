#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "domain/job.hpp"

namespace aw {

// Global settings of the configuration file.
struct globalConfig {
  std::string LegoBin;
  std::string LegoPath;
  std::string LogFile;
  std::string LockFile;
  std::string PostHook;
  std::string EnvFile;
  std::string StateDB;
  int64_t RenewDays = 0;
  std::optional<int64_t> RenewRetries;  // absent or null means the default
  int64_t RenewRetryBackoffSeconds = 0;
  int64_t RenewRetryPropagationWaitSeconds = 0;
  std::string SystemdDir;
  std::string DefaultEmail;
  std::string SecretKeyFile;
};

// Per-provider credential file names (accepted and defaulted, never opened).
struct credentialConfig {
  struct GodaddyFiles {
    std::string ApiKeyFile;
    std::string ApiSecretFile;
  } Godaddy;
  struct LiquidWebFiles {
    std::string UsernameFile;
    std::string PasswordFile;
  } LiquidWeb;
};

// The whole configuration file; also the shape of the job import file.
struct appConfig {
  globalConfig Global;
  credentialConfig Credentials;
  std::vector<JobConfig> Jobs;
};

// Built-in defaults.
inline constexpr const char* kDefaultConfigPath = "/etc/acmewright/config.json";
inline constexpr const char* kDefaultEnvFile = "/etc/acmewright/acmewright.env";
inline constexpr const char* kFormerEnvFile = "/etc/lego/acmewright.env";

// Reads and decodes the JSON file at `path`, nothing more.
[[nodiscard]] Result<appConfig> loadConfig(const std::string& path);
// Fills empty settings of `cfg` from the environment and the built-in defaults.
[[nodiscard]] Result<void> applyDefaults(appConfig& cfg);
// `loadConfig` then `applyDefaults` ("config defaults: ..." on a defaults failure).
[[nodiscard]] Result<appConfig> loadConfigWithDefaults(const std::string& path);
// The configuration with defaults and its jobs replaced by the stored jobs.
[[nodiscard]] Result<appConfig> loadConfigWithJobs(const std::string& path);

}  // namespace aw
