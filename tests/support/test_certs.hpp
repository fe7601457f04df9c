/*
 * Builds X.509 certificates, private keys and PEM or DER text in memory, so a test can state just
 * the properties it cares about. A CertSpec goes into makeCertificatePem, which fills an OpenSSL
 * certificate field by field, signs it last and returns it as PEM; derOf and the two-argument
 * pemOf convert between encodings. Keys come from one cache shared by certificates and makeKeyPem,
 * so a key and a certificate of the same kind belong together. OpenSSL failures that are checked
 * surface as std::runtime_error.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace awtest {

// Certificates made in the test with OpenSSL, for the inventory tests.

enum class KeyKind { Rsa, P256, P384, Ed25519 };

// One attribute of a distinguished name: a short name ("CN") or a dotted type, and its value.
using NameAttribute = std::pair<std::string, std::string>;

// The defaults give a P-256 certificate whose issuer equals its subject, valid for 100000000
// seconds, about 1157 days. Setting `issuer` changes just the name: the signature is still made
// with the certificate's own key.
struct CertSpec {
  KeyKind key = KeyKind::P256;
  std::string digest = "SHA256";  // ignored for Ed25519
  // With a key that is not RSA, setting the padding fails and makeCertificatePem throws.
  bool pss = false;               // RSASSA-PSS (RSA keys only), salt as long as the digest
  std::vector<NameAttribute> subject{{"CN", "example.org"}};
  std::vector<NameAttribute> issuer;  // the subject when empty
  std::vector<std::string> dnsNames;  // subjectAltName DNS entries, none when empty
  int64_t notBefore = 1700000000;     // seconds since 1970
  int64_t notAfter = 1800000000;
  std::string serial = "1";    // decimal
  // Taken as raw bytes, not as hex text: "ab" becomes the two bytes 0x61 0x62.
  std::string authorityKeyId;  // the key identifier of an authority key identifier extension; none when empty
};

namespace detail {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct NameFree {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
// Frees the list together with the names in it, and the strings those names own.
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* g) const { GENERAL_NAMES_free(g); }
};

// Callers compare with the exact success value of each OpenSSL function, since some report failure
// with a negative number, which would pass as true.
inline void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("openssl: ") + what);
}

// The caller owns the result, which is null when generation fails.
inline EVP_PKEY* newKey(KeyKind kind) {
  switch (kind) {
    // The size goes through a variadic parameter that OpenSSL reads as size_t, so a plain int
    // would be the wrong type there.
    case KeyKind::Rsa: return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    case KeyKind::P256: return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    case KeyKind::P384: return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    case KeyKind::Ed25519: return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  }
  return nullptr;
}

// One key per kind for the whole test program: RSA keys take long to make.
inline EVP_PKEY* sharedKey(KeyKind kind) {
  // The map keeps ownership until the program ends, so callers must not free the pointer they get.
  // A failed generation leaves an empty entry, and the next call tries again.
  static std::map<KeyKind, std::unique_ptr<EVP_PKEY, PkeyFree>> keys;
  auto& k = keys[kind];
  if (!k) k.reset(newKey(kind));
  check(k != nullptr, "key generation");
  return k.get();
}

// Each attribute is appended (-1) as a separate relative name (0), so the order of `attrs` is the
// order in the certificate and repeated types are kept.
inline std::unique_ptr<X509_NAME, NameFree> makeName(const std::vector<NameAttribute>& attrs) {
  std::unique_ptr<X509_NAME, NameFree> name(X509_NAME_new());
  for (const auto& [type, value] : attrs)
    check(X509_NAME_add_entry_by_txt(name.get(), type.c_str(), MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), -1, 0) == 1,
          "name entry");
  return name;
}

inline std::string pemOf(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM write");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed on
  // return.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace detail

// The certificate of `spec` in PEM form, signed with the shared key of its kind.
inline std::string makeCertificatePem(const CertSpec& spec) {
  using namespace detail;
  EVP_PKEY* key = sharedKey(spec.key);
  std::unique_ptr<X509, X509Free> cert(X509_new());
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  std::unique_ptr<BIGNUM, BnFree> bn;
  BIGNUM* raw = nullptr;
  // With `raw` null, BN_dec2bn allocates the number; `bn` then takes it over. The result is the
  // count of characters parsed, hence the test for more than 0.
  check(BN_dec2bn(&raw, spec.serial.c_str()) > 0, "serial");
  bn.reset(raw);
  check(BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
  check(ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(spec.notBefore)) != nullptr, "notBefore");
  check(ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(spec.notAfter)) != nullptr, "notAfter");
  auto subject = makeName(spec.subject);
  auto issuer = makeName(spec.issuer.empty() ? spec.subject : spec.issuer);
  check(X509_set_subject_name(cert.get(), subject.get()) == 1, "subject");
  check(X509_set_issuer_name(cert.get(), issuer.get()) == 1, "issuer");
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  if (!spec.dnsNames.empty()) {
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(sk_GENERAL_NAME_new_null());
    for (const auto& dns : spec.dnsNames) {
      ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
      check(ASN1_STRING_set(ia5, dns.data(), static_cast<int>(dns.size())) == 1, "dns name");
      GENERAL_NAME* gn = GENERAL_NAME_new();
      // Ownership moves up here: `gn` takes `ia5`, and the list takes `gn`, so freeing `names`
      // releases them all.
      GENERAL_NAME_set0_value(gn, GEN_DNS, ia5);
      sk_GENERAL_NAME_push(names.get(), gn);
    }
    // The extension is stored in encoded form and marked not critical (0); `names` stays ours to
    // free.
    check(X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1, "SAN");
  }
  if (!spec.authorityKeyId.empty()) {
    AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
    akid->keyid = ASN1_OCTET_STRING_new();
    check(ASN1_OCTET_STRING_set(akid->keyid, reinterpret_cast<const unsigned char*>(spec.authorityKeyId.data()),
                                static_cast<int>(spec.authorityKeyId.size())) == 1,
          "authority key identifier");
    // The result is kept so that `akid`, with the key identifier it owns, is freed before a failed
    // check can throw.
    const int added = X509_add1_ext_i2d(cert.get(), NID_authority_key_identifier, akid, 0, X509V3_ADD_DEFAULT);
    AUTHORITY_KEYID_free(akid);
    check(added == 1, "authority key identifier");
  }
  // Ed25519 hashes internally, and OpenSSL refuses to start signing with it if a digest is named.
  const EVP_MD* md = spec.key == KeyKind::Ed25519 ? nullptr : EVP_get_digestbyname(spec.digest.c_str());
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Belongs to `ctx` and is freed with it.
  EVP_PKEY_CTX* pctx = nullptr;
  check(EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key) == 1, "sign init");
  // These settings need the initialised context and must precede signing, because X509_sign_ctx
  // also writes them into the certificate's signature algorithm.
  if (spec.pss) {
    check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1, "PSS padding");
    check(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1, "PSS salt");
    check(EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) == 1, "PSS mgf1");
  }
  // Must come after every field and extension is set, as the signature covers them. Success
  // returns the signature's length, not 1.
  check(X509_sign_ctx(cert.get(), ctx.get()) > 0, "sign");
  return pemOf(cert.get());
}

// The DER bytes of the first block of `pem`.
inline std::string derOf(const std::string& pem) {
  using namespace detail;
  // The BIO reads straight from `pem` without copying it.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  // Accepts a block of any type and skips text before it. The three buffers are allocated by
  // OpenSSL and released below once the bytes are copied.
  check(PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1, "PEM read");
  std::string der(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return der;
}

// `der` as a PEM block of `type`.
inline std::string pemOf(const std::string& type, const std::string& der) {
  using namespace detail;
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio(bio.get(), type.c_str(), "", reinterpret_cast<const unsigned char*>(der.data()),
                      static_cast<long>(der.size())) > 0,
        "PEM write");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// A private key of `kind` in PEM form (PKCS #8).
inline std::string makeKeyPem(KeyKind kind) {
  using namespace detail;
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // The null cipher leaves the key unencrypted. Repeated calls for one kind return the same key,
  // the one that signs certificates of that kind.
  check(PEM_write_bio_PrivateKey(bio.get(), sharedKey(kind), nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// The start of the certificates of `certificateForDays`: 2026-01-01T00:00:00Z.
inline constexpr int64_t kCertificateStart = 1767225600;

// A certificate for web.example.org valid for `days` from kCertificateStart, told apart by `serial`.
inline std::string certificateForDays(int64_t days, const std::string& serial = "1") {
  CertSpec spec;
  spec.dnsNames = {"web.example.org"};
  spec.notBefore = kCertificateStart;
  // For 90 days this is 1767225600 + 7776000 = 1775001600; 0 days ends the validity at its start,
  // and a negative count ends it earlier.
  spec.notAfter = kCertificateStart + days * 86400;
  spec.serial = serial;
  return makeCertificatePem(spec);
}

}  // namespace awtest
