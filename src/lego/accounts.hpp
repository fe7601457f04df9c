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

// Whether `email` (trimmed, any letter case) has a registration with the ACME
// server whose accounts directory is `serverDir` (see `legoAccountsServerDir`):
// accounts/`serverDir`/<email>/account.json below `legoPath`. False for a blank
// address or path and when there is no such directory; a directory that
// cannot be read is an error, not "no account".
[[nodiscard]] Result<bool> acmeAccountExists(const std::string& legoPath, const std::string& serverDir,
                                             const std::string& email);

// Removes the registration directories of `email` (any letter case) below
// `legoPath`; returns how many. An address that is not a plain address
// (`validateEmail`) is refused before anything is looked at.
[[nodiscard]] Result<int64_t> deleteAcmeAccount(const std::string& legoPath, const std::string& email);

}  // namespace aw
