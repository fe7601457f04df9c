#pragma once

#include <ostream>
#include <vector>

#include "base/json.hpp"
#include "lego/accounts.hpp"

namespace aw {

// Writes `accounts` to `out` as a table with the header EMAIL AUTHORITY UPDATED PATH.
void printAcmeAccounts(std::ostream& out, const std::vector<AcmeAccount>& accounts);

// The JSON form of `account`: email, authority, path, updated_at.
[[nodiscard]] ojson acmeAccountJson(const AcmeAccount& account);
// The JSON array of `acmeAccountJson` of each of `accounts`.
[[nodiscard]] ojson acmeAccountsJson(const std::vector<AcmeAccount>& accounts);

}  // namespace aw
