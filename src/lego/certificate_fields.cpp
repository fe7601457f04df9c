#include "lego/certificate_fields.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/strings.hpp"

namespace aw {

namespace {

// The parts of a certificate the listing reads, decoded with OpenSSL's own
// X.509 types. d2i_X509 would also turn the public key into a key object,
// which OpenSSL 3.0 does through its provider decoders at about a million
// instructions per certificate, five times all the rest of the listing
// (only the key's algorithm is shown), and X509_NAME would build two encodings
// of every name that are never used.
struct PublicKeyInfoAsn1 {
  X509_ALGOR* algorithm;
  ASN1_BIT_STRING* key;
};
struct TbsCertificateAsn1 {
  ASN1_INTEGER* version;
  ASN1_INTEGER* serialNumber;
  X509_ALGOR* signature;
  OPENSSL_STACK* issuer;  // of relative names, each a stack of X509_NAME_ENTRY
  X509_VAL* validity;
  OPENSSL_STACK* subject;
  PublicKeyInfoAsn1* publicKey;
  ASN1_BIT_STRING* issuerUid;
  ASN1_BIT_STRING* subjectUid;
  STACK_OF(X509_EXTENSION) * extensions;
};
struct CertificateAsn1 {
  TbsCertificateAsn1* tbs;
  X509_ALGOR* signatureAlgorithm;
  ASN1_BIT_STRING* signature;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
ASN1_ITEM_TEMPLATE(RelativeNameAsn1) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_OF, 0, RelativeNameAsn1, X509_NAME_ENTRY)
    ASN1_ITEM_TEMPLATE_END(RelativeNameAsn1)

        ASN1_ITEM_TEMPLATE(NameAsn1) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, NameAsn1, RelativeNameAsn1)
            ASN1_ITEM_TEMPLATE_END(NameAsn1)

                ASN1_SEQUENCE(PublicKeyInfoAsn1) =
                    {
                        ASN1_SIMPLE(PublicKeyInfoAsn1, algorithm, X509_ALGOR),
                        ASN1_SIMPLE(PublicKeyInfoAsn1, key, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(PublicKeyInfoAsn1)

                        ASN1_SEQUENCE(TbsCertificateAsn1) =
                            {
                                ASN1_EXP_OPT(TbsCertificateAsn1, version, ASN1_INTEGER, 0),
                                ASN1_SIMPLE(TbsCertificateAsn1, serialNumber, ASN1_INTEGER),
                                ASN1_SIMPLE(TbsCertificateAsn1, signature, X509_ALGOR),
                                ASN1_SIMPLE(TbsCertificateAsn1, issuer, NameAsn1),
                                ASN1_SIMPLE(TbsCertificateAsn1, validity, X509_VAL),
                                ASN1_SIMPLE(TbsCertificateAsn1, subject, NameAsn1),
                                ASN1_SIMPLE(TbsCertificateAsn1, publicKey, PublicKeyInfoAsn1),
                                ASN1_IMP_OPT(TbsCertificateAsn1, issuerUid, ASN1_BIT_STRING, 1),
                                ASN1_IMP_OPT(TbsCertificateAsn1, subjectUid, ASN1_BIT_STRING, 2),
                                ASN1_EXP_SEQUENCE_OF_OPT(TbsCertificateAsn1, extensions, X509_EXTENSION, 3),
} ASN1_SEQUENCE_END(TbsCertificateAsn1)

                                ASN1_SEQUENCE(CertificateAsn1) =
                                    {
                                        ASN1_SIMPLE(CertificateAsn1, tbs, TbsCertificateAsn1),
                                        ASN1_SIMPLE(CertificateAsn1, signatureAlgorithm, X509_ALGOR),
                                        ASN1_SIMPLE(CertificateAsn1, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(CertificateAsn1)
#pragma GCC diagnostic pop

                                        struct CertificateFree {
  void operator()(CertificateAsn1* c) const {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(c), ASN1_ITEM_rptr(CertificateAsn1));
  }
};
struct OpensslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* g) const { GENERAL_NAMES_free(g); }
};
struct BignumFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct PssParamsFree {
  void operator()(RSA_PSS_PARAMS* p) const { RSA_PSS_PARAMS_free(p); }
};
struct AlgorFree {
  void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
};

template <class T>
using OpensslPtr = std::unique_ptr<T, OpensslFree>;

// Empties OpenSSL's error queue when it goes out of scope, so that one
// certificate's failure never shows up in another's entry.
struct ErrorQueueCleaner {
  ErrorQueueCleaner() = default;
  ErrorQueueCleaner(const ErrorQueueCleaner&) = delete;
  ErrorQueueCleaner& operator=(const ErrorQueueCleaner&) = delete;
  ~ErrorQueueCleaner() {
    if (ERR_peek_error() != 0) ERR_clear_error();
  }
};

// The reason of the earliest error OpenSSL queued, or `fallback`.
std::string openSslReason(std::string_view fallback) {
  unsigned long code = ERR_peek_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? std::string(reason) : std::string(fallback);
}

// `line` without the blanks, tabs and carriage return at its end.
std::string_view trimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The line of `text` that starts at `at`, without its line feed.
std::string_view lineAt(std::string_view text, size_t at) {
  size_t end = text.find('\n', at);
  return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// Where the next line of `text` after the one starting at `at` begins (the size when none).
size_t nextLine(std::string_view text, size_t at) {
  size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end + 1;
}

// The position of `marker` at the start of a line of `text`, from `from` on.
size_t findAtLineStart(std::string_view text, std::string_view marker, size_t from) {
  for (size_t at = text.find(marker, from); at != std::string_view::npos; at = text.find(marker, at + 1))
    if (at == 0 || text[at - 1] == '\n') return at;
  return std::string_view::npos;
}

// The bytes of the base64 text `body` (line breaks and blanks anywhere), or
// nullopt when it is not base64.
std::optional<std::string> decodeBase64(std::string_view body) {
  auto isBlank = [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; };
  std::string compact;
  compact.reserve(body.size());
  // Line by line: a line of base64 is copied whole unless it holds a blank.
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find('\n', at);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(at, end - at);
    if (std::none_of(line.begin(), line.end(), isBlank)) {
      compact.append(line);
    } else {
      for (char c : line)
        if (!isBlank(c)) compact += c;
    }
    at = end + 1;
  }
  if (compact.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < compact.size() && compact[compact.size() - 1 - padding] == '=') ++padding;
  if (compact.find('=') < compact.size() - padding) return std::nullopt;
  std::string out(compact.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(compact.data()), static_cast<int>(compact.size()));
  if (n < 0 || static_cast<size_t>(n) != out.size()) return std::nullopt;
  out.resize(out.size() - padding);
  return out;
}

std::string hexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
  }
  return out;
}

// The value escaped for a distinguished name: the characters that have a
// meaning there, a leading blank or "#" and a trailing blank with a backslash,
// control characters (NUL included) as a backslash and two hex digits, so that
// no name can break a line of the listing.
std::string escapeDnValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    auto c = static_cast<unsigned char>(v[i]);
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\{:02X}", c);
      continue;
    }
    bool escape = false;
    switch (c) {
      case '"':
      case '+':
      case ',':
      case ';':
      case '<':
      case '>':
      case '\\': escape = true; break;
      case ' ': escape = i == 0 || i + 1 == v.size(); break;
      case '#': escape = i == 0; break;
      default: break;
    }
    if (escape) out += '\\';
    out += static_cast<char>(c);
  }
  return out;
}

// "#" and the hex of the DER encoding of the value of `entry`: the entry
// re-encoded, less its SEQUENCE header and its attribute type.
std::string hexValue(const X509_NAME_ENTRY* entry) {
  unsigned char* der = nullptr;
  int n = i2d_X509_NAME_ENTRY(entry, &der);
  OpensslPtr<unsigned char> owner(der);
  if (n <= 0 || der == nullptr) return "#";
  const unsigned char* p = der;
  const unsigned char* end = der + n;
  long len = 0;
  int tag = 0;
  int cls = 0;
  if ((ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80) != 0 || tag != V_ASN1_SEQUENCE) return "#";
  if ((ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80) != 0 || tag != V_ASN1_OBJECT || len > end - p) return "#";
  p += len;
  return "#" + hexLower(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
}

bool isUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = decodeUtf8(s, i);
    if (!c) return false;
    i += c->len;
  }
  return true;
}

// The text of a string-typed value in UTF-8, or nullopt when it is not text.
std::optional<std::string> utf8Text(const ASN1_STRING* s) {
  if (s == nullptr) return std::nullopt;
  std::string_view bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<size_t>(ASN1_STRING_length(s)));
  // The string types of nearly every certificate are taken as they are; the
  // rarer ones (BMP, Universal, T61, bytes above 127 in 7-bit types) are converted.
  int type = ASN1_STRING_type(s);
  bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if ((type == V_ASN1_UTF8STRING && (ascii || isUtf8(bytes))) ||
      ((type == V_ASN1_PRINTABLESTRING || type == V_ASN1_IA5STRING) && ascii))
    return std::string(bytes);
  unsigned char* out = nullptr;
  int n = ASN1_STRING_to_UTF8(&out, s);
  OpensslPtr<unsigned char> owner(out);
  if (n < 0 || (n > 0 && out == nullptr)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

struct NameEntry {
  int nid;
  const X509_NAME_ENTRY* entry;
};

// The attributes of a name decoded as `NameAsn1`, in certificate order.
std::vector<NameEntry> nameEntries(const OPENSSL_STACK* name) {
  std::vector<NameEntry> entries;
  for (int i = 0; i < OPENSSL_sk_num(name); ++i) {
    const auto* rdn = static_cast<const OPENSSL_STACK*>(OPENSSL_sk_value(name, i));
    for (int j = 0; j < OPENSSL_sk_num(rdn); ++j) {
      const auto* e = static_cast<const X509_NAME_ENTRY*>(OPENSSL_sk_value(rdn, j));
      entries.push_back({OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)), e});
    }
  }
  return entries;
}

struct NamedAttribute {
  int nid;
  std::string_view label;
};

// The attributes shown by name, in the order they are written.
constexpr NamedAttribute kNamedAttributes[] = {
    {NID_commonName, "CN"},  {NID_organizationalUnitName, "OU"}, {NID_organizationName, "O"},
    {NID_localityName, "L"}, {NID_stateOrProvinceName, "ST"},    {NID_countryName, "C"},
};

bool isNamedAttribute(int nid) {
  return std::any_of(std::begin(kNamedAttributes), std::end(kNamedAttributes),
                     [nid](const NamedAttribute& a) { return a.nid == nid; });
}

std::string dottedOid(const ASN1_OBJECT* obj) {
  char buf[256];
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  if (n <= 0) return "";
  return std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// The attributes `entries` as text: CN, OU, O, L, ST and C in that order
// whatever the order in the certificate, each value escaped; every other
// attribute after them as <dotted type>=#<hex of the DER value>. Pairs are
// separated by commas.
std::string distinguishedName(const std::vector<NameEntry>& entries) {
  std::string out;
  auto add = [&out](std::string_view type, std::string_view value) {
    if (!out.empty()) out += ',';
    out += type;
    out += '=';
    out += value;
  };
  for (const auto& attr : kNamedAttributes) {
    for (const auto& e : entries) {
      if (e.nid != attr.nid) continue;
      auto text = utf8Text(X509_NAME_ENTRY_get_data(e.entry));
      add(attr.label, text ? escapeDnValue(*text) : hexValue(e.entry));
    }
  }
  for (const auto& e : entries)
    if (!isNamedAttribute(e.nid)) add(dottedOid(X509_NAME_ENTRY_get_object(e.entry)), hexValue(e.entry));
  return out;
}

// The DNS subject alternative names of `tbs`, in order.
std::vector<std::string> dnsAltNames(const TbsCertificateAsn1& tbs) {
  std::vector<std::string> names;
  std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> sans(
      static_cast<GENERAL_NAMES*>(X509V3_get_d2i(tbs.extensions, NID_subject_alt_name, nullptr, nullptr)));
  if (sans) {
    for (int i = 0; i < sk_GENERAL_NAME_num(sans.get()); ++i) {
      const GENERAL_NAME* gn = sk_GENERAL_NAME_value(sans.get(), i);
      if (gn->type != GEN_DNS) continue;
      const ASN1_IA5STRING* dns = gn->d.dNSName;
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                         static_cast<size_t>(ASN1_STRING_length(dns)));
    }
  }
  return names;
}

// The DNS names of `tbs`, then the common name among the `subject` attributes
// (the last one when there are several).
std::vector<std::string> certificateNames(const TbsCertificateAsn1& tbs, const std::vector<NameEntry>& subject) {
  std::vector<std::string> names = dnsAltNames(tbs);
  std::optional<std::string> commonName;
  for (const auto& e : subject)
    if (e.nid == NID_commonName)
      if (auto text = utf8Text(X509_NAME_ENTRY_get_data(e.entry))) commonName = std::move(text);
  if (commonName) names.push_back(std::move(*commonName));
  return names;
}

std::string serialText(const ASN1_INTEGER* serial) {
  if (serial == nullptr) return "<nil>";
  std::unique_ptr<BIGNUM, BignumFree> bn(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!bn) return "<nil>";
  OpensslPtr<char> dec(BN_bn2dec(bn.get()));
  if (!dec) return "<nil>";
  return dec.get();
}

// `t` as seconds since 1970 and as text, or false when it is not a valid time.
bool readTime(const ASN1_TIME* t, int64_t& unixSeconds, std::string& text) {
  using namespace std::chrono;
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  year_month_day ymd{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                     day{static_cast<unsigned>(tm.tm_mday)}};
  if (!ymd.ok()) return false;
  sys_seconds at = sys_days(ymd) + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
  unixSeconds = at.time_since_epoch().count();
  // 2026-01-02T03:04:05Z; the year has four digits in both ASN.1 time forms.
  char buf[] = "0000-00-00T00:00:00Z";
  auto put = [&buf](size_t pos, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10)
      buf[pos + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  put(0, tm.tm_year + 1900, 4);
  put(5, tm.tm_mon + 1, 2);
  put(8, tm.tm_mday, 2);
  put(11, tm.tm_hour, 2);
  put(14, tm.tm_min, 2);
  put(17, tm.tm_sec, 2);
  text.assign(buf, sizeof buf - 1);
  return true;
}

// The digest of an RSASSA-PSS signature whose mask function and salt go with it, else 0.
int pssDigest(const X509_ALGOR* alg) {
  const void* pval = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  if (ptype != V_ASN1_SEQUENCE || pval == nullptr) return 0;
  const auto* seq = static_cast<const ASN1_STRING*>(pval);
  const unsigned char* p = ASN1_STRING_get0_data(seq);
  std::unique_ptr<RSA_PSS_PARAMS, PssParamsFree> pss(d2i_RSA_PSS_PARAMS(nullptr, &p, ASN1_STRING_length(seq)));
  if (!pss) return 0;
  int hash = pss->hashAlgorithm ? OBJ_obj2nid(pss->hashAlgorithm->algorithm) : NID_sha1;
  if (pss->maskGenAlgorithm == nullptr || OBJ_obj2nid(pss->maskGenAlgorithm->algorithm) != NID_mgf1) return 0;
  const ASN1_TYPE* mgfParam = pss->maskGenAlgorithm->parameter;
  if (mgfParam == nullptr || mgfParam->type != V_ASN1_SEQUENCE) return 0;
  const unsigned char* q = ASN1_STRING_get0_data(mgfParam->value.sequence);
  std::unique_ptr<X509_ALGOR, AlgorFree> mgfHash(
      d2i_X509_ALGOR(nullptr, &q, ASN1_STRING_length(mgfParam->value.sequence)));
  if (!mgfHash || OBJ_obj2nid(mgfHash->algorithm) != hash) return 0;
  long salt = pss->saltLength ? ASN1_INTEGER_get(pss->saltLength) : 20;
  long trailer = pss->trailerField ? ASN1_INTEGER_get(pss->trailerField) : 1;
  if (trailer != 1) return 0;
  if ((hash == NID_sha256 && salt == 32) || (hash == NID_sha384 && salt == 48) || (hash == NID_sha512 && salt == 64))
    return hash;
  return 0;
}

std::string signatureAlgorithmName(const X509_ALGOR* alg) {
  int nid = OBJ_obj2nid(alg->algorithm);
  switch (nid) {
    case NID_md5WithRSAEncryption: return "MD5-RSA";
    case NID_sha1WithRSAEncryption: return "SHA1-RSA";
    case NID_sha256WithRSAEncryption: return "SHA256-RSA";
    case NID_sha384WithRSAEncryption: return "SHA384-RSA";
    case NID_sha512WithRSAEncryption: return "SHA512-RSA";
    case NID_dsaWithSHA1: return "DSA-SHA1";
    case NID_dsa_with_SHA256: return "DSA-SHA256";
    case NID_ecdsa_with_SHA1: return "ECDSA-SHA1";
    case NID_ecdsa_with_SHA256: return "ECDSA-SHA256";
    case NID_ecdsa_with_SHA384: return "ECDSA-SHA384";
    case NID_ecdsa_with_SHA512: return "ECDSA-SHA512";
    case NID_ED25519: return "Ed25519";
    case NID_rsassaPss:
      switch (pssDigest(alg)) {
        case NID_sha256: return "SHA256-RSAPSS";
        case NID_sha384: return "SHA384-RSAPSS";
        case NID_sha512: return "SHA512-RSAPSS";
        default: break;
      }
      break;
    default: break;
  }
  return std::to_string(nid);
}

std::string publicKeyAlgorithmName(const X509_ALGOR* alg) {
  int nid = OBJ_obj2nid(alg->algorithm);
  switch (nid) {
    case NID_rsaEncryption: return "RSA";
    case NID_dsa: return "DSA";
    case NID_X9_62_id_ecPublicKey: return "ECDSA";
    case NID_ED25519: return "Ed25519";
    default: return std::to_string(nid);
  }
}

}  // namespace

void initCertificateParsing() {
  // Nothing here needs the configuration file or its providers; reading and
  // applying it would be most of the start-up of a short listing.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

std::optional<std::string> firstPemBlock(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  constexpr std::string_view kDashes = "-----";
  // A block that is not well formed is passed over for the next one.
  for (size_t at = findAtLineStart(text, kBegin, 0); at != std::string_view::npos;
       at = findAtLineStart(text, kBegin, at + 1)) {
    std::string_view begin = trimLineEnd(lineAt(text, at));
    if (begin.size() < kBegin.size() + kDashes.size() || !begin.ends_with(kDashes)) continue;
    std::string_view type = begin.substr(kBegin.size(), begin.size() - kBegin.size() - kDashes.size());
    size_t body = nextLine(text, at);
    size_t end = findAtLineStart(text, kEnd, body);
    if (end == std::string_view::npos) return std::nullopt;  // no block can end any more
    std::string_view endLine = trimLineEnd(lineAt(text, end));
    if (endLine.size() != kEnd.size() + type.size() + kDashes.size() ||
        endLine.substr(kEnd.size(), type.size()) != type || !endLine.ends_with(kDashes))
      continue;
    // Header lines ("Proc-Type: ...") end at an empty line.
    if (lineAt(text, body).find(':') != std::string_view::npos) {
      while (body < end && !trimLineEnd(lineAt(text, body)).empty()) body = nextLine(text, body);
      if (body >= end) continue;
      body = nextLine(text, body);
    }
    if (auto bytes = decodeBase64(text.substr(body, end - body))) return bytes;
  }
  return std::nullopt;
}

Result<CertificateFields> parseCertificateDer(std::string_view der) {
  ErrorQueueCleaner cleaner;
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = start;
  std::unique_ptr<CertificateAsn1, CertificateFree> cert(reinterpret_cast<CertificateAsn1*>(
      ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), ASN1_ITEM_rptr(CertificateAsn1))));
  if (!cert) return fail("x509: {}", openSslReason("malformed certificate"));
  if (p != start + der.size()) return fail("x509: trailing data");
  const TbsCertificateAsn1& tbs = *cert->tbs;
  CertificateFields f;
  if (!readTime(tbs.validity->notBefore, f.notBefore, f.notBeforeText) ||
      !readTime(tbs.validity->notAfter, f.notAfter, f.notAfterText))
    return fail("x509: malformed validity");
  auto subject = nameEntries(tbs.subject);
  f.names = certificateNames(tbs, subject);
  f.identityNames = dnsAltNames(tbs);
  // A certificate without alternative names is for its common name alone.
  if (f.identityNames.empty() && f.names.size() == 1) f.identityNames = f.names;
  f.issuer = distinguishedName(nameEntries(tbs.issuer));
  f.subject = distinguishedName(subject);
  f.serialNumber = serialText(tbs.serialNumber);
  f.signatureAlgorithm = signatureAlgorithmName(cert->signatureAlgorithm);
  f.publicKeyAlgorithm = publicKeyAlgorithmName(tbs.publicKey->algorithm);
  return f;
}

}  // namespace aw
