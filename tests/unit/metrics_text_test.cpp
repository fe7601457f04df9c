/*
 * Checks how certificate and job state becomes Prometheus text and how that text reaches the disk.
 * The string tests cover label escaping and taking the common name out of a distinguished name.
 * The rendering test feeds a hand-built report and a fixed time to renderMetrics and looks for
 * whole lines. The file tests write into a temporary directory and check replacement, mode, errors
 * and the removal of leftovers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <time.h>
#include <vector>

#include "monitor/metrics_text.hpp"
#include "support/temp_dir.hpp"

namespace awtest {
namespace {

// Backslash, double quote and line feed are escaped. Valid UTF-8 passes unchanged, while the lone
// byte FF becomes the replacement character EF BF BD, so the text stays valid UTF-8.
TEST(MetricsText, LabelValuesAreEscapedAsTheExpositionFormatSays) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "plain"},  {R"(a"b)", R"(a\"b)"},          {R"(a\b)", R"(a\\b)"},
      {"a\nb", R"(a\nb)"}, {"caf\xC3\xA9", "caf\xC3\xA9"}, {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::escapeLabelValue(c.in), c.want) << c.in;
}

// The CN may stand first or last, a blank after the comma is skipped, and a name without a CN
// gives an empty string.
TEST(MetricsText, CommonNameOfADistinguishedName) {
  EXPECT_EQ(aw::commonName("CN=R3,O=Let's Encrypt,C=US"), "R3");
  EXPECT_EQ(aw::commonName("C=US, O=Example, CN=web.example.org"), "web.example.org");
  EXPECT_EQ(aw::commonName("O=No Name"), "");
  // The inventory's escapes are undone: the label value is the name itself.
  EXPECT_EQ(aw::commonName(R"(CN=Test \"Quoted\" CA\, Inc.,O=x)"), "Test \"Quoted\" CA, Inc.");
  // A doubled backslash stands for one, and \0A for the line feed. The second pair is consumed
  // before AB is looked at, so AB stays two letters and is not read as a hex escape.
  EXPECT_EQ(aw::commonName(R"(CN=a\\b\0Ac\\AB,O=x)"), "a\\b\nc\\AB");
  // The escaped comma keeps CN=y inside the value of O, so the first real CN is z.
  EXPECT_EQ(aw::commonName(R"(O=x\,CN=y,CN=z)"), "z");
}

TEST(MetricsText, EveryFamilyHasHelpAndTypeAndSamplesCarryTheirLabels) {
  aw::CheckReport report;
  aw::JobCertificateStatus s;
  s.job = "web";
  s.provider = "http";
  s.certificate.path = "/var/lib/acmewright/lego/certificates/web.crt";
  s.certificate.subject = "CN=web.example.org";
  s.certificate.issuer = "CN=R3,O=Let's Encrypt,C=US";
  s.certificate.serialNumber = "42";
  s.certificate.notBeforeSeconds = 1767225600;
  s.certificate.notAfterSeconds = 1774972800;
  aw::JobRunTimes runs;
  // The extra 250 ms must not show: the expected sample is the whole second 1767312000.
  runs.lastRunAt = aw::utcTime(aw::SysTime(std::chrono::seconds(1767312000)) + std::chrono::milliseconds(250));
  // A failed last run does not hide the earlier success: both timestamps are expected, with 0 in
  // the success gauge.
  runs.lastRunSuccess = false;
  runs.lastSuccessAt = aw::utcTime(aw::SysTime(std::chrono::seconds(1767225700)));
  s.runs = runs;
  report.jobs.push_back(s);
  report.eventsPending = 3;

  std::string text = aw::renderMetrics(report, aw::SysTime(std::chrono::seconds(1774972800)));
  // Shared by the three certificate samples. Whole lines are matched, so the order of the labels
  // counts too.
  const std::string cert = R"({filepath="/var/lib/acmewright/lego/certificates/web.crt",issuer_CN="R3",)"
                           R"(serial_number="42",subject_CN="web.example.org"})";
  for (const std::string& line : std::vector<std::string>{
           "# TYPE x509_cert_not_after gauge",
           "x509_cert_not_before" + cert + " 1767225600",
           "x509_cert_not_after" + cert + " 1774972800",
           "x509_cert_expired" + cert + " 1",  // at not_after it has expired
           R"(acmewright_job_last_run_timestamp_seconds{job="web",provider="http"} 1767312000)",
           R"(acmewright_job_last_success_timestamp_seconds{job="web",provider="http"} 1767225700)",
           R"(acmewright_job_last_run_success{job="web",provider="http"} 0)",
           R"(acmewright_job_certificate_not_after_seconds{job="web",provider="http"} 1774972800)",
           "# HELP acmewright_events_pending Spooled events not delivered yet",
           "acmewright_events_pending 3",
       })
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;

  // A job without a certificate or runs gives none of their samples.
  report.jobs[0].certificate.missing = true;
  report.jobs[0].runs.reset();
  text = aw::renderMetrics(report, aw::SysTime(std::chrono::seconds(0)));
  // The job label, the file path and the subject all contain "web", so its absence shows that no
  // sample of this job is left.
  EXPECT_EQ(text.find("web"), std::string::npos) << text;
  EXPECT_NE(text.find("# TYPE x509_cert_not_after gauge\n"), std::string::npos);
}

TEST(MetricsText, TheFileIsReplacedWholeWithMode0644) {
  TempDir tmp;
  std::string path = tmp.path("acmewright.prom");
  ::umask(077);
  // Under umask 077 a file created with 0644 would end up as 0600, so the mode expected below
  // cannot come from creation alone.
  ASSERT_TRUE(aw::writeMetricsTextfile(path, "a 1\n"));
  ASSERT_TRUE(aw::writeMetricsTextfile(path, "b 2\n"));
  ::umask(022);
  EXPECT_EQ(tmp.read("acmewright.prom"), "b 2\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, which must be
  // clear.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  auto missingDir = aw::writeMetricsTextfile(tmp.path("no/such/dir.prom"), "x 1\n");
  ASSERT_FALSE(missingDir);
  EXPECT_NE(missingDir.error().text().find("write metrics "), std::string::npos) << missingDir.error().text();
}

// A check killed between creating its temporary file and the rename leaves
// the temporary behind; the next write removes it once it is old, and keeps
// a young one, which may be another check's at work.
TEST(MetricsText, AWriteRemovesTheOldTemporaryOfAKilledCheck) {
  TempDir tmp;
  const std::string path = tmp.path("acmewright.prom");
  // Only the first may go: the second is young, and the third belongs to another metrics file
  // although it is old.
  for (const char* rel : {".acmewright.prom.Old123", ".acmewright.prom.New456", ".other.prom.Old789"})
    tmp.write(rel, "half", 0644);
  for (const char* rel : {".acmewright.prom.Old123", ".other.prom.Old789"}) {
    // Sets access and modification time back by 300 seconds; New456 keeps its fresh times.
    struct timespec t[2] = {{::time(nullptr) - 300, 0}, {::time(nullptr) - 300, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tmp.path(rel).c_str(), t, 0), 0) << rel;
  }
  ASSERT_TRUE(aw::writeMetricsTextfile(path, "a 1\n"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) names.push_back(e.path().filename());
  // directory_iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".acmewright.prom.New456", ".other.prom.Old789", "acmewright.prom"}));
}

}  // namespace
}  // namespace awtest
