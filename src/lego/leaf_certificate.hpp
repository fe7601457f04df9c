#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace aw {

// What a run compares and reports of a job's certificate: its leaf (the
// first PEM block of the .crt file, which lego writes before the issuer's).
struct LeafCertificate {
  std::string sha256;     // 64 lower-case hex digits of the leaf's DER
  int64_t notBefore = 0;  // seconds since 1970; both 0 when `error` is set
  int64_t notAfter = 0;
  std::string error;  // why the validity could not be read ("x509: ...")

  // The validity period, from not-before to not-after; zero when unknown.
  [[nodiscard]] std::chrono::seconds lifetime() const { return std::chrono::seconds(notAfter - notBefore); }
};

// The leaf of the certificate file at `path`; nullopt when there is no such
// file. Fails when the file cannot be read or holds no PEM block; a block
// that is no certificate gives its hash with `error` set.
[[nodiscard]] Result<std::optional<LeafCertificate>> readLeafCertificate(const std::string& path);

// Why the certificate file at `path` leaves lego nothing to renew from, as the
// run log words it: "empty" when it holds nothing but blanks, "no_certificate"
// when it opens a PEM block but no certificate can be read from it (what a
// write cut short by a full disk leaves); empty when it holds one, holds no
// PEM armour at all, is absent or cannot be read (lego reports those itself).
[[nodiscard]] std::string unrenewableCertificateReason(const std::string& path);

// Whether there is no certificate file at `path` or it holds nothing but
// blanks: what a lego that ended well but wrote nothing leaves. A file that
// cannot be read is not counted as empty.
[[nodiscard]] bool certificateFileIsEmpty(const std::string& path);

// The leaf of `pemText` (see `readLeafCertificate`); fails when it holds no PEM block.
[[nodiscard]] Result<LeafCertificate> leafCertificateOf(std::string_view pemText);

}  // namespace aw
