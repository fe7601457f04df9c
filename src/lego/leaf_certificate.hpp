#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace aw {

// What a run compares and reports of a job's certificate: its leaf (the
// first PEM block of the .crt file, which lego writes before the issuer's).
struct LeafCertificate {
  std::string sha256;     // 64 lower-case hex digits of the leaf's DER
  int64_t notBefore = 0;  // seconds since 1970; both 0 when `error` is set
  int64_t notAfter = 0;
  std::string error;               // why the validity could not be read ("x509: ...")
  std::vector<std::string> names;  // the names it is for (`CertificateFields::identityNames`); empty with `error`

  // The validity period, from not-before to not-after; zero when unknown.
  [[nodiscard]] std::chrono::seconds lifetime() const { return std::chrono::seconds(notAfter - notBefore); }
};

// The leaf of the certificate file at `path`; nullopt when there is no such
// file. Fails when the file cannot be read or holds no PEM block; a block
// that is no certificate gives its hash with `error` set.
[[nodiscard]] Result<std::optional<LeafCertificate>> readLeafCertificate(const std::string& path);

// What a certificate file holds, as far as a run decides by it.
enum class CertificateFileKind {
  Missing,        // there is no file
  Empty,          // nothing but blanks
  NoCertificate,  // a PEM block opens, but no certificate can be read (a write cut short by a full disk)
  Other,          // a certificate, text without PEM armour, or a file that cannot be read (lego reports those)
};

// What the certificate file at `path` holds, read once.
[[nodiscard]] CertificateFileKind inspectCertificateFile(const std::string& path);

// Why a file of `kind` leaves lego nothing to renew from, as the run log words
// it: "empty" or "no_certificate"; empty for every other kind.
[[nodiscard]] std::string_view unrenewableReason(CertificateFileKind kind);

// The leaf of `pemText` (see `readLeafCertificate`); fails when it holds no PEM block.
[[nodiscard]] Result<LeafCertificate> leafCertificateOf(std::string_view pemText);

}  // namespace aw
