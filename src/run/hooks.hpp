#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/job.hpp"
#include "lego/leaf_certificate.hpp"
#include "run/runner.hpp"
#include "sys/env.hpp"

namespace aw {

// What a hook is told about its job, through ACMEWRIGHT_* variables.
struct HookContext {
  std::string job;                             // ACMEWRIGHT_JOB
  std::vector<std::string> domains;            // ACMEWRIGHT_DOMAINS, space-separated
  std::string outcome;                         // ACMEWRIGHT_OUTCOME; empty before lego
  std::string certFile;                        // ACMEWRIGHT_CERT_FILE
  std::string keyFile;                         // ACMEWRIGHT_KEY_FILE
  std::string issuerFile;                      // ACMEWRIGHT_ISSUER_FILE
  std::string fullchainFile;                   // ACMEWRIGHT_FULLCHAIN_FILE
  std::optional<LeafCertificate> certificate;  // ACMEWRIGHT_SHA256 and ACMEWRIGHT_NOT_AFTER; empty without one
};

// The variables of `context`, in a fixed order, each always set (empty when unknown).
[[nodiscard]] EnvVars hookEnvironment(const HookContext& context);

// The variables a hook never sees: every provider credential of the
// catalogue, wherever the run found it (environment file or environment).
[[nodiscard]] std::vector<std::string> hookHiddenVariables();

// The post hook of `job`: its own, else the post_hook setting `global`; empty (blank) for none.
[[nodiscard]] std::string effectivePostHook(const JobConfig& job, const std::string& global);

// Runs `command` through /bin/sh -c with the environment of `context` and
// none of `hookHiddenVariables`, its output tagged with `prefix` and
// " hook=" `kind` into the run log, for at most post_hook_timeout_seconds.
[[nodiscard]] Result<void> runHook(Runner& r, std::string_view kind, const std::string& command,
                                   const HookContext& context, const std::string& prefix);

}  // namespace aw
