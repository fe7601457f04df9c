// A job whose names changed gets a certificate for exactly its names at the
// next run, whatever the threshold says; until then `check`, doctor and
// `certificates list` say how the names differ.
#include <gtest/gtest.h>

#include "cli/run_fixtures.hpp"
#include "support/test_certs.hpp"

namespace awtest {
namespace {

// A fixed date keeps these certificates the same on every run. Ninety days on, they end at
// 1775001600, which is 2026-04-01T00:00:00Z.
constexpr int64_t kStart = 1767225600;  // 2026-01-01T00:00:00Z

// A certificate for `names` valid for 90 days from kStart, told apart by `serial`.
std::string certificateFor(const std::vector<std::string>& names, const std::string& serial = "1") {
  CertSpec spec;
  // The first name becomes the common name, so the list must not be empty: front() on an empty
  // vector is undefined.
  spec.subject = {{"CN", names.front()}};
  // Names go in with the order and letter case given, which the cases on order and case depend on.
  spec.dnsNames = names;
  spec.notBefore = kStart;
  spec.notAfter = kStart + 90 * 86400;
  spec.serial = serial;
  return makeCertificatePem(spec);
}

// A certificate for `names` that is still valid for 80 days from now.
std::string currentCertificateFor(const std::vector<std::string>& names) {
  // The real clock, because the commands that use these certificates judge how long they remain
  // valid. With fixed dates the test would begin to fail once they had passed.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  CertSpec spec;
  spec.subject = {{"CN", names.front()}};
  spec.dnsNames = names;
  spec.notAfter = now + 80 * 86400;
  // Counted back from the end, so the certificate began ten days ago: now + 80 days - 90 days. It
  // is already valid and far from its end, which leaves the names as the thing to report.
  spec.notBefore = spec.notAfter - 90 * 86400;
  return makeCertificatePem(spec);
}

// One row of the table below: what the job asks for, what the existing certificate holds, and how
// the run is expected to look from outside.
struct NamesCase {
  std::string name;
  std::vector<std::string> jobDomains;
  std::vector<std::string> certificateNames;
  bool lego5;
  std::string legoCommand;  // the command word lego is given
  std::string namesLog;     // the names_differ value the run log shows; empty: no such line
  std::string outcome;      // when lego writes a certificate for the job's names
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of NamesCase.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class NamesRun : public RunSandbox, public ::testing::WithParamInterface<NamesCase> {};

// Every case starts with a certificate already in place and runs renew, so the choice between
// renewing and issuing anew rests on comparing the names.
TEST_P(NamesRun, ObtainsACertificateForExactlyTheJobsNames) {
  const NamesCase& c = GetParam();
  if (c.lego5) sb.useLego5();
  addJob(httpRunJob("web.example.org", c.jobDomains));
  addAccount();
  // Filed under the job's name, which is how the run comes to compare it with the job's domains.
  addCertificate("web.example.org", certificateFor(c.certificateNames));
  // The new certificate has serial 2 and the old one serial 1, so the two differ even where the
  // names are the same.
  sb.write("fake/lego.crt", certificateFor(c.jobDomains, "2"));
  sb.write("fake/issue", "");

  auto r = sb.run({"renew", "web.example.org"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto argv = sb.legoArgv();
  // One call exactly: a change of names must not lead to a renewal followed by a second request.
  // The check is fatal because the lines below read argv[0].
  ASSERT_EQ(argv.size(), 1u);
  // lego 4 gets the command word before its options, lego 5 after its options.
  EXPECT_NE(std::find(argv[0].begin(), argv[0].end(), c.legoCommand), argv[0].end()) << r.out;
  if (c.legoCommand == "run") {
    // Finding run somewhere in the call is not enough, since a lego 4 renewal of the old names
    // must not be asked for as well.
    EXPECT_EQ(std::find(argv[0].begin(), argv[0].end(), "renew"), argv[0].end());
  }
  std::vector<std::string> domains;
  for (size_t i = 0; i + 1 < argv[0].size(); ++i)
    if (argv[0][i] == "--domains" || argv[0][i] == "-d") domains.push_back(argv[0][i + 1]);
  // Compares the order too, so the job's first domain stays first. Names that are only in the old
  // certificate must be gone from the request.
  EXPECT_EQ(domains, c.jobDomains);

  // The log's action is not always the word lego is given. A lego 5 renewal uses the command run,
  // yet it is logged as renew; with lego 4 the two agree.
  const std::string action = c.legoCommand == "run" && !c.lego5 ? "run" : "renew";
  const std::string line =
      "run_id=1 job=\"web.example.org\" action=" + action + " names_differ=\"" + c.namesLog + "\" event=names_changed";
  auto lines = logLines(r.out);
  // For the case with equal names the line is built with an empty value and must not occur at all.
  // In the others it must occur once, and lines are compared whole.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), c.namesLog.empty() ? 0 : 1) << r.out;
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  // The outcome follows from the names and not from the command: the lego 5 case is logged as a
  // renewal but recorded as issued, because the new certificate covers other names.
  EXPECT_EQ(recorded[0].outcome, c.outcome);
}

// Names are compared as sets without regard to case. For the job {web, new} and the certificate
// {web, old}, web cancels out, new is missing and old is extra, and the missing part is written
// first. The case names become part of the test names, so they may hold only letters and digits
// and must differ.
INSTANTIATE_TEST_SUITE_P(Run, NamesRun,
                         ::testing::Values(NamesCase{.name = "AnAddedNameIssuesAnew",
                                                     .jobDomains = {"web.example.org", "b.example.org"},
                                                     .certificateNames = {"web.example.org"},
                                                     .lego5 = false,
                                                     .legoCommand = "run",
                                                     .namesLog = "missing b.example.org",
                                                     .outcome = "issued"},
                                           NamesCase{.name = "ARemovedNameIssuesAnew",
                                                     .jobDomains = {"web.example.org"},
                                                     .certificateNames = {"web.example.org", "old.example.org"},
                                                     .lego5 = false,
                                                     .legoCommand = "run",
                                                     .namesLog = "extra old.example.org",
                                                     .outcome = "issued"},
                                           NamesCase{.name = "BothAreNamed",
                                                     .jobDomains = {"web.example.org", "new.example.org"},
                                                     .certificateNames = {"web.example.org", "old.example.org"},
                                                     .lego5 = false,
                                                     .legoCommand = "run",
                                                     .namesLog = "missing new.example.org; extra old.example.org",
                                                     .outcome = "issued"},
                                           NamesCase{.name = "OrderAndLetterCaseDoNotCount",
                                                     .jobDomains = {"web.example.org", "www.example.org"},
                                                     .certificateNames = {"WWW.Example.org", "web.example.org"},
                                                     .lego5 = false,
                                                     .legoCommand = "renew",
                                                     .namesLog = "",
                                                     .outcome = "renewed"},
                                           NamesCase{.name = "Lego5RenewsOnItsOwnAndTheOutcomeIsIssued",
                                                     .jobDomains = {"web.example.org", "b.example.org"},
                                                     .certificateNames = {"web.example.org"},
                                                     .lego5 = true,
                                                     .legoCommand = "run",
                                                     .namesLog = "missing b.example.org",
                                                     .outcome = "issued"}),
                         [](const auto& p) { return p.param.name; });

// Nothing is run for these jobs, so the reports must work out the difference from the stored job
// and the certificate file alone.
TEST_F(RunSandbox, CheckDoctorAndTheCertificateListShowNamesThatDiffer) {
  addJob(httpRunJob("shop", {"shop.example.org", "b.example.org"}));
  addJob(httpRunJob("blog", {"blog.example.org"}));
  addJob(httpRunJob("same", {"same.example.org", "www.same.example.org"}));
  addCertificate("shop", currentCertificateFor({"shop.example.org"}));
  // No name in common with its job, so this one has both a missing and an extra part.
  addCertificate("blog", currentCertificateFor({"other.example.net"}));
  addCertificate("same", currentCertificateFor({"WWW.same.example.org", "same.example.org"}));

  auto check = sb.run({"check"});
  // The certificates are all well within their dates, so differing names are enough by themselves
  // to make check end with status 1.
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  EXPECT_NE(check.out.find("WARNING: shop: names differ: missing b.example.org\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("WARNING: blog: names differ: missing blog.example.org; extra other.example.net\n"),
            std::string::npos)
      << check.out;
  // The third job differs from its certificate in order and letter case and must not be mentioned
  // at all.
  EXPECT_EQ(check.out.find("same:"), std::string::npos) << check.out;

  auto doctor = sb.run({"doctor"});
  EXPECT_NE(doctor.out.find(", names differ: missing b.example.org\n"), std::string::npos) << doctor.out;
  auto doctorJson = sb.run({"doctor", "--json"});
  auto jobs = aw::json::parse(doctorJson.out)["job_checks"];
  std::map<std::string, aw::json> byName;
  // The entries are read through const references, where indexing a key that does not exist is
  // undefined. Each entry therefore has to carry names_differ even when there is nothing to
  // report.
  for (const auto& j : jobs) byName[j["name"].get<std::string>()] = j["names_differ"];
  EXPECT_EQ(byName["shop"], "missing b.example.org");
  // Null stands for names that agree, which a reader can tell apart from a text without parsing
  // it.
  EXPECT_TRUE(byName["same"].is_null());

  auto list = sb.run({"certificates", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  // The table shows the first name as the certificate spells it and counts the others: two names
  // give "+1". The newline in front ties the match to the start of a row.
  EXPECT_NE(list.out.find("\nWWW.same.example.org +1 "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\nshop.example.org "), std::string::npos) << list.out;
  auto listJson = sb.run({"certificates", "list", "--json"});
  const aw::json listed = aw::json::parse(listJson.out);
  for (const auto& c : listed["certificates"])
    if (c["matched_job"] == "same") {
      // The listing keeps the certificate's own order and spelling. Ignoring case is for comparing
      // the names with the job's, not for what is shown.
      EXPECT_EQ(c["domains"], aw::json::parse(R"(["WWW.same.example.org","same.example.org"])"));
    }
}

}  // namespace
}  // namespace awtest
