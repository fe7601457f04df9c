#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace aw {

// What the certificate inventory shows of one X.509 certificate.
struct CertificateFields {
  std::vector<std::string> names;  // DNS subject-alternative names in order, then the subject's common name
  // The names the certificate is for: its DNS subject-alternative names, or
  // the common name when it has none.
  std::vector<std::string> identityNames;
  std::string issuer;  // distinguished name, CN=...,O=...,C=...
  std::string subject;
  std::string serialNumber;  // decimal; "<nil>" when it cannot be read
  int64_t notBefore = 0;     // seconds since 1970
  int64_t notAfter = 0;
  std::string notBeforeText;  // 2026-01-02T03:04:05Z
  std::string notAfterText;
  std::string signatureAlgorithm;  // SHA256-RSA, ECDSA-SHA384, Ed25519, ...; else the number
  std::string publicKeyAlgorithm;  // RSA, DSA, ECDSA, Ed25519; else the number
};

// The decoded bytes of the first PEM block of `text`, whatever its type, or
// nullopt when there is none.
[[nodiscard]] std::optional<std::string> firstPemBlock(std::string_view text);

// The fields of the DER-encoded certificate `der`; "x509: <reason>" when it is not one.
[[nodiscard]] Result<CertificateFields> parseCertificateDer(std::string_view der);

// Prepares the X.509 library for parsing certificates only: it reads no
// configuration file. Call before the first parse; later calls do nothing.
void initCertificateParsing();

}  // namespace aw
