/*
 * These tests run the `certificates list` command in a sandbox and compare its table and JSON with
 * what the files and stored jobs there must yield. A test first writes certificates and stores
 * jobs, then starts the command, which reads both from disk. Expected text is built from the same
 * timestamps as the certificates, so no test depends on a fixed date. Since the command reads the
 * real clock a little later than the test does, end times keep a margin around whole days.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "cli/job_fixtures.hpp"
#include "base/table.hpp"
#include "cli/sandbox.hpp"
#include "support/test_certs.hpp"

namespace awtest {
namespace {

namespace fs = std::filesystem;

// Seconds. The unnamed namespace gives this constant and the helpers below internal linkage, so
// check_test.cpp can define its own of the same names.
constexpr int64_t kDay = 24 * 3600;

// Drops the fraction, so a clock read later in the same second gives an equal value.
int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// `t` as the listing writes it: 2026-01-02T03:04:05Z.
std::string utcText(int64_t t) {
  auto tt = static_cast<time_t>(t);
  struct tm tm {};
  ::gmtime_r(&tt, &tm);
  // The text is 20 characters and a terminating null for a four-digit year, which fits; strftime
  // leaves the buffer unspecified when the result does not fit.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Writes a certificate for `dns` (common name `cn`) valid for `lifetimeDays` up to `notAfter` as certificates/`file`.
void writeCertificate(const Sandbox& sb, const std::string& file, std::vector<std::string> dns, const std::string& cn,
                      int64_t notAfter,
                      std::vector<NameAttribute> issuer = {{"C", "US"}, {"O", "Let's Encrypt"}, {"CN", "R3"}},
                      int64_t lifetimeDays = 90) {
  // The start is counted back from the end, so a `notAfter` further ahead than `lifetimeDays`
  // gives a certificate that is not valid yet. With the default 90 days, an end in 100 days means
  // a start in 10.
  CertSpec s;
  s.subject = {{"CN", cn}};
  s.issuer = std::move(issuer);
  s.dnsNames = std::move(dns);
  s.notBefore = notAfter - lifetimeDays * kDay;
  s.notAfter = notAfter;
  sb.write("lego/certificates/" + file, makeCertificatePem(s));
}

// The table the listing prints for `rows` (cells of one row separated by tabs), header first.
std::string tableOf(const std::vector<std::string>& rows) {
  // The padding comes from aw::formatTable, so callers state just the cells and the row order. A
  // row needs all seven cells, with "-" or an empty cell where there is no value.
  std::string text = "DOMAIN\tJOB\tSTATUS\tEXPIRES\tDAYS\tISSUER\tFILE\n";
  for (const auto& r : rows) text += r + "\n";
  return aw::formatTable(text);
}

// The lines after the table naming the files `names` (without ".crt") of no job.
std::string orphanLines(const std::vector<std::string>& names) {
  // The names must be in the order of the table rows, as the result is compared as one text. An
  // empty list gives an empty string.
  std::string text;
  for (const auto& n : names)
    text += "orphan: " + n + ".crt belongs to no job: acmewright certificates delete " + n + " --yes\n";
  return text;
}

// The entry for `file` in the parsed JSON listing.
aw::json entry(const aw::json& doc, const std::string& file) {
  for (const auto& c : doc.at("certificates"))
    if (c.at("file_name") == file) return c;
  // Marks the test as failed but lets it go on. Looking up a key in the empty object returned
  // below gives null, so the caller's comparisons fail too instead of reading another file's
  // entry.
  ADD_FAILURE() << "no entry " << file;
  return aw::json::object();
}

// Runs `args` in the background and waits at most 30 s: the command must finish on its own.
RunResult runBounded(const Sandbox& sb, const std::vector<std::string>& args) {
  // `args` must not be empty, since the failure message reads its first element. The steady clock
  // keeps the limit at 30 s even if the system time is changed meanwhile.
  auto run = sb.start(args);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!run->finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // EXPECT and not ASSERT, because a fatal assertion can be used only in a function returning
  // void.
  EXPECT_TRUE(run->finished()) << "acmewright " << args[0] << " did not finish";
  return run->wait();
}

// With nothing to list the command still succeeds: the table is its header alone and the JSON
// array is empty. The literal strings here also fix the column gaps and the JSON indentation,
// which the other tests do not spell out.
TEST(CertificatesList, NoDirectoryAndNoJobs) {
  Sandbox sb;
  expectOK(sb.run({"certificates", "list"}), "DOMAIN  JOB  STATUS  EXPIRES  DAYS  ISSUER  FILE\n");
  expectOK(sb.run({"certificates", "list", "--json"}),
           "{\n  \"lego_path\": \"" + sb.path("lego") + "\",\n  \"certificates\": []\n}\n");
  // Listing must leave the disk as it was and not create the directory it looked for.
  EXPECT_FALSE(fs::exists(sb.path("lego/certificates")));
}

// Jobs with and without their file, an unmatched wildcard file, files lego
// keeps beside the certificates, names given twice, an issuer without CN.
TEST(CertificatesList, FilesWithTheirJobsInTableAndJson) {
  Sandbox sb;
  // The ids are kept because the JSON repeats them as `matched_job_id`.
  int64_t webId = storeJob(sb, httpJob("web-1"));
  int64_t ghostId = storeJob(sb, httpJob("ghost"));
  int64_t now = unixNow();
  // Days left are whole days with the rest cut off. The extra 12 hours keep the result at 90 while
  // the test runs; with exactly 90 days, one second of delay would give 89.
  int64_t webEnd = now + 90 * kDay + 12 * 3600;
  int64_t wildEnd = now + 200 * kDay + 12 * 3600;
  int64_t namesEnd = now + 45 * kDay + 12 * 3600;
  // Lifetimes longer than the days left: a certificate that starts later is listed otherwise.
  const std::vector<NameAttribute> r3 = {{"C", "US"}, {"O", "Let's Encrypt"}, {"CN", "R3"}};
  // 91 days of lifetime with 90.5 left put the start half a day in the past. The default of 90
  // would put it half a day ahead and change the status.
  writeCertificate(sb, "web-1.crt", {"web-1.example.org"}, "web-1.example.org", webEnd, r3, 91);
  // Neither this issuer certificate nor the key below may appear in the listing, although both lie
  // in the same directory and the first ends in .crt.
  writeCertificate(sb, "web-1.issuer.crt", {}, "R3", webEnd);
  sb.write("lego/certificates/web-1.key", makeKeyPem(KeyKind::P256));
  writeCertificate(sb, "_.example.org.crt", {"*.example.org", "example.org"}, "*.example.org", wildEnd, r3, 365);
  // The common name is in none of the DNS names, so it counts as a third name: the first is shown
  // and the table adds "+2". In the wildcard file above the common name repeats a DNS name and
  // counts once, hence "+1".
  writeCertificate(sb, "names.crt", {"a.example.net", "b.example.net"}, "c.example.net", namesEnd,
                   {{"C", "DE"}, {"O", "Private PKI"}});

  auto table = sb.run({"certificates", "list"});
  // The job without a file comes ahead of the files found. The issuer cell holds the common name,
  // or the whole name with its parts in reverse order where there is none. Unmatched files get an
  // orphan line each; the missing one gets none.
  expectOK(table, tableOf({
                      "ghost.example.org\tghost\tmissing\t-\t0\t-\tghost.crt",
                      "*.example.org +1\t-\tvalid\t" + utcText(wildEnd) + "\t200\tR3\t_.example.org.crt",
                      "a.example.net +2\t-\tvalid\t" + utcText(namesEnd) + "\t45\tO=Private PKI,C=DE\tnames.crt",
                      "web-1.example.org\tweb-1\tvalid\t" + utcText(webEnd) + "\t90\tR3\tweb-1.crt",
                  }) + orphanLines({"_.example.org", "names"}));

  auto out = sb.run({"certificates", "list", "--json"});
  ASSERT_EQ(out.status, 0) << out.err;
  auto doc = aw::json::parse(out.out);
  EXPECT_EQ(doc.at("lego_path"), sb.path("lego"));
  ASSERT_EQ(doc.at("certificates").size(), 4u);
  std::string dir = sb.path("lego/certificates");

  // The whole object is compared, so an added or lost key fails the test. Names come from the job,
  // and `missing` is what tells this entry apart, as `expired` is false and the days are 0.
  auto ghost = doc["certificates"][0];
  EXPECT_EQ(ghost, aw::json::parse(R"({"file_name": "ghost.crt", "path": ")" + dir + R"(/ghost.crt",
    "primary_domain": "ghost.example.org", "domains": ["ghost.example.org"], "issuer": "", "subject": "",
    "serial_number": "", "not_before": "", "not_after": "", "days_remaining": 0, "expired": false,
    "expires_soon": false, "signature_algorithm": "", "public_key_algorithm": "", "matched_job": "ghost",
    "matched_job_id": )" + std::to_string(ghostId) +
                                   R"(, "configured": true, "missing": true})"));

  auto web = entry(doc, "web-1.crt");
  // The serial number is what makeCertificatePem gives when the CertSpec sets none.
  EXPECT_EQ(web, aw::json::parse(R"({"file_name": "web-1.crt", "path": ")" + dir + R"(/web-1.crt",
    "primary_domain": "web-1.example.org", "domains": ["web-1.example.org"],
    "issuer": "CN=R3,O=Let's Encrypt,C=US", "subject": "CN=web-1.example.org", "serial_number": "1",
    "not_before": ")" + utcText(webEnd - 91 * kDay) +
                                 R"(", "not_after": ")" + utcText(webEnd) + R"(",
    "days_remaining": 90, "expired": false, "expires_soon": false, "signature_algorithm": "ECDSA-SHA256",
    "public_key_algorithm": "ECDSA", "matched_job": "web-1", "matched_job_id": )" +
                                 std::to_string(webId) + R"(,
    "configured": true, "missing": false})"));

  auto wild = entry(doc, "_.example.org.crt");
  EXPECT_EQ(wild["domains"], aw::json::parse(R"(["*.example.org", "example.org"])"));
  EXPECT_EQ(wild["configured"], false);
  // Without a job these keys are left out, not set to null or to an empty value.
  EXPECT_FALSE(wild.contains("matched_job"));
  EXPECT_FALSE(wild.contains("matched_job_id"));
  EXPECT_FALSE(wild.contains("error"));

  auto names = entry(doc, "names.crt");
  EXPECT_EQ(names["domains"], aw::json::parse(R"(["a.example.net", "b.example.net", "c.example.net"])"));
  EXPECT_EQ(names["primary_domain"], "a.example.net");
  EXPECT_EQ(names["issuer"], "O=Private PKI,C=DE");
}

// Real clock: the boundary cases with a margin of an hour either side of 30 days.
TEST(CertificatesList, ExpiresSoonValidExpiredAndNotYetValid) {
  Sandbox sb;
  int64_t now = unixNow();
  // Its 90 days start in ten: more days left than its lifetime is no valid certificate.
  writeCertificate(sb, "early.crt", {"early.example"}, "early.example", now + 100 * kDay + 3600);
  // An hour under 30 days counts as 29 and is soon; an hour over counts as 30 and is not. The hour
  // also absorbs the time until the command reads the clock.
  writeCertificate(sb, "soon.crt", {"soon.example"}, "soon.example", now + 30 * kDay - 3600);
  writeCertificate(sb, "later.crt", {"later.example"}, "later.example", now + 30 * kDay + 3600);
  // Cutting off goes towards zero: one second past the end is day 0, and 36 hours past is day -1,
  // not -2. An expired certificate can thus show 0 days, so its status cannot be told from the day
  // count.
  writeCertificate(sb, "gone.crt", {"gone.example"}, "gone.example", now - 1);
  writeCertificate(sb, "long-gone.crt", {"long-gone.example"}, "long-gone.example", now - 36 * 3600 - 60);
  auto table = sb.run({"certificates", "list"});
  expectOK(table, tableOf({
                      "early.example\t-\tnot-yet-valid\t" + utcText(now + 100 * kDay + 3600) + "\t100\tR3\tearly.crt",
                      "gone.example\t-\texpired\t" + utcText(now - 1) + "\t0\tR3\tgone.crt",
                      "later.example\t-\tvalid\t" + utcText(now + 30 * kDay + 3600) + "\t30\tR3\tlater.crt",
                      "long-gone.example\t-\texpired\t" + utcText(now - 36 * 3600 - 60) + "\t-1\tR3\tlong-gone.crt",
                      "soon.example\t-\texpires-soon\t" + utcText(now + 30 * kDay - 3600) + "\t29\tR3\tsoon.crt",
                  }) + orphanLines({"early", "gone", "later", "long-gone", "soon"}));
  auto doc = aw::json::parse(sb.run({"certificates", "list", "--json"}).out);
  struct Want {
    std::string file;
    bool expired, soon;
    int days;
  };
  // `expires_soon` and `expired` exclude each other: a certificate past its end is not also
  // reported as soon.
  for (const auto& w : {Want{"soon.crt", false, true, 29}, Want{"later.crt", false, false, 30},
                        Want{"gone.crt", true, false, 0}, Want{"long-gone.crt", true, false, -1}}) {
    auto e = entry(doc, w.file);
    EXPECT_EQ(e["expired"], w.expired) << w.file;
    EXPECT_EQ(e["expires_soon"], w.soon) << w.file;
    EXPECT_EQ(e["days_remaining"], w.days) << w.file;
  }
}

// Every file that is not a certificate gets its own entry and the command
// lists the rest; a FIFO must not make it wait for a writer.
TEST(CertificatesList, HostileFilesEachGetAnErrorEntry) {
  Sandbox sb;
  int64_t now = unixNow();
  int64_t end = now + 60 * kDay + 12 * 3600;
  writeCertificate(sb, "good.crt", {"good.example"}, "good.example", end);
  std::string pem = sb.read("lego/certificates/good.crt");
  sb.write("lego/certificates/notcert.crt", "hello, I am not a certificate\n");
  // Half of the text has the BEGIN line but not the END line, so no complete PEM block is found.
  sb.write("lego/certificates/truncated.crt", pem.substr(0, pem.size() / 2));
  // A private key stands before a good certificate. The entry must be an error, so the certificate
  // behind the key is not picked up in its place.
  sb.write("lego/certificates/key.crt", makeKeyPem(KeyKind::Rsa) + pem);
  sb.write("lego/certificates/empty.crt", "");
  std::string dir = sb.path("lego/certificates");
  fs::create_directories(dir + "/x.crt");
  // Opening a FIFO for reading normally blocks until something opens it for writing, which nothing
  // does here. That is why this test uses runBounded.
  ASSERT_EQ(::mkfifo((dir + "/fifo.crt").c_str(), 0600), 0);
  // The name exists in the directory but its target does not, so this is an error entry and not a
  // missing certificate.
  fs::create_symlink(dir + "/nowhere", dir + "/dangling.crt");
  // Matches key.crt by name, so an unreadable file can still belong to a job: it shows the job and
  // gets no orphan line.
  storeJob(sb, httpJob("key"));

  auto table = runBounded(sb, {"certificates", "list"});
  expectOK(table, tableOf({
                      "dangling\t-\terror\t-\t0\t-\tdangling.crt",
                      "empty\t-\terror\t-\t0\t-\tempty.crt",
                      "fifo\t-\terror\t-\t0\t-\tfifo.crt",
                      "good.example\t-\tvalid\t" + utcText(end) + "\t60\tR3\tgood.crt",
                      "key\tkey\terror\t-\t0\t-\tkey.crt",
                      "notcert\t-\terror\t-\t0\t-\tnotcert.crt",
                      "truncated\t-\terror\t-\t0\t-\ttruncated.crt",
                      "x\t-\terror\t-\t0\t-\tx.crt",
                  }) + orphanLines({"dangling", "empty", "fifo", "good", "notcert", "truncated", "x"}));

  auto json = runBounded(sb, {"certificates", "list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = aw::json::parse(json.out);
  struct Want {
    std::string file;
    std::string error;
  };
  // The messages differ by the step that failed: opening the link, reading something that is no
  // regular file, or finding a block in text that was read.
  for (const auto& w :
       {Want{"notcert.crt", "certificate PEM block not found"},
        Want{"truncated.crt", "certificate PEM block not found"}, Want{"empty.crt", "certificate PEM block not found"},
        Want{"x.crt", "read " + dir + "/x.crt: is a directory"},
        Want{"fifo.crt", "read " + dir + "/fifo.crt: not a regular file"},
        Want{"dangling.crt", "open " + dir + "/dangling.crt: no such file or directory"}}) {
    auto e = entry(doc, w.file);
    EXPECT_EQ(e["error"], w.error) << w.file;
    EXPECT_TRUE(e["domains"].is_null()) << w.file;
    EXPECT_EQ(e["missing"], false) << w.file;
  }
  auto key = entry(doc, "key.crt");
  EXPECT_TRUE(key["error"].get<std::string>().starts_with("x509: ")) << key["error"];
  EXPECT_EQ(key["domains"], aw::json::parse(R"(["key.example.org"])")) << "a job's names fill in";
  EXPECT_EQ(key["matched_job"], "key");
}

// A directory that cannot be read becomes an entry of its own, named after the directory, and the
// job is still listed as missing its file. The command does not fail.
TEST(CertificatesList, UnreadableDirectoryAndBlankLegoPath) {
  Sandbox sb;
  storeJob(sb, httpJob("web"));
  sb.write("lego/certificates", "a file where the directory belongs");
  auto table = sb.run({"certificates", "list"});
  expectOK(table, tableOf({
                      "\t-\tmissing\t-\t0\t-\tcertificates",
                      "web.example.org\tweb\tmissing\t-\t0\t-\tweb.crt",
                  }));
  auto doc = aw::json::parse(sb.run({"certificates", "list", "--json"}).out);
  auto dirEntry = entry(doc, "certificates");
  EXPECT_EQ(dirEntry["error"], "open " + sb.path("lego/certificates") + ": not a directory");
  EXPECT_TRUE(dirEntry["domains"].is_null());
  EXPECT_EQ(dirEntry["missing"], true);

  // The command sees the new value once writeConfig has put it on disk. Two spaces count as not
  // configured, yet the JSON shows them untrimmed.
  sb.global["lego_path"] = "  ";
  sb.writeConfig();
  doc = aw::json::parse(sb.run({"certificates", "list", "--json"}).out);
  EXPECT_EQ(doc["lego_path"], "  ");
  EXPECT_EQ(entry(doc, "certificates")["error"], "lego path is not configured");
}

TEST(CertificatesList, FailuresAndHelp) {
  Sandbox sb;
  // A configuration that cannot be loaded gives status 1 and leaves standard output empty, so a
  // script reading it gets no partial listing.
  auto noConfig = sb.run({"certificates", "list", "--config", sb.path("missing.json")});
  EXPECT_EQ(noConfig.status, 1);
  EXPECT_EQ(noConfig.out, "");
  EXPECT_TRUE(noConfig.err.starts_with("config load failed: ")) << noConfig.err;

  expectError(sb.run({"certificates", "list", "extra"}),
              "unknown command \"extra\" for \"acmewright certificates list\"");

  // Without a subcommand the group prints its help and succeeds, whereas a surplus argument after
  // `list` is an error.
  auto group = sb.run({"certificates"});
  EXPECT_EQ(group.status, 0);
  EXPECT_NE(group.out.find("Inspect local lego certificate files"), std::string::npos) << group.out;
  EXPECT_NE(group.out.find("List parsed lego certificate metadata"), std::string::npos) << group.out;
}

}  // namespace
}  // namespace awtest
