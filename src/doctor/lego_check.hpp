#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/provider.hpp"
#include "lego/lego.hpp"
#include "lego/lego_family.hpp"
#include "lego/lego_probe.hpp"

namespace aw {

// One DNS provider of the enabled jobs and whether the configured lego has it.
struct LegoProviderCheck {
  Provider provider = Provider::Godaddy;
  LegoProviderState state = LegoProviderState::Unknown;
  std::string detail;             // LegoProviderState::Unknown: why
  std::vector<std::string> jobs;  // the enabled jobs that use it, in job order
};

// The configured lego as `doctor` reports it.
struct LegoCheck {
  bool found = false;                            // lego_bin names a program
  std::string legoBin;                           // the lego_bin looked for
  std::string version;                           // first line of --version, escaped; empty when unknown
  std::string versionError;                      // why the version is unknown
  std::optional<LegoRetryOptions> retryOptions;  // nullopt when no answer told the family
  std::string retryOptionsError;                 // why not
  LegoFamilyDetection family;                    // what runs take lego for (found only)
  std::string legoPath;                          // the lego_path looked at
  std::optional<int64_t> lego4Accounts;          // lego 5: registrations whose key only lego 4 reads
  std::string accountsError;                     // lego 5: why they could not be counted
  std::vector<LegoProviderCheck> providers;      // the DNS providers of `dnsJobs`, in order of first use
};

// Checks the lego of `legoBin` when `found`: its version and family, for
// lego 5 the registrations under `legoPath` still in lego 4's layout, and
// whether it has the provider of each of `dnsJobs` (provider, job name).
[[nodiscard]] LegoCheck checkLego(const std::string& legoBin, bool found, const std::string& legoPath,
                                  const std::vector<std::pair<Provider, std::string>>& dnsJobs);

// The problems of `check`, one short line each, for warnings.
[[nodiscard]] std::vector<std::string> legoProblems(const LegoCheck& check);

}  // namespace aw
