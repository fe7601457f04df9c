/*
 * Checks the listing of certificate files: reducing an issuer to a short name, choosing one status
 * word, and rendering an inventory as an aligned table and as JSON. The small tests feed hand-made
 * values to these functions, while the later ones write files to a temporary lego directory and
 * let buildCertificateInventory judge them at kNow. The last test compares both outputs with full
 * expected text, so column widths, key order, omitted keys and sort order are all pinned.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/json.hpp"
#include "cli/certificates.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace awtest {
namespace {

using aw::CertificateInfo;

constexpr int64_t kDay = 24 * 3600;
// 2026-01-02T03:04:05Z
constexpr int64_t kNow = 1767323045;

std::string table(const std::vector<CertificateInfo>& list) {
  std::ostringstream out;
  aw::printCertificates(out, list);
  return out.str();
}

std::string jsonText(const aw::CertificateInventory& inv) {
  std::ostringstream out;
  EXPECT_TRUE(aw::writeJson(out, aw::certificateInventoryJson(inv)));
  return out.str();
}

// Takes the value of the first comma-separated part that starts with CN= in upper case, ignoring
// blanks before it. Without such a part the whole text stays, a dash stands for an empty issuer,
// and an empty CN= yields an empty name rather than a dash.
TEST(CompactIssuer, CommonNameOrTheWholeText) {
  struct Case {
    std::string issuer;
    std::string want;
  };
  const Case cases[] = {
      {"", "-"},
      {"CN=R3,O=Let's Encrypt,C=US", "R3"},
      {"O=Pebble, CN=Pebble Intermediate CA 5e2f1a", "Pebble Intermediate CA 5e2f1a"},
      {"OU=a,CN=first,CN=second", "first"},
      {"O=No Common Name Inc,C=US", "O=No Common Name Inc,C=US"},
      {"cn=lower,O=x", "cn=lower,O=x"},
      {"CN=", ""},
      {"O=Example\\, CN=Fake,C=US", "Fake"},  // only the commas count
  };
  for (const auto& c : cases) EXPECT_EQ(aw::compactIssuer(c.issuer), c.want) << c.issuer;
}

// Missing wins over everything else, and both expiry states win over a recorded error. The error
// decides when none of the three flags is set, and valid needs the flags clear and the error
// empty.
TEST(CertificateStatus, FirstThatApplies) {
  struct Case {
    bool missing, expired, soon;
    std::string error;
    std::string want;
  };
  const Case cases[] = {
      {true, true, true, "e", "missing"},        {false, true, false, "e", "expired"},
      {false, false, true, "e", "expires-soon"}, {false, false, false, "e", "error"},
      {false, false, false, "", "valid"},
  };
  for (const auto& c : cases) {
    CertificateInfo info;
    info.missing = c.missing;
    info.expired = c.expired;
    info.expiresSoon = c.soon;
    info.error = c.error;
    EXPECT_EQ(aw::certificateStatus(info), c.want);
  }
}

// With no rows the headings alone set the widths. JSON gives an empty array here, not null, so a
// reader can loop over it.
TEST(PrintCertificates, EmptyListIsTheHeader) {
  EXPECT_EQ(table({}), "DOMAIN  JOB  STATUS  EXPIRES  DAYS  ISSUER  FILE\n");
  EXPECT_EQ(jsonText({"/var/lib/lego", {}}), "{\n  \"lego_path\": \"/var/lib/lego\",\n  \"certificates\": []\n}\n");
}

// Widths are measured after escaping: the job's six characters print as nine, since the escape
// character becomes \x1b, and the column is nine wide plus two separating blanks. The issuer is
// shortened to its common name and escaped too.
TEST(PrintCertificates, ControlCharactersNeverReachTheTerminal) {
  CertificateInfo info;
  info.fileName = "x\n.crt";
  info.primaryDomain = "a\tb";
  info.matchedJob = "j\x1b[31m";
  info.issuer = "CN=bad\rname";
  info.notAfter = "2026-01-02T03:04:05Z";
  EXPECT_EQ(table({info}),
            "DOMAIN  JOB        STATUS  EXPIRES               DAYS  ISSUER       FILE\n"
            "a\\x09b  j\\x1b[31m  valid   2026-01-02T03:04:05Z  0     bad\\x0dname  x\\x0a.crt\n");
}

// A directory that could not be read is listed in the JSON as an entry of its
// own before every other.
TEST(PrintCertificates, AnUnreadableDirectoryIsListedFirstAsItsOwnEntry) {
  TempDir tmp;
  tmp.write("lego/certificates", "a file where the directory belongs");
  aw::JobConfig web;
  web.id = 3;
  web.name = "web";
  web.domains = std::vector<std::string>{"web.example"};
  auto inv = aw::buildCertificateInventory(tmp.path("lego"), {web}, aw::SysTime(std::chrono::seconds(kNow)));
  const std::string dir = tmp.path("lego/certificates");
  auto json = aw::json::parse(jsonText(inv));
  ASSERT_EQ(json["certificates"].size(), 2u) << json.dump();
  // Parsed values are compared, so layout does not matter here. The path is pasted into the JSON
  // text unescaped, which works as long as it holds no quote or backslash. The entry counts as
  // missing but belongs to no job.
  EXPECT_EQ(json["certificates"][0], aw::json::parse(R"({"file_name": "certificates", "path": ")" + dir + R"(",
      "primary_domain": "", "domains": null, "issuer": "", "subject": "", "serial_number": "", "not_before": "",
      "not_after": "", "days_remaining": 0, "expired": false, "expires_soon": false, "signature_algorithm": "",
      "public_key_algorithm": "", "configured": false, "missing": true,
      "error": "open )" + dir + R"(: not a directory"})"));
  EXPECT_EQ(json["certificates"][1]["file_name"], "web.crt");
}

// A lego directory judged at a fixed time: the 30-day boundary, a job without
// its file, an unmatched file, a file that is no certificate.
TEST(PrintCertificates, TableAndJsonAtTheThirtyDayBoundary) {
  TempDir tmp;
  auto write = [&](const std::string& name, int64_t notAfter, std::vector<std::string> dns) {
    CertSpec s;
    s.subject = {{"CN", dns.front()}};
    s.issuer = {{"C", "US"}, {"O", "Let's Encrypt"}, {"CN", "R3"}};
    // This moves the names out of dns, so the subject above has to read the first one beforehand.
    s.dnsNames = std::move(dns);
    s.notBefore = kNow - 60 * kDay;
    s.notAfter = notAfter;
    s.serial = "4660";
    tmp.write("lego/certificates/" + name, makeCertificatePem(s));
  };
  // Exactly 30 days left still counts as expiring soon; one second more is valid. Both show 30
  // days, as the remainder is cut to whole days. A not_after equal to the current time is already
  // expired.
  write("soon.crt", kNow + 30 * kDay, {"soon.example"});
  write("valid.crt", kNow + 30 * kDay + 1, {"valid.example", "www.valid.example"});
  write("expired.crt", kNow, {"expired.example"});
  // With no names to read, the listing falls back to the file name without .crt, giving junk as
  // the domain.
  tmp.write("lego/certificates/junk.crt", "junk");

  aw::JobConfig soon;
  soon.id = 7;
  soon.name = "soon";
  soon.domains = std::vector<std::string>{"soon.example"};
  aw::JobConfig ghost;
  ghost.id = 8;
  ghost.name = "ghost";
  ghost.domains = std::vector<std::string>{"ghost.example"};

  auto inv = aw::buildCertificateInventory(tmp.path("lego"), {soon, ghost}, aw::SysTime(std::chrono::seconds(kNow)));
  // The missing certificate comes first, the rest follow by file name. A suffix such as +1 counts
  // the names beyond the first, and the orphan lines keep the table's order.
  EXPECT_EQ(table(inv.certificates),
            "DOMAIN            JOB    STATUS        EXPIRES               DAYS  ISSUER  FILE\n"
            "ghost.example     ghost  missing       -                     0     -       ghost.crt\n"
            "expired.example   -      expired       2026-01-02T03:04:05Z  0     R3      expired.crt\n"
            "junk              -      error         -                     0     -       junk.crt\n"
            "soon.example      soon   expires-soon  2026-02-01T03:04:05Z  30    R3      soon.crt\n"
            "valid.example +1  -      valid         2026-02-01T03:04:06Z  30    R3      valid.crt\n"
            // The files of no job, each with the command that removes it.
            "orphan: expired.crt belongs to no job: acmewright certificates delete expired --yes\n"
            "orphan: junk.crt belongs to no job: acmewright certificates delete junk --yes\n"
            "orphan: valid.crt belongs to no job: acmewright certificates delete valid --yes\n");

  std::string dir = tmp.path("lego/certificates");
  // Builds the expected JSON of a readable certificate. The matched job's id is fixed at 7, so the
  // one job name that fits here is soon; with an empty name the job keys are left out, and the
  // orphan mark and removal command appear instead.
  auto certificate = [&](const std::string& file, const std::string& domains, const std::string& notAfter, bool expired,
                         bool expiresSoon, const std::string& job) {
    // Cuts the first quoted text out of domains: with eight blanks before "valid.example" the
    // quotes lie at 8 and 22, which gives 13 characters.
    size_t open = domains.find('"');
    std::string primary = domains.substr(open + 1, domains.find('"', open + 1) - open - 1);
    // The issuer reads in reverse of the order given to the certificate, with the country last.
    return "    {\n"
           "      \"file_name\": \"" +
           file +
           "\",\n"
           "      \"path\": \"" +
           dir + "/" + file +
           "\",\n"
           "      \"primary_domain\": \"" +
           primary +
           "\",\n"
           "      \"domains\": [\n" +
           domains +
           "\n      ],\n"
           "      \"issuer\": \"CN=R3,O=Let's Encrypt,C=US\",\n"
           "      \"subject\": \"CN=" +
           primary +
           "\",\n"
           "      \"serial_number\": \"4660\",\n"
           "      \"not_before\": \"2025-11-03T03:04:05Z\",\n"
           "      \"not_after\": \"" +
           notAfter +
           "\",\n"
           "      \"days_remaining\": " +
           (expired ? "0" : "30") +
           ",\n"
           "      \"expired\": " +
           (expired ? "true" : "false") +
           ",\n"
           "      \"expires_soon\": " +
           (expiresSoon ? "true" : "false") +
           ",\n"
           "      \"signature_algorithm\": \"ECDSA-SHA256\",\n"
           "      \"public_key_algorithm\": \"ECDSA\",\n" +
           (job.empty() ? "" : "      \"matched_job\": \"" + job + "\",\n      \"matched_job_id\": 7,\n") +
           "      \"configured\": " + (job.empty() ? "false" : "true") +
           ",\n"
           "      \"missing\": false" +
           (job.empty() ? ",\n      \"orphan\": true,\n      \"remove_command\": \"acmewright certificates delete " +
                              file.substr(0, file.size() - 4) + " --yes\"\n"
                        : "\n") +
           "    }";
  };
  // Exact text is compared so that absent keys show too: ghost has no error and no orphan mark,
  // junk has both. Domains is null for junk because no name could be read, while ghost takes its
  // own from the job.
  std::string want =
      "{\n"
      "  \"lego_path\": \"" +
      tmp.path("lego") +
      "\",\n"
      "  \"certificates\": [\n"
      "    {\n"
      "      \"file_name\": \"ghost.crt\",\n"
      "      \"path\": \"" +
      dir +
      "/ghost.crt\",\n"
      "      \"primary_domain\": \"ghost.example\",\n"
      "      \"domains\": [\n        \"ghost.example\"\n      ],\n"
      "      \"issuer\": \"\",\n"
      "      \"subject\": \"\",\n"
      "      \"serial_number\": \"\",\n"
      "      \"not_before\": \"\",\n"
      "      \"not_after\": \"\",\n"
      "      \"days_remaining\": 0,\n"
      "      \"expired\": false,\n"
      "      \"expires_soon\": false,\n"
      "      \"signature_algorithm\": \"\",\n"
      "      \"public_key_algorithm\": \"\",\n"
      "      \"matched_job\": \"ghost\",\n"
      "      \"matched_job_id\": 8,\n"
      "      \"configured\": true,\n"
      "      \"missing\": true\n"
      "    },\n" +
      certificate("expired.crt", "        \"expired.example\"", "2026-01-02T03:04:05Z", true, false, "") + ",\n" +
      "    {\n"
      "      \"file_name\": \"junk.crt\",\n"
      "      \"path\": \"" +
      dir +
      "/junk.crt\",\n"
      "      \"primary_domain\": \"junk\",\n"
      "      \"domains\": null,\n"
      "      \"issuer\": \"\",\n"
      "      \"subject\": \"\",\n"
      "      \"serial_number\": \"\",\n"
      "      \"not_before\": \"\",\n"
      "      \"not_after\": \"\",\n"
      "      \"days_remaining\": 0,\n"
      "      \"expired\": false,\n"
      "      \"expires_soon\": false,\n"
      "      \"signature_algorithm\": \"\",\n"
      "      \"public_key_algorithm\": \"\",\n"
      "      \"configured\": false,\n"
      "      \"missing\": false,\n"
      "      \"error\": \"certificate PEM block not found\",\n"
      "      \"orphan\": true,\n"
      "      \"remove_command\": \"acmewright certificates delete junk --yes\"\n"
      "    },\n" +
      certificate("soon.crt", "        \"soon.example\"", "2026-02-01T03:04:05Z", false, true, "soon") + ",\n" +
      certificate("valid.crt", "        \"valid.example\",\n        \"www.valid.example\"", "2026-02-01T03:04:06Z",
                  false, false, "") +
      "\n  ]\n}\n";
  EXPECT_EQ(jsonText(inv), want);
}

}  // namespace
}  // namespace awtest
