/*
 * Derives a certificate's renewal information ID from its PEM text. The first PEM block is parsed
 * with OpenSSL, the authority key identifier and the serial number's content bytes are taken from
 * it, and both are encoded and joined. A missing or unreadable part gives an error, not a partial
 * ID.
 */
#include "lego/renewal_info_id.hpp"

#include <memory>

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "lego/certificate_fields.hpp"

namespace aw {

namespace {

// Goes through uint8_t because char may be signed: 0x80 would otherwise widen to 0xFFFFFF80 and
// spoil the bits of its neighbours.
uint32_t byteAt(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

// Three bytes become four characters; a rest of one byte gives two and a rest of two gives three,
// without padding. So 20 bytes give 24 + 3 = 27 characters.
std::string base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (byteAt(bytes, i) << 16) | (byteAt(bytes, i + 1) << 8) | byteAt(bytes, i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (bytes.size() - i == 1) {
    uint32_t v = byteAt(bytes, i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    uint32_t v = (byteAt(bytes, i) << 16) | (byteAt(bytes, i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

}  // namespace

std::string renewalInfoIdOf(std::string_view keyIdentifier, std::string_view serialDer) {
  return base64Url(keyIdentifier) + "." + base64Url(serialDer);
}

Result<std::string> renewalInfoCertificateId(std::string_view pemText) {
  auto der = firstPemBlock(pemText);
  if (!der) return fail("certificate PEM block not found");
  initCertificateParsing();
  // d2i_X509 advances the pointer it is given, so it gets a separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  if (!cert) return fail("x509: the certificate cannot be read");
  // The key identifier and the serial belong to `cert` and stay valid only as long as it does.
  const ASN1_OCTET_STRING* keyId = X509_get0_authority_key_id(cert.get());
  if (!keyId || ASN1_STRING_length(keyId) <= 0) return fail("the certificate has no authority key identifier");
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
  if (!serial) return fail("the certificate has no serial number");
  // The serial's DER encoding without its tag and length: the bytes of the
  // two's-complement number, with a leading zero when its top bit is set.
  unsigned char* encoded = nullptr;
  // With a null `encoded`, OpenSSL allocates the buffer, which must be released with OPENSSL_free
  // on both paths.
  int n = i2d_ASN1_INTEGER(serial, &encoded);
  if (n <= 2 || !encoded) {
    OPENSSL_free(encoded);
    return fail("the certificate's serial number cannot be encoded");
  }
  std::string serialDer(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
  OPENSSL_free(encoded);
  size_t header = 2;
  // A length byte with its top bit set gives the number of length bytes that follow. 02 03 00 87
  // 65 has a header of 2 and leaves 00 87 65; a length byte of 0x81 makes the header 3.
  if (const auto length = static_cast<uint8_t>(serialDer[1]); (length & 0x80U) != 0) header += length & 0x7fU;
  if (header >= serialDer.size()) return fail("the certificate's serial number cannot be encoded");
  std::string_view key(reinterpret_cast<const char*>(ASN1_STRING_get0_data(keyId)),
                       static_cast<size_t>(ASN1_STRING_length(keyId)));
  return renewalInfoIdOf(key, std::string_view(serialDer).substr(header));
}

}  // namespace aw
