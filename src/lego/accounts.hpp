#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace aw {

// One local ACME account registration that lego keeps under <lego path>/accounts.
struct AcmeAccount {
  std::string email;      // name of the directory holding "account.json"
  std::string authority;  // name of the directory above (one per ACME server)
  std::string path;       // the directory holding "account.json"
  std::string updatedAt;  // modification time of "account.json", 2026-01-02T03:04:05Z

  bool operator==(const AcmeAccount&) const = default;
};

// Every registration below `legoPath`/accounts, ordered by e-mail, then authority;
// empty when there is no accounts directory.
[[nodiscard]] Result<std::vector<AcmeAccount>> listAcmeAccounts(const std::string& legoPath);

// Whether a registration for `email` (any letter case) exists below `legoPath`; every problem counts as none.
[[nodiscard]] bool acmeAccountExists(const std::string& legoPath, const std::string& email);

// Removes the registration directories of `email` (any letter case) below `legoPath`; returns how many.
[[nodiscard]] Result<int64_t> deleteAcmeAccount(const std::string& legoPath, const std::string& email);

}  // namespace aw
