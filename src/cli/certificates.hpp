#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "lego/inventory.hpp"

namespace aw {

// Writes `certificates` to `out` as a table with the header
// DOMAIN JOB STATUS EXPIRES DAYS ISSUER FILE, one row each in list order.
void printCertificates(std::ostream& out, const std::vector<CertificateInfo>& certificates);

// The common name of the distinguished name `issuer`, the whole text when it has
// none, "-" when it is empty.
[[nodiscard]] std::string compactIssuer(std::string_view issuer);

// The status word of `info`: missing, not-yet-valid, expired, expires-soon, error or valid.
[[nodiscard]] std::string_view certificateStatus(const CertificateInfo& info);

// Whether `info` is a certificate file that no job has (an orphan).
[[nodiscard]] bool isOrphanCertificate(const CertificateInfo& info);
// The command that removes the orphan `info`: "acmewright certificates delete <name> --yes".
[[nodiscard]] std::string orphanRemoveCommand(const CertificateInfo& info);

// The JSON form of `inventory`: lego_path and the list of certificates.
[[nodiscard]] ojson certificateInventoryJson(const CertificateInventory& inventory);

}  // namespace aw
