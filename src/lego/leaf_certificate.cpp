/*
 * Reduces a certificate file to the hash, validity and names of its first PEM block, or to a
 * coarse kind that tells whether a renewal has anything to start from. Both file readers apply the
 * same size limit and hand the text to one parser, which keeps a missing block (a failure) apart
 * from an unreadable one (a result with its error set).
 */
#include "lego/leaf_certificate.hpp"

#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "lego/certificate_fields.hpp"
#include "lego/inventory.hpp"

namespace aw {

Result<LeafCertificate> leafCertificateOf(std::string_view pemText) {
  auto der = firstPemBlock(pemText);
  if (!der) return fail("certificate PEM block not found");
  LeafCertificate leaf;
  leaf.sha256 = sha256Hex(*der);
  initCertificateParsing();
  if (auto fields = parseCertificateDer(*der); fields) {
    leaf.notBefore = fields->notBefore;
    leaf.notAfter = fields->notAfter;
    leaf.names = std::move(fields->identityNames);
  } else {
    leaf.error = fields.error().text();
  }
  return leaf;
}

Result<std::optional<LeafCertificate>> readLeafCertificate(const std::string& path) {
  auto text = readRegularFile(path, kMaxCertificateFileBytes);
  if (!text) {
    // A missing file is a success without a value, so callers can tell it from a failed read.
    if (text.error().is(ErrNotExist)) return std::optional<LeafCertificate>{};
    return fail(std::move(text).error());
  }
  auto leaf = leafCertificateOf(*text);
  if (!leaf) return failWrap(std::move(leaf).error(), "certificate {}", escapeControl(path));
  return std::optional<LeafCertificate>(std::move(*leaf));
}

CertificateFileKind inspectCertificateFile(const std::string& path) {
  auto text = readRegularFile(path, kMaxCertificateFileBytes);
  if (!text) return text.error().is(ErrNotExist) ? CertificateFileKind::Missing : CertificateFileKind::Other;
  if (trimView(*text).empty()) return CertificateFileKind::Empty;
  // Text without armour must leave here: the parser below would fail on it too, and it would count
  // as NoCertificate.
  if (text->find("-----BEGIN ") == std::string::npos) return CertificateFileKind::Other;
  auto leaf = leafCertificateOf(*text);
  // A block with no usable end fails outright; a complete block with bad contents parses to a leaf
  // with an error.
  if (!leaf || !leaf->error.empty()) return CertificateFileKind::NoCertificate;
  return CertificateFileKind::Other;
}

std::string_view unrenewableReason(CertificateFileKind kind) {
  switch (kind) {
    case CertificateFileKind::Empty: return "empty";
    case CertificateFileKind::NoCertificate: return "no_certificate";
    case CertificateFileKind::Missing:
    case CertificateFileKind::Other: return "";
  }
  return "";
}

}  // namespace aw
