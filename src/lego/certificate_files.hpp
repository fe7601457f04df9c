#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace aw {

// The endings of the files lego keeps for one certificate name below
// certificates/: the certificate, its key, the issuer's chain, lego's
// resource file and the bundles it writes on request.
[[nodiscard]] std::span<const std::string_view> legoCertificateFileEndings();

// Whether `certName` may name a certificate's files as a command's argument:
// letters, digits, ".", "_", "-" and "@" only, not first "-", not "." or "..".
[[nodiscard]] bool isPlainCertificateName(std::string_view certName);

// Removes the files of certificate `certName` (each ending of
// `legoCertificateFileEndings`) from `legoPath`/certificates and returns the
// paths removed, in that order; a file that is not there is skipped. Fails
// at the first file that cannot be removed, the ones before it removed.
[[nodiscard]] Result<std::vector<std::string>> removeLegoCertificateFiles(const std::string& legoPath,
                                                                          const std::string& certName);

}  // namespace aw
