#pragma once

#include <cstdint>
#include <optional>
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

// The directory of the registration that `acmeAccountExists` finds (the one
// holding account.json); none when it finds none, an error when it fails.
[[nodiscard]] Result<std::optional<std::string>> findAcmeAccount(const std::string& legoPath,
                                                                 const std::string& serverDir,
                                                                 const std::string& email);

// Whether the registration in `accountDir`, named `accountId`, has its key
// only where lego 4 keeps it (keys/<id>.key), which lego 5 does not read:
// `lego migrate` moves it. A registration without any key is not one.
[[nodiscard]] bool accountKeyOnlyInLego4Layout(const std::string& accountDir, const std::string& accountId);

// Removes the registration directories of `email` (any letter case) below
// `legoPath`; returns how many. An address that is not a plain address
// (`validateEmail`) is refused before anything is looked at.
[[nodiscard]] Result<int64_t> deleteAcmeAccount(const std::string& legoPath, const std::string& email);

}  // namespace aw
