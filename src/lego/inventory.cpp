#include "lego/inventory.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <map>
#include <memory>
#include <optional>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "domain/job_rules.hpp"

namespace aw {

namespace {

using namespace std::chrono;

constexpr int64_t kSoonSeconds = 30 * 24 * 3600;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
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
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
template <class T>
using OpensslPtr = std::unique_ptr<T, OpensslFree>;

// The reason of the earliest error OpenSSL queued, or `fallback`; the queue is emptied
// so that one file's failure never shows up in another's entry.
std::string takeOpensslError(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? std::string(reason) : std::string(fallback);
}

// The decoded bytes of the first PEM block of `text`, whatever its type.
std::optional<std::string> firstPemBlock(std::string_view text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::nullopt;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  int ok = PEM_read_bio(bio.get(), &name, &header, &data, &len);
  OpensslPtr<char> nameOwner(name), headerOwner(header);
  OpensslPtr<unsigned char> dataOwner(data);
  ERR_clear_error();
  if (ok != 1 || data == nullptr || len < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
}

std::string hexLower(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0x0f];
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
      case '\\':
        escape = true;
        break;
      case ' ':
        escape = i == 0 || i + 1 == v.size();
        break;
      case '#':
        escape = i == 0;
        break;
      default:
        break;
    }
    if (escape) out += '\\';
    out += static_cast<char>(c);
  }
  return out;
}

// The DER encoding of the value of `entry`: the entry re-encoded, less its
// SEQUENCE header and its attribute type.
std::optional<std::string> entryValueDer(const X509_NAME_ENTRY* entry) {
  unsigned char* der = nullptr;
  int n = i2d_X509_NAME_ENTRY(entry, &der);
  OpensslPtr<unsigned char> owner(der);
  if (n <= 0 || der == nullptr) return std::nullopt;
  const unsigned char* p = der;
  const unsigned char* end = der + n;
  long len = 0;
  int tag = 0;
  int cls = 0;
  if ((ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80) != 0 || tag != V_ASN1_SEQUENCE) return std::nullopt;
  if ((ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80) != 0 || tag != V_ASN1_OBJECT) return std::nullopt;
  if (len > end - p) return std::nullopt;
  p += len;
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
}

// "#" and the hex of the DER value of `entry`, the form of a value that is not text.
std::string hexValue(const X509_NAME_ENTRY* entry) {
  auto der = entryValueDer(entry);
  if (!der) return "#";
  return "#" + hexLower(reinterpret_cast<const unsigned char*>(der->data()), der->size());
}

// The text of a string-typed value in UTF-8, or nullopt when it is not text.
std::optional<std::string> utf8Text(const ASN1_STRING* s) {
  if (s == nullptr) return std::nullopt;
  unsigned char* out = nullptr;
  int n = ASN1_STRING_to_UTF8(&out, s);
  OpensslPtr<unsigned char> owner(out);
  if (n < 0 || (n > 0 && out == nullptr)) {
    ERR_clear_error();
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

struct NamedAttribute {
  int nid;
  std::string_view label;
};

// The attributes shown by name, in the order they are written.
constexpr NamedAttribute kNamedAttributes[] = {
    {NID_commonName, "CN"},   {NID_organizationalUnitName, "OU"}, {NID_organizationName, "O"},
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

// `name` as text: CN, OU, O, L, ST and C in that order whatever the order in
// the certificate, each value escaped; every other attribute after them as
// <dotted type>=#<hex of the DER value>. Pairs are separated by commas.
std::string distinguishedName(const X509_NAME* name) {
  std::string out;
  auto add = [&out](std::string_view pair) {
    if (!out.empty()) out += ',';
    out += pair;
  };
  int count = X509_NAME_entry_count(name);
  for (const auto& attr : kNamedAttributes) {
    for (int i = 0; i < count; ++i) {
      const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
      if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)) != attr.nid) continue;
      auto text = utf8Text(X509_NAME_ENTRY_get_data(e));
      add(fmt::format("{}={}", attr.label, text ? escapeDnValue(*text) : hexValue(e)));
    }
  }
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
    if (isNamedAttribute(OBJ_obj2nid(obj))) continue;
    add(dottedOid(obj) + "=" + hexValue(e));
  }
  return out;
}

// The subject's DNS names, then its common name (the last one when there are several).
std::vector<std::string> certificateNames(X509* cert) {
  std::vector<std::string> names;
  std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> sans(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  ERR_clear_error();
  if (sans) {
    for (int i = 0; i < sk_GENERAL_NAME_num(sans.get()); ++i) {
      const GENERAL_NAME* gn = sk_GENERAL_NAME_value(sans.get(), i);
      if (gn->type != GEN_DNS) continue;
      const ASN1_IA5STRING* dns = gn->d.dNSName;
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                         static_cast<size_t>(ASN1_STRING_length(dns)));
    }
  }
  const X509_NAME* subject = X509_get_subject_name(cert);
  std::optional<std::string> commonName;
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(subject, i);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)) != NID_commonName) continue;
    if (auto text = utf8Text(X509_NAME_ENTRY_get_data(e))) commonName = std::move(text);
  }
  if (commonName) names.push_back(std::move(*commonName));
  return names;
}

std::string serialText(const X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  if (serial == nullptr) return "<nil>";
  std::unique_ptr<BIGNUM, BignumFree> bn(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!bn) {
    ERR_clear_error();
    return "<nil>";
  }
  OpensslPtr<char> dec(BN_bn2dec(bn.get()));
  if (!dec) {
    ERR_clear_error();
    return "<nil>";
  }
  return dec.get();
}

struct Validity {
  int64_t unixSeconds;
  std::string text;
};

std::optional<Validity> validity(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  year_month_day ymd{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                     day{static_cast<unsigned>(tm.tm_mday)}};
  if (!ymd.ok()) return std::nullopt;
  sys_seconds at = sys_days(ymd) + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
  return Validity{at.time_since_epoch().count(),
                  fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                              tm.tm_hour, tm.tm_min, tm.tm_sec)};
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
  ERR_clear_error();
  if (!pss) return 0;
  int hash = pss->hashAlgorithm ? OBJ_obj2nid(pss->hashAlgorithm->algorithm) : NID_sha1;
  if (pss->maskGenAlgorithm == nullptr || OBJ_obj2nid(pss->maskGenAlgorithm->algorithm) != NID_mgf1) return 0;
  const ASN1_TYPE* mgfParam = pss->maskGenAlgorithm->parameter;
  if (mgfParam == nullptr || mgfParam->type != V_ASN1_SEQUENCE) return 0;
  const unsigned char* q = ASN1_STRING_get0_data(mgfParam->value.sequence);
  std::unique_ptr<X509_ALGOR, AlgorFree> mgfHash(d2i_X509_ALGOR(nullptr, &q, ASN1_STRING_length(mgfParam->value.sequence)));
  ERR_clear_error();
  if (!mgfHash || OBJ_obj2nid(mgfHash->algorithm) != hash) return 0;
  long salt = pss->saltLength ? ASN1_INTEGER_get(pss->saltLength) : 20;
  long trailer = pss->trailerField ? ASN1_INTEGER_get(pss->trailerField) : 1;
  if (trailer != 1) return 0;
  if ((hash == NID_sha256 && salt == 32) || (hash == NID_sha384 && salt == 48) || (hash == NID_sha512 && salt == 64))
    return hash;
  return 0;
}

std::string signatureAlgorithmName(const X509* cert) {
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(nullptr, &alg, cert);
  int nid = X509_get_signature_nid(cert);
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
      switch (alg ? pssDigest(alg) : 0) {
        case NID_sha256: return "SHA256-RSAPSS";
        case NID_sha384: return "SHA384-RSAPSS";
        case NID_sha512: return "SHA512-RSAPSS";
        default: break;
      }
      break;
    default:
      break;
  }
  return std::to_string(nid);
}

std::string publicKeyAlgorithmName(X509* cert) {
  ASN1_OBJECT* alg = nullptr;
  X509_PUBKEY* key = X509_get_X509_PUBKEY(cert);
  if (key == nullptr || X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, key) != 1 || alg == nullptr) {
    ERR_clear_error();
    return "0";
  }
  int nid = OBJ_obj2nid(alg);
  switch (nid) {
    case NID_rsaEncryption: return "RSA";
    case NID_dsa: return "DSA";
    case NID_X9_62_id_ecPublicKey: return "ECDSA";
    case NID_ED25519: return "Ed25519";
    default: return std::to_string(nid);
  }
}

// The primary domain a file name stands for: "_" read as "*", ".crt" dropped.
std::string domainFromFileName(std::string_view fileName) {
  std::string out(fileName);
  std::replace(out.begin(), out.end(), '_', '*');
  if (out.ends_with(".crt")) out.resize(out.size() - 4);
  return out;
}

bool isCertificateFileName(std::string_view name) { return name.ends_with(".crt") && !name.ends_with(".issuer.crt"); }

// The file names below `dir` that may hold certificates; `error` is set when
// the directory exists but cannot be read (names read before a failure are kept).
std::vector<std::string> certificateFileNames(const std::string& dir, std::optional<Error>& error) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) {
    if (errno != ENOENT) error = sysError("open", dir, errno);
    return names;
  }
  errno = 0;
  while (const struct dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (isCertificateFileName(name)) names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) error = sysError("readdirent", dir, errno);
  return names;
}

}  // namespace

std::vector<std::string> uniqueStrings(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::string t = trim(v);
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

CertificateInfo parseCertificateFile(const std::string& path, const std::string& fileName, SysTime now) {
  CertificateInfo info;
  info.fileName = fileName;
  info.path = path;
  info.primaryDomain = domainFromFileName(fileName);

  auto text = readRegularFile(path, kMaxCertificateFileBytes);
  if (!text) {
    info.error = text.error().text();
    return info;
  }
  auto der = firstPemBlock(*text);
  if (!der) {
    info.error = "certificate PEM block not found";
    return info;
  }
  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  if (!cert) {
    info.error = "x509: " + takeOpensslError("malformed certificate");
    return info;
  }
  if (p != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) {
    info.error = "x509: trailing data";
    return info;
  }
  auto notBefore = validity(X509_get0_notBefore(cert.get()));
  auto notAfter = validity(X509_get0_notAfter(cert.get()));
  if (!notBefore || !notAfter) {
    info.error = "x509: malformed validity";
    return info;
  }

  info.domains = uniqueStrings(certificateNames(cert.get()));
  if (!info.domains->empty()) info.primaryDomain = info.domains->front();
  info.issuer = distinguishedName(X509_get_issuer_name(cert.get()));
  info.subject = distinguishedName(X509_get_subject_name(cert.get()));
  info.serialNumber = serialText(cert.get());
  info.notBefore = notBefore->text;
  info.notAfter = notAfter->text;

  // `now` has nanoseconds and the end of validity whole seconds: now is before
  // it exactly when its whole seconds are, and 30 days (a whole number of
  // seconds) before the end lies at or before now exactly when it does so for
  // the whole seconds of now.
  auto nowSeconds = floor<seconds>(now);
  int64_t nowWhole = nowSeconds.time_since_epoch().count();
  auto nowFraction = static_cast<double>((now - nowSeconds).count()) / 1e9;
  double hoursLeft = (static_cast<double>(notAfter->unixSeconds - nowWhole) - nowFraction) / 3600.0;
  info.daysRemaining = static_cast<int64_t>(std::trunc(hoursLeft / 24.0));
  info.expired = nowWhole >= notAfter->unixSeconds;
  info.expiresSoon = !info.expired && notAfter->unixSeconds - kSoonSeconds <= nowWhole;

  info.signatureAlgorithm = signatureAlgorithmName(cert.get());
  info.publicKeyAlgorithm = publicKeyAlgorithmName(cert.get());
  ERR_clear_error();
  return info;
}

CertificateInventory buildCertificateInventory(const std::string& legoPath, const std::vector<JobConfig>& jobs,
                                               SysTime now) {
  CertificateInventory inventory{legoPath, {}};
  std::string root = trim(legoPath);
  std::string dir = cleanPath(joinPath(root, "certificates"));
  // Keyed by file name; the directory's own entry is "certificates", which no
  // certificate file or job can be called since theirs end in ".crt".
  std::map<std::string, CertificateInfo> entries;
  auto addDirectoryError = [&](std::string text) {
    CertificateInfo& e = entries["certificates"];
    e.fileName = "certificates";
    e.path = dir;
    e.missing = true;
    e.error = std::move(text);
  };

  if (root.empty()) {
    // A blank path would make the working directory the lego directory.
    addDirectoryError("lego path is not configured");
  } else {
    std::optional<Error> dirError;
    for (const auto& name : certificateFileNames(dir, dirError)) {
      std::string path = joinPath(dir, name);
      entries.insert_or_assign(name, parseCertificateFile(path, name, now));
    }
    if (dirError) addDirectoryError(dirError->text());
  }

  for (const auto& job : jobs) {
    if (!job.domains) continue;
    auto domains = normalizeDomains(*job.domains);
    if (!domains || domains->empty()) continue;
    std::string name = trim(job.name);
    std::string key = (name.empty() ? std::string("job") : name) + ".crt";
    auto [it, inserted] = entries.try_emplace(key);
    CertificateInfo& e = it->second;
    if (inserted) {
      e.fileName = key;
      e.path = joinPath(dir, key);
      e.primaryDomain = domains->front();
      e.domains = *domains;
      e.missing = true;
    }
    e.matchedJob = job.name;
    e.matchedJobId = job.id;
    e.configured = true;
    if (!e.domains || e.domains->empty()) e.domains = *domains;
    if (e.primaryDomain.empty()) e.primaryDomain = domains->front();
  }

  inventory.certificates.reserve(entries.size());
  for (auto& [key, entry] : entries) inventory.certificates.push_back(std::move(entry));
  std::sort(inventory.certificates.begin(), inventory.certificates.end(),
            [](const CertificateInfo& a, const CertificateInfo& b) {
              if (a.missing != b.missing) return a.missing;
              if (a.primaryDomain != b.primaryDomain) return a.primaryDomain < b.primaryDomain;
              return a.fileName < b.fileName;
            });
  return inventory;
}

}  // namespace aw
