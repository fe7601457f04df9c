/*
 * Checks the one-line text that runSummaryLine builds from a run summary and a given current time.
 * Each case sends a job name and an optional certificate through RunSummaryLines, while the action
 * word and the two paths stay fixed, and the whole line is compared. The time is passed in, so the
 * day counts do not depend on the real clock.
 */
#include "run/run_summary.hpp"

#include <gtest/gtest.h>

namespace {

using aw::LeafCertificate;
using aw::RunSummary;
using aw::SysTime;

constexpr int64_t kNow = 1798973047;  // 2027-01-03T10:44:07Z

struct SummaryCase {
  std::string name;
  std::string job;
  // Without a certificate the line ends after the paths; one that carries an error text is treated
  // the same way.
  std::optional<LeafCertificate> certificate;
  std::string want;
};

class RunSummaryLines : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(RunSummaryLines, SayWhereTheCertificateIsAndUntilWhen) {
  const SummaryCase& c = GetParam();
  RunSummary s{c.job, "renewed", "/var/lib/acmewright/lego/certificates/web.crt",
               "/var/lib/acmewright/lego/certificates/web.key", c.certificate};
  EXPECT_EQ(aw::runSummaryLine(s, SysTime(std::chrono::seconds(kNow))), c.want);
}

const std::string kFiles =
    "certificate /var/lib/acmewright/lego/certificates/web.crt, key "
    "/var/lib/acmewright/lego/certificates/web.key";

// Days left are rounded down, not towards zero: 89 days and one hour give 89, and an end one
// second ago gives -1, because -1/86400 rounds down to -1. Both 1 and -1 take the singular "day".
INSTANTIATE_TEST_SUITE_P(
    Run, RunSummaryLines,
    ::testing::Values(SummaryCase{"WholeDaysLeftRoundedDown", "web",
                                  LeafCertificate{"ab", kNow - 3600, kNow + 89 * 86400 + 3600, "", {}},
                                  "web: renewed; " + kFiles + ", valid until 2027-04-02T11:44:07Z (89 days)"},
                      SummaryCase{"OneDay", "web", LeafCertificate{"ab", kNow - 3600, kNow + 86400, "", {}},
                                  "web: renewed; " + kFiles + ", valid until 2027-01-04T10:44:07Z (1 day)"},
                      SummaryCase{"ExpiredIsNegative", "web",
                                  LeafCertificate{"ab", kNow - 90 * 86400, kNow - 1, "", {}},
                                  "web: renewed; " + kFiles + ", valid until 2027-01-03T10:44:06Z (-1 day)"},
                      SummaryCase{"AnUnreadableCertificateHasNoValidity", "web",
                                  LeafCertificate{"ab", 0, 0, "x509: malformed certificate", {}},
                                  "web: renewed; " + kFiles},
                      SummaryCase{"NoCertificate", "web", std::nullopt, "web: renewed; " + kFiles},
                      SummaryCase{"AJobNameIsEscaped", "w\neb", std::nullopt, "w\\neb: renewed; " + kFiles}),
    [](const auto& p) { return p.param.name; });

}  // namespace
