/*
 * Checks how certificate files are parsed and how the results are joined with the configured jobs
 * into one inventory. Most tests describe a certificate in a CertSpec, turn it into PEM, write it
 * to a TempDir and compare the CertificateInfo that comes back. The time is passed in as kNow, so
 * days remaining and expiry do not depend on the clock. The inventory tests build a lego directory
 * and compare its entries, mostly as the one-line texts that summary makes. Failures are expected
 * inside the entry or beside the list, with the rest still filled in.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/objects.h>

#include "lego/inventory.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace awtest {
namespace {

namespace fs = std::filesystem;
using aw::CertificateInfo;
using aw::SysTime;

constexpr int64_t kDay = 24 * 3600;
// 2026-01-02T03:04:05Z
constexpr int64_t kNow = 1767323045;

// The nanoseconds are added apart from the whole seconds, so a test can place the present between
// two seconds, which certificate times cannot express.
SysTime at(int64_t unixSeconds, int64_t nanos = 0) {
  return SysTime(std::chrono::seconds(unixSeconds)) + std::chrono::nanoseconds(nanos);
}

// Parses `pem` written to a file named `name` in `tmp`.
CertificateInfo parsePem(const TempDir& tmp, const std::string& pem, SysTime now = at(kNow),
                         const std::string& name = "web.crt") {
  // Loops call this again with the same name, so each call has to replace the content that the one
  // before left.
  tmp.write(name, pem);
  return aw::parseCertificateFile(tmp.path(name), name, now);
}

CertSpec certFor(std::vector<std::string> dnsNames, std::string commonName) {
  CertSpec s;
  s.dnsNames = std::move(dnsNames);
  // The organisation keeps the subject from being empty when no common name is given. An empty
  // commonName leaves the CN out, while " " is written as a CN that holds a blank.
  s.subject = {{"O", "Example"}};
  if (!commonName.empty()) s.subject.push_back({"CN", std::move(commonName)});
  return s;
}

TEST(UniqueStrings, TrimsDropsEmptyAndLaterRepeatsKeepingOrder) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  // Trimming comes before comparing, so " a " and "\ta" are the same string and the first place
  // wins. Case matters: "B" and "b" both stay.
  const Case cases[] = {
      {{}, {}},
      {{"a", "b", "a"}, {"a", "b"}},
      {{" a ", "\ta", "", "   ", "b"}, {"a", "b"}},
      {{"B", "b", "B"}, {"B", "b"}},
      {{"c", "a", "b", "a", "c"}, {"c", "a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::uniqueStrings(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST(ParseCertificateFile, AlgorithmNamesOfEachKeyAndDigest) {
  struct Case {
    KeyKind key;
    std::string digest;
    bool pss;
    std::string signature;
    std::string publicKey;
  };
  // RSA names put the digest first, ECDSA names put it last, and Ed25519 has no digest of its own
  // to name. The expected numbers come from OpenSSL's constants, so they follow the library the
  // test is built with.
  const Case cases[] = {
      {.key = KeyKind::Rsa, .digest = "SHA256", .pss = false, .signature = "SHA256-RSA", .publicKey = "RSA"},
      {.key = KeyKind::Rsa, .digest = "SHA384", .pss = false, .signature = "SHA384-RSA", .publicKey = "RSA"},
      {.key = KeyKind::Rsa, .digest = "SHA512", .pss = false, .signature = "SHA512-RSA", .publicKey = "RSA"},
      {.key = KeyKind::Rsa, .digest = "SHA1", .pss = false, .signature = "SHA1-RSA", .publicKey = "RSA"},
      {.key = KeyKind::Rsa, .digest = "SHA256", .pss = true, .signature = "SHA256-RSAPSS", .publicKey = "RSA"},
      {.key = KeyKind::Rsa, .digest = "SHA384", .pss = true, .signature = "SHA384-RSAPSS", .publicKey = "RSA"},
      {.key = KeyKind::Rsa, .digest = "SHA512", .pss = true, .signature = "SHA512-RSAPSS", .publicKey = "RSA"},
      {.key = KeyKind::P256, .digest = "SHA256", .pss = false, .signature = "ECDSA-SHA256", .publicKey = "ECDSA"},
      {.key = KeyKind::P384, .digest = "SHA384", .pss = false, .signature = "ECDSA-SHA384", .publicKey = "ECDSA"},
      {.key = KeyKind::P256, .digest = "SHA512", .pss = false, .signature = "ECDSA-SHA512", .publicKey = "ECDSA"},
      {.key = KeyKind::P256, .digest = "SHA1", .pss = false, .signature = "ECDSA-SHA1", .publicKey = "ECDSA"},
      {.key = KeyKind::Ed25519, .digest = "", .pss = false, .signature = "Ed25519", .publicKey = "Ed25519"},
      // Without a name: the algorithm's number.
      {.key = KeyKind::Rsa,
       .digest = "SHA224",
       .pss = false,
       .signature = std::to_string(NID_sha224WithRSAEncryption),
       .publicKey = "RSA"},
      {.key = KeyKind::P256,
       .digest = "SHA224",
       .pss = false,
       .signature = std::to_string(NID_ecdsa_with_SHA224),
       .publicKey = "ECDSA"},
      {.key = KeyKind::Rsa,
       .digest = "SHA224",
       .pss = true,
       .signature = std::to_string(NID_rsassaPss),
       .publicKey = "RSA"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    // A fresh spec for each case keeps the settings of one case out of the next; what is not set
    // here keeps the default of CertSpec.
    CertSpec spec;
    spec.key = c.key;
    spec.digest = c.digest;
    spec.pss = c.pss;
    auto info = parsePem(tmp, makeCertificatePem(spec));
    EXPECT_EQ(info.error, "") << c.signature;
    EXPECT_EQ(info.signatureAlgorithm, c.signature) << c.digest << (c.pss ? " PSS" : "");
    EXPECT_EQ(info.publicKeyAlgorithm, c.publicKey) << c.signature;
  }
}

TEST(ParseCertificateFile, ReadsEveryField) {
  TempDir tmp;
  CertSpec spec;
  spec.key = KeyKind::P384;
  spec.digest = "SHA384";
  spec.dnsNames = {"www.example.org", "example.org"};
  spec.subject = {{"CN", "example.org"}};
  spec.issuer = {{"C", "US"}, {"O", "Let's Encrypt"}, {"CN", "R3"}};
  // This needs 128 bits, so a serial number passed through a 64-bit integer on the way would come
  // out wrong.
  spec.serial = "340282366920938463463374607431768211455";  // 2^128 - 1
  spec.notBefore = kNow - 10 * kDay;
  // The extra hour shows that a begun day is not counted: 80 days and one hour give 80 days
  // remaining, and the end falls on 04:04:05 instead of 03:04:05.
  spec.notAfter = kNow + 80 * kDay + 3600;
  auto info = parsePem(tmp, makeCertificatePem(spec));

  // The whole struct is compared at the end, so fields not set here, such as expired, expiresSoon
  // and missing, are expected to keep their defaults. A new field in CertificateInfo that the
  // parser fills has to be set here too.
  CertificateInfo want;
  want.fileName = "web.crt";
  want.path = tmp.path("web.crt");
  // The first DNS name is the primary domain, even though the common name is example.org.
  want.primaryDomain = "www.example.org";
  want.domains = std::vector<std::string>{"www.example.org", "example.org"};
  // The names it is for: its alternative names alone.
  want.certificateNames = std::vector<std::string>{"www.example.org", "example.org"};
  // The issuer was given as C, O, CN and is expected with the CN first: the text has an order of
  // its own.
  want.issuer = "CN=R3,O=Let's Encrypt,C=US";
  want.subject = "CN=example.org";
  want.serialNumber = "340282366920938463463374607431768211455";
  want.notBefore = "2025-12-23T03:04:05Z";
  want.notAfter = "2026-03-23T04:04:05Z";
  want.daysRemaining = 80;
  want.signatureAlgorithm = "ECDSA-SHA384";
  want.publicKeyAlgorithm = "ECDSA";
  want.notBeforeSeconds = spec.notBefore;
  want.notAfterSeconds = spec.notAfter;
  // The digest of the leaf's DER bytes, as `sha256sum` of them would print it.
  EXPECT_TRUE(std::regex_match(info.sha256, std::regex("[0-9a-f]{64}"))) << info.sha256;
  // The digest was checked by its form above; it is copied here so that the comparison below can
  // cover the other fields.
  want.sha256 = info.sha256;
  EXPECT_EQ(info, want);
}

TEST(ParseCertificateFile, TimesOutsideThe64BitNanosecondRange) {
  TempDir tmp;
  CertSpec spec;
  spec.notBefore = -157766400;   // 1965-01-01, a UTCTime of the last century
  // A signed 64-bit count of nanoseconds since 1970 ends in the year 2262, so this time cannot be
  // held in one. Formatting and the day count have to work without converting it to nanoseconds.
  spec.notAfter = 253402300799;  // 9999-12-31T23:59:59Z, a GeneralizedTime
  auto info = parsePem(tmp, makeCertificatePem(spec));
  EXPECT_EQ(info.notBefore, "1965-01-01T00:00:00Z");
  EXPECT_EQ(info.notAfter, "9999-12-31T23:59:59Z");
  // Whole days by integer division: 251634977754 seconds are left, which makes 2912441 days and a
  // rest that is dropped.
  EXPECT_EQ(info.daysRemaining, (253402300799 - kNow) / kDay);
  EXPECT_FALSE(info.expired);
  EXPECT_FALSE(info.expiresSoon);
}

TEST(ParseCertificateFile, NamesAreDnsNamesThenTheCommonNameOnceEach) {
  struct Case {
    std::string what;
    CertSpec cert;
    std::string fileName;
    std::vector<std::string> domains;
    std::string primary;
  };
  // A subject without a CN and no DNS names leaves the file name as the only source for the
  // primary domain.
  CertSpec noNames;
  noNames.subject = {{"O", "No Names"}};
  CertSpec multiCn;
  multiCn.subject = {{"CN", "first.example"}, {"CN", "last.example"}};
  // The names are the DNS names in their order, then the common name unless it is already there,
  // trimmed and without empty ones. From a file name the ".crt" is dropped and the leading "_"
  // read as "*", so "_.example.org.crt" gives "*.example.org".
  const Case cases[] = {
      {.what = "common name repeats a DNS name",
       .cert = certFor({"a.example", "b.example"}, "a.example"),
       .fileName = "web.crt",
       .domains = {"a.example", "b.example"},
       .primary = "a.example"},
      {.what = "common name after the DNS names",
       .cert = certFor({"a.example", "b.example"}, "c.example"),
       .fileName = "web.crt",
       .domains = {"a.example", "b.example", "c.example"},
       .primary = "a.example"},
      {.what = "common name only",
       .cert = certFor({}, "only.example"),
       .fileName = "web.crt",
       .domains = {"only.example"},
       .primary = "only.example"},
      {.what = "blanks trimmed, empty dropped",
       .cert = certFor({" a.example ", "", "a.example"}, " "),
       .fileName = "web.crt",
       .domains = {"a.example"},
       .primary = "a.example"},
      {.what = "wildcard name",
       .cert = certFor({"*.example.org", "example.org"}, "*.example.org"),
       .fileName = "_.example.org.crt",
       .domains = {"*.example.org", "example.org"},
       .primary = "*.example.org"},
      {.what = "no names: primary domain from the file name",
       .cert = noNames,
       .fileName = "_.example.org.crt",
       .domains = {},
       .primary = "*.example.org"},
      {.what = "several common names: the last counts",
       .cert = multiCn,
       .fileName = "web.crt",
       .domains = {"last.example"},
       .primary = "last.example"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    auto info = parsePem(tmp, makeCertificatePem(c.cert), at(kNow), c.fileName);
    EXPECT_EQ(info.error, "") << c.what;
    // domains is an optional. A certificate without names must give a present, empty list and not
    // a missing one; the check also has to come before the dereference below.
    ASSERT_TRUE(info.domains.has_value()) << c.what;
    EXPECT_EQ(*info.domains, c.domains) << c.what;
    EXPECT_EQ(info.primaryDomain, c.primary) << c.what;
  }
}

TEST(ParseCertificateFile, DistinguishedNamesInFixedOrderWithOtherTypesAfter) {
  struct Case {
    std::vector<NameAttribute> name;
    std::string text;
  };
  // CN, OU, O, L, ST and C come in this order whatever the order in the certificate, and repeated
  // types keep theirs: OU "b" stays before "a". Other types follow as their number with "=#" and
  // the DER value in hex, which is tag, length and bytes: "hi" has length 02 and bytes 6869.
  const Case cases[] = {
      {{{"C", "DE"}, {"ST", "Berlin"}, {"L", "Berlin"}, {"O", "Example GmbH"}, {"OU", "Ops"}, {"CN", "Example CA"}},
       "CN=Example CA,OU=Ops,O=Example GmbH,L=Berlin,ST=Berlin,C=DE"},
      {{{"OU", "b"}, {"CN", "x"}, {"OU", "a"}}, "CN=x,OU=b,OU=a"},
      // serialNumber is a PrintableString (tag 0x13), emailAddress an IA5String (0x16).
      {{{"emailAddress", "a@b.c"}, {"CN", "x"}, {"serialNumber", "ABC"}, {"C", "US"}},
       "CN=x,C=US,1.2.840.113549.1.9.1=#16056140622e63,2.5.4.5=#1303414243"},
      {{{"O", "No CN, Inc."}}, "O=No CN\\, Inc."},
      {{{"1.3.6.1.4.1.99999.1", "hi"}}, "1.3.6.1.4.1.99999.1=#0c026869"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    CertSpec spec;
    // The same name goes into both places, so one expected text checks issuer and subject alike.
    spec.issuer = c.name;
    spec.subject = c.name;
    auto info = parsePem(tmp, makeCertificatePem(spec));
    EXPECT_EQ(info.issuer, c.text);
    EXPECT_EQ(info.subject, c.text);
  }
}

TEST(ParseCertificateFile, DistinguishedNameValuesAreEscaped) {
  struct Case {
    std::string value;
    std::string escaped;
  };
  // Position matters for two characters: a blank is escaped only at the start or end, "#" only at
  // the start. Control characters become a backslash and two hex digits, "=" needs no escape, and
  // UTF-8 letters pass unchanged. The explicit length of 8 keeps the bytes after the NUL, where a
  // plain C string would end.
  const Case cases[] = {
      {"a,b", "a\\,b"},
      {"a+b", "a\\+b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"<tag>", "\\<tag\\>"},
      {"a;b", "a\\;b"},
      {" lead", "\\ lead"},
      {"trail ", "trail\\ "},
      {" ", "\\ "},
      {"in side", "in side"},
      {"#hash", "\\#hash"},
      {"mid#hash", "mid#hash"},
      {"a=b", "a=b"},
      {"line\nfeed\ttab", "line\\0Afeed\\09tab"},
      {std::string("nul\0byte", 8), "nul\\00byte"},
      {"Zürich", "Zürich"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    CertSpec spec;
    // The value stands behind another attribute here and first in the subject below, so the rules
    // for leading and trailing characters must apply to the value itself and not to the whole
    // text.
    spec.issuer = {{"CN", "Issuer"}, {"O", c.value}};
    spec.subject = {{"CN", c.value}};
    auto info = parsePem(tmp, makeCertificatePem(spec));
    EXPECT_EQ(info.issuer, "CN=Issuer,O=" + c.escaped) << c.value;
    EXPECT_EQ(info.subject, "CN=" + c.escaped) << c.value;
  }
}

TEST(ParseCertificateFile, ExpiryAtTheThirtyDayBoundaries) {
  struct Case {
    std::string what;
    int64_t notAfter;  // relative to kNow
    int64_t nowNanos;  // added to kNow
    int64_t days;
    bool expired;
    bool soon;
  };
  // The flags follow the exact time left and not the rounded days: exactly 30 days and 30 days
  // plus one second both show 30, but only the first expires soon. NotAfter itself already counts
  // as expired, and an expired certificate is not also expiring soon. Days are cut toward zero, so
  // 12 hours past the end give 0 and 36 hours give -1.
  const Case cases[] = {
      {.what = "exactly 30 days", .notAfter = 30 * kDay, .nowNanos = 0, .days = 30, .expired = false, .soon = true},
      {.what = "30 days and one second",
       .notAfter = 30 * kDay + 1,
       .nowNanos = 0,
       .days = 30,
       .expired = false,
       .soon = false},
      {.what = "29 days 23 hours",
       .notAfter = 30 * kDay - 3600,
       .nowNanos = 0,
       .days = 29,
       .expired = false,
       .soon = true},
      {.what = "one second left", .notAfter = 1, .nowNanos = 0, .days = 0, .expired = false, .soon = true},
      {.what = "at NotAfter", .notAfter = 0, .nowNanos = 0, .days = 0, .expired = true, .soon = false},
      {.what = "expired 12 hours ago",
       .notAfter = -12 * 3600,
       .nowNanos = 0,
       .days = 0,
       .expired = true,
       .soon = false},
      {.what = "expired 36 hours ago",
       .notAfter = -36 * 3600,
       .nowNanos = 0,
       .days = -1,
       .expired = true,
       .soon = false},
      {.what = "expired a year ago",
       .notAfter = -365 * kDay,
       .nowNanos = 0,
       .days = -365,
       .expired = true,
       .soon = false},
      {.what = "half a second after 30 days before",
       .notAfter = 30 * kDay,
       .nowNanos = 500000000,
       .days = 29,
       .expired = false,
       .soon = true},
      {.what = "30 days and half a second",
       .notAfter = 30 * kDay + 1,
       .nowNanos = 500000000,
       .days = 30,
       .expired = false,
       .soon = false},
      {.what = "half a second before NotAfter",
       .notAfter = 1,
       .nowNanos = 500000000,
       .days = 0,
       .expired = false,
       .soon = true},
      {.what = "a nanosecond after NotAfter", .notAfter = 0, .nowNanos = 1, .days = 0, .expired = true, .soon = false},
      {.what = "90 days", .notAfter = 90 * kDay, .nowNanos = 0, .days = 90, .expired = false, .soon = false},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    CertSpec spec;
    // Starts 400 days back so that the validity still begins before it ends in the case that
    // expired 365 days ago.
    spec.notBefore = kNow - 400 * kDay;
    spec.notAfter = kNow + c.notAfter;
    // The fraction of a second moves the present and not the certificate: 30 days less half a
    // second leave 29 whole days, while 30 days and one second less half a second still lie above
    // the limit of 30.
    auto info = parsePem(tmp, makeCertificatePem(spec), at(kNow, c.nowNanos));
    EXPECT_EQ(info.daysRemaining, c.days) << c.what;
    EXPECT_EQ(info.expired, c.expired) << c.what;
    EXPECT_EQ(info.expiresSoon, c.soon) << c.what;
  }
}

TEST(ParseCertificateFile, SerialNumbersInDecimal) {
  TempDir tmp;
  // Covers zero, a negative number and one of 40 digits, which is far beyond 64 bits. The text
  // must come back exactly as it was put in.
  for (const std::string serial : {"0", "1", "4096", "-5", "1234567890123456789012345678901234567890"}) {
    CertSpec spec;
    spec.serial = serial;
    EXPECT_EQ(parsePem(tmp, makeCertificatePem(spec)).serialNumber, serial);
  }
}

TEST(ParseCertificateFile, FirstPemBlockWhateverItsType) {
  TempDir tmp;
  std::string pem = makeCertificatePem(certFor({"a.example"}, "a.example"));
  std::string relabelled = pem;
  // The first match is in the BEGIN line and the last in the END line. Both have to change, since
  // a block whose two types differ is passed over. 11 is the length of "CERTIFICATE".
  relabelled.replace(relabelled.find("CERTIFICATE"), 11, "SOMETHING");
  relabelled.replace(relabelled.rfind("CERTIFICATE"), 11, "SOMETHING");
  std::string second = makeCertificatePem(certFor({"b.example"}, "b.example"));
  struct Case {
    std::string what;
    std::string text;
    std::string domain;
  };
  // The type of a block does not matter, but its form does: one that is not base64 or that ends
  // with another type is passed over, and the search goes on to the next. The two texts with a bad
  // block hold b.example after it, which shows that the search went on.
  const Case cases[] = {
      {"any block type", relabelled, "a.example"},
      {"text before the block", "leaf certificate:\n" + pem, "a.example"},
      {"the first of two", pem + second, "a.example"},
      {"a block that is not base64 is passed over", "-----BEGIN X-----\n!!!!\n-----END X-----\n" + second, "b.example"},
      {"a block ended by another type is passed over", "-----BEGIN A-----\nAAAA\n-----END B-----\n" + second,
       "b.example"},
      {"header lines",
       [&] {
         std::string withHeaders = pem;
         // PEM headers stand right after the BEGIN line, and an empty line parts them from the
         // base64 text, hence the two line feeds at the end.
         withHeaders.insert(withHeaders.find('\n') + 1, "Proc-Type: 4,TEST\nComment: made in a test\n\n");
         return withHeaders;
       }(),
       "a.example"},
      {"CRLF line ends",
       [&] {
         std::string crlf;
         // Each line feed becomes CR and LF, and other characters are copied one by one, so just
         // the line ends differ from pem.
         for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       "a.example"},
  };
  for (const auto& c : cases) {
    auto info = parsePem(tmp, c.text);
    EXPECT_EQ(info.error, "") << c.what;
    EXPECT_EQ(info.primaryDomain, c.domain) << c.what;
  }
}

// Everything but the file's own fields is empty in an entry with an error.
void expectOnlyError(const CertificateInfo& info, const std::string& path, const std::string& name,
                     const std::string& error) {
  // Starts from an empty entry, so a field left filled by a half-done parse makes the comparison
  // fail.
  CertificateInfo want;
  want.fileName = name;
  want.path = path;
  // Cuts the four characters of ".crt", so the name must end in it; a name shorter than that would
  // make the subtraction wrap. A leading "_" is not turned into "*" here, so names passed in must
  // not start with one.
  want.primaryDomain = name.substr(0, name.size() - 4);
  want.error = error;
  EXPECT_EQ(info, want) << name << ": " << info.error;
}

TEST(ParseCertificateFile, UnreadableAndUnparsableFilesGiveAnError) {
  TempDir tmp;
  std::string pem = makeCertificatePem(certFor({"a.example"}, "a.example"));
  // Keeps everything before the END line, so the base64 is complete but the block is not closed.
  std::string truncatedBody = pem.substr(0, pem.find("-----END"));
  // Armour intact, DER cut short: the first line of base64 only (48 bytes).
  std::string body = pem.substr(pem.find('\n') + 1, 64);
  std::string cutDer = "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string name;
    std::string content;
    std::string error;  // "x509: " means: starts with it
  };
  // Two kinds of failure are told apart: no complete block in the file, or a block whose bytes are
  // not a certificate. In "key.crt" the key block comes first and is the one parsed, so the good
  // certificate behind it does not help. "indented.crt" shows that the BEGIN marker must stand at
  // the start of a line, and "noend.crt" that the END line needs its closing dashes.
  const Case cases[] = {
      {"empty.crt", "", "certificate PEM block not found"},
      {"text.crt", "this is not a certificate\n", "certificate PEM block not found"},
      {"truncated.crt", truncatedBody, "certificate PEM block not found"},
      {"half.crt", pem.substr(0, pem.size() / 2), "certificate PEM block not found"},
      {"cutder.crt", cutDer, "x509: "},
      {"key.crt", makeKeyPem(KeyKind::P256) + pem, "x509: "},
      {"binary.crt", std::string("\x30\x82\x01\x00\xff\x00", 6), "certificate PEM block not found"},
      {"indented.crt", " " + pem, "certificate PEM block not found"},
      {"noend.crt", pem.substr(0, pem.find("-----END")) + "-----END CERTIFICATE", "certificate PEM block not found"},
      {"trailing.crt", pemOf("CERTIFICATE", derOf(pem) + "xyz"), "x509: trailing data"},
  };
  for (const auto& c : cases) {
    tmp.write(c.name, c.content);
    auto info = aw::parseCertificateFile(tmp.path(c.name), c.name, at(kNow));
    // The wording after "x509: " is left open. The entry's own error is then handed on as the
    // expected one, so that the remaining fields are still checked.
    if (c.error == "x509: ") {
      EXPECT_TRUE(info.error.starts_with("x509: ")) << c.name << ": " << info.error;
      EXPECT_GT(info.error.size(), 6u) << c.name;
      expectOnlyError(info, tmp.path(c.name), c.name, info.error);
    } else {
      expectOnlyError(info, tmp.path(c.name), c.name, c.error);
    }
  }
}

TEST(ParseCertificateFile, FilesThatAreNotRegularFilesNeverBlock) {
  TempDir tmp;
  fs::create_directories(tmp.path("dir.crt"));
  ASSERT_EQ(::mkfifo(tmp.path("fifo.crt").c_str(), 0600), 0);
  // Links are followed, and the error names the link and not what it points to: this one fails as
  // a missing file, although the link itself exists.
  fs::create_symlink(tmp.path("nowhere"), tmp.path("dangling.crt"));
  fs::create_symlink("/dev/zero", tmp.path("zero.crt"));
  fs::create_symlink(tmp.path("dir.crt"), tmp.path("dirlink.crt"));
  // One byte over the limit. The error is about the size and not about a missing block, so the
  // size is judged before the content is.
  tmp.write("huge.crt", std::string(aw::kMaxCertificateFileBytes + 1, 'A'));
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"dir.crt", "read " + tmp.path("dir.crt") + ": is a directory"},
      {"dirlink.crt", "read " + tmp.path("dirlink.crt") + ": is a directory"},
      {"fifo.crt", "read " + tmp.path("fifo.crt") + ": not a regular file"},
      {"zero.crt", "read " + tmp.path("zero.crt") + ": not a regular file"},
      {"dangling.crt", "open " + tmp.path("dangling.crt") + ": no such file or directory"},
      {"huge.crt", "read " + tmp.path("huge.crt") + ": larger than 1 MiB"},
  };
  for (const auto& c : cases)
    expectOnlyError(aw::parseCertificateFile(tmp.path(c.name), c.name, at(kNow)), tmp.path(c.name), c.name, c.error);
}

TEST(ParseCertificateFile, AFileOfExactlyTheLimitIsRead) {
  TempDir tmp;
  std::string pem = makeCertificatePem(certFor({"a.example"}, "a.example"));
  // Fills the file up to the limit with line feeds. That the certificate is still found shows both
  // that the limit is inclusive and that text after the END line does no harm.
  pem += std::string(aw::kMaxCertificateFileBytes - pem.size(), '\n');
  auto info = parsePem(tmp, pem);
  EXPECT_EQ(info.error, "");
  EXPECT_EQ(info.primaryDomain, "a.example");
}

// The stored HTTP job `id` named `name` for `domains`, without a webroot.
aw::JobConfig job(int64_t id, const std::string& name, std::vector<std::string> domains) {
  // The tests differ only in the ID, name and domains of a job, as these are what the inventory
  // matches and shows.
  return awtest::httpJob(name, {.id = id, .domains = std::move(domains), .webroot = ""});
}

// The entries as "file primary-domain missing job id [domains] error" lines, in list order.
std::vector<std::string> summary(const aw::CertificateInventory& inv) {
  std::vector<std::string> out;
  for (const auto& c : inv.certificates) {
    // Shows a missing list as "<null>" and an empty one as nothing, so that the two stay apart in
    // the expected lines.
    std::string domains = c.domains ? "" : "<null>";
    if (c.domains)
      for (const auto& d : *c.domains) domains += (domains.empty() ? "" : ",") + d;
    // A file without a job shows "-" and the ID 0. An entry without an error ends in the blank
    // before the last field, so expected lines need that trailing blank.
    out.push_back(fmt::format("{} {} {} {} {} [{}] {}", c.fileName, c.primaryDomain, c.missing ? "missing" : "-",
                              c.configured ? c.matchedJob : "-", c.matchedJobId, domains, c.error));
  }
  return out;
}

TEST(BuildCertificateInventory, NoDirectoryAndNoJobs) {
  TempDir tmp;
  auto inv = aw::buildCertificateInventory(tmp.path("lego"), {}, at(kNow));
  EXPECT_EQ(inv.legoPath, tmp.path("lego"));
  EXPECT_TRUE(inv.certificates.empty());
  EXPECT_FALSE(inv.directoryError) << "an absent directory is a lego that has issued nothing yet";
}

TEST(BuildCertificateInventory, JobsLaidOverTheFiles) {
  TempDir tmp;
  auto write = [&](const std::string& name, const std::string& content) {
    tmp.write("lego/certificates/" + name, content);
  };
  // Of the files of web-1 only this one should give an entry: the issuer certificate, the key and
  // the JSON file beside it are not certificates of a job and have to be left out.
  write("web-1.crt", makeCertificatePem(certFor({"web1.example.org"}, "web1.example.org")));
  write("web-1.issuer.crt", makeCertificatePem(certFor({}, "Issuer")));
  write("web-1.key", makeKeyPem(KeyKind::P256));
  write("web-1.json", "{}");
  write("stray.crt", makeCertificatePem(certFor({"Zeta.example"}, "")));
  write("broken.crt", "not a certificate");
  write("WEB.CRT", "upper case is not .crt");
  // Files in a subdirectory are not listed, even though inner.crt holds a good certificate.
  fs::create_directories(tmp.path("lego/certificates/sub"));
  write("sub/inner.crt", makeCertificatePem(certFor({"inner.example"}, "")));

  // Jobs 6, 7 and 10 have no usable domain and so give no entry at all, not even a missing one.
  // Job 8 looks for "padded.crt" with its name trimmed, but matchedJob keeps the blanks. Domains
  // taken from a job are normalised, as with "Alpha.example.org".
  std::vector<aw::JobConfig> jobs{
      job(3, "web-1", {"WEB1.example.org", "www.web1.example.org"}),
      job(4, "ghost", {"ghost.example.org", "a.ghost.example.org"}),
      job(5, "broken", {"broken.example.org"}),
      job(6, "bad-domains", {"not a domain"}),
      job(7, "no-domains", {}),
      job(8, "  padded  ", {"padded.example.org"}),
      job(9, "alpha", {"Alpha.example.org"}),
  };
  jobs.push_back(job(10, "absent-list", {}));
  // Sets the list to absent, which is another state than the empty list of job 7 but has the same
  // result.
  jobs.back().domains.reset();

  std::string dir = tmp.path("lego/certificates");
  // The slash at the end is kept in legoPath, but must not be doubled in the path of an entry, as
  // the loop below checks.
  auto inv = aw::buildCertificateInventory(tmp.path("lego") + "/", jobs, at(kNow));
  EXPECT_EQ(inv.legoPath, tmp.path("lego") + "/");
  // For a good certificate the domains come from the file: web-1 lacks the www name that its job
  // asks for. For the broken one they come from the job, while the primary domain stays the
  // file's. "Zeta.example" sorts before "broken" because upper case letters have lower byte
  // values.
  EXPECT_EQ(summary(inv), (std::vector<std::string>{
                              "alpha.crt alpha.example.org missing alpha 9 [alpha.example.org] ",
                              "ghost.crt ghost.example.org missing ghost 4 [ghost.example.org,a.ghost.example.org] ",
                              "padded.crt padded.example.org missing   padded   8 [padded.example.org] ",
                              "stray.crt Zeta.example - - 0 [Zeta.example] ",
                              "broken.crt broken - broken 5 [broken.example.org] certificate PEM block not found",
                              "web-1.crt web1.example.org - web-1 3 [web1.example.org] ",
                          }));
  for (const auto& c : inv.certificates) EXPECT_EQ(c.path, dir + "/" + c.fileName);
  // Missing entries count as configured, since they exist only because of a job; stray.crt is the
  // one file that no job claims.
  for (const auto& c : inv.certificates) EXPECT_EQ(c.configured, c.fileName != "stray.crt") << c.fileName;
}

TEST(BuildCertificateInventory, SortsMissingFirstThenByPrimaryDomainBytes) {
  TempDir tmp;
  // "x" is no certificate, so the primary domain falls back to the file name and "_" becomes "*".
  // "b" and "B" need a file system that tells case apart.
  for (const std::string name : {"b", "a", "B", "_", "0"}) tmp.write("lego/certificates/" + name + ".crt", "x");
  std::vector<aw::JobConfig> jobs{job(1, "z", {"z.example"}), job(2, "m", {"m.example"})};
  auto inv = aw::buildCertificateInventory(tmp.path("lego"), jobs, at(kNow));
  std::vector<std::string> order;
  for (const auto& c : inv.certificates) order.push_back(c.primaryDomain);
  // Missing entries come first and are sorted among themselves, m before z. The files follow by
  // byte value: "*" (0x2a), "0" (0x30), "B" (0x42), "a" (0x61), "b" (0x62).
  EXPECT_EQ(order, (std::vector<std::string>{"m.example", "z.example", "*", "0", "B", "a", "b"}));
}

// The directory's own error is reported beside the entries, never as one of
// them: the jobs are still listed as missing, and a blank lego path is not
// read as the working directory.
TEST(BuildCertificateInventory, DirectoryThatCannotBeReadIsReportedBesideTheJobs) {
  TempDir tmp;
  // A plain file at the directory's path makes opening it fail with "not a directory", which must
  // not be taken for the harmless case of an absent directory.
  tmp.write("lego/certificates", "a file where the directory belongs");
  std::vector<aw::JobConfig> jobs{job(1, "web", {"web.example"})};
  auto inv = aw::buildCertificateInventory(tmp.path("lego"), jobs, at(kNow));
  std::string dir = tmp.path("lego/certificates");
  EXPECT_EQ(inv.directory, dir);
  ASSERT_TRUE(inv.directoryError);
  EXPECT_EQ(inv.directoryError->text(), "open " + dir + ": not a directory");
  EXPECT_EQ(summary(inv), (std::vector<std::string>{"web.crt web.example missing web 1 [web.example] "}));
}

TEST(BuildCertificateInventory, BlankLegoPathIsReportedNotReadFromTheWorkingDirectory) {
  TempDir tmp;
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the first assertion. A failed ASSERT returns from the test at once and would otherwise leave
  // later tests in this temporary directory.
  std::string cwd = fs::current_path();
  fs::current_path(tmp.path());
  // A good certificate lies just where a blank path would lead if it were taken as relative. The
  // job's entry must still be missing, which shows that the file was not read.
  tmp.write("certificates/web.crt", makeCertificatePem(certFor({"web.example"}, "")));
  auto inv = aw::buildCertificateInventory("  ", {job(1, "web", {"web.example"})}, at(kNow));
  fs::current_path(cwd);
  EXPECT_EQ(inv.legoPath, "  ");
  ASSERT_TRUE(inv.directoryError);
  EXPECT_EQ(inv.directoryError->text(), "lego path is not configured");
  EXPECT_EQ(summary(inv), (std::vector<std::string>{"web.crt web.example missing web 1 [web.example] "}));
}

// A full directory is read by several threads: every file still gets exactly
// its own entry, the same one a file read on its own gives.
TEST(BuildCertificateInventory, ALargeDirectoryGivesEachFileItsOwnEntry) {
  TempDir tmp;
  std::vector<std::string> pems;
  // Four certificates are enough: file i holds number i % 4, so good files next to each other
  // differ, and a result stored in a neighbour's place shows up as another domain.
  for (int k = 0; k < 4; ++k) pems.push_back(makeCertificatePem(certFor({fmt::format("site{}.example.org", k)}, "")));
  // Every tenth file, from c009 on, is not a certificate. Of the 150 files 15 thus end in an
  // error, so good and failed results have to keep their places side by side.
  constexpr size_t kFiles = 150;
  for (size_t i = 0; i < kFiles; ++i)
    tmp.write(fmt::format("lego/certificates/c{:03}.crt", i), i % 10 == 9 ? "not a certificate" : pems[i % 4]);
  auto inv = aw::buildCertificateInventory(tmp.path("lego"), {}, at(kNow));
  ASSERT_EQ(inv.certificates.size(), kFiles);
  std::set<std::string> seen;
  for (const auto& c : inv.certificates) {
    seen.insert(c.fileName);
    // Parsing the same path again on this thread with the same time gives the entry to compare
    // with, so the test needs no second list of expected values.
    auto alone = aw::parseCertificateFile(c.path, c.fileName, at(kNow));
    EXPECT_EQ(c.error, alone.error) << c.fileName;
    EXPECT_EQ(c.primaryDomain, alone.primaryDomain) << c.fileName;
    EXPECT_EQ(c.serialNumber, alone.serialNumber) << c.fileName;
  }
  // Together with the size check above this shows that no file was listed twice: a repeated name
  // would leave the set smaller than the list.
  EXPECT_EQ(seen.size(), kFiles);
}

}  // namespace
}  // namespace awtest
