/*
 * Checks the decisions around a renewal that need no run of lego: what a finished run counts as,
 * whether its hook follows, how many days before the end a renewal is due and which program a hook
 * command starts. They chain together: the leaf's hash before and after a run gives the outcome,
 * the outcome decides on the hook, and the leaf's lifetime gives the threshold. An empty hash
 * stands for no certificate. The LeafCertificate tests write files, in a temporary directory; the
 * other tests work on plain values.
 */
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "domain/renew_policy.hpp"
#include "lego/leaf_certificate.hpp"
#include "doctor/renewal_check.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace {

using aw::RunOutcomeKind;
using std::chrono::days;
using std::chrono::seconds;

// A failed run is Failed even if the leaf changed from "aa" to "bb". After a success, a new
// certificate needs a non-empty hash that differs from the one before; an empty hash before then
// makes it Issued instead of Renewed.
TEST(RunOutcome, ComesFromTheLeafBeforeAndAfterTheRun) {
  struct Case {
    bool success;
    std::string before, after;
    RunOutcomeKind outcome;
  } cases[] = {
      {true, "", "aa", RunOutcomeKind::Issued},
      {true, "aa", "bb", RunOutcomeKind::Renewed},
      {true, "aa", "aa", RunOutcomeKind::Unchanged},
      // lego succeeded and left no certificate where the job's would be: nothing changed that a hook could use.
      {true, "", "", RunOutcomeKind::Unchanged},
      {true, "aa", "", RunOutcomeKind::Unchanged},
      {false, "", "aa", RunOutcomeKind::Failed},
      {false, "aa", "bb", RunOutcomeKind::Failed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aw::decideRunOutcome(c.success, c.before, c.after), c.outcome)
        << c.success << " " << c.before << " -> " << c.after;
  EXPECT_EQ(aw::runOutcomeName(RunOutcomeKind::Issued), "issued");
  EXPECT_EQ(aw::runOutcomeName(RunOutcomeKind::Renewed), "renewed");
  EXPECT_EQ(aw::runOutcomeName(RunOutcomeKind::Unchanged), "unchanged");
  EXPECT_EQ(aw::runOutcomeName(RunOutcomeKind::Failed), "failed");
}

TEST(PostHookOn, ChangedRunsOnlyForANewCertificate) {
  // Failed is left out of the list, so nothing here settles what postHookRuns answers for a failed
  // run.
  for (auto outcome : {RunOutcomeKind::Issued, RunOutcomeKind::Renewed, RunOutcomeKind::Unchanged}) {
    EXPECT_TRUE(aw::postHookRuns(aw::PostHookOn::Success, outcome));
    EXPECT_EQ(aw::postHookRuns(aw::PostHookOn::Changed, outcome), outcome != RunOutcomeKind::Unchanged);
  }
  // Blanks around the word and its letter case are ignored, but an empty word is an error and not
  // a default.
  EXPECT_EQ(aw::parsePostHookOn(" Changed ").value(), aw::PostHookOn::Changed);
  EXPECT_EQ(aw::parsePostHookOn("success").value(), aw::PostHookOn::Success);
  auto bad = aw::parsePostHookOn("always");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid post_hook_on \"always\" (want success or changed)");
  EXPECT_FALSE(aw::parsePostHookOn(""));
}

TEST(RenewWindow, ParsesBothWords) {
  EXPECT_EQ(aw::parseRenewWindow("LIFETIME").value(), aw::RenewWindow::Lifetime);
  EXPECT_EQ(aw::parseRenewWindow("days").value(), aw::RenewWindow::Days);
  auto bad = aw::parseRenewWindow("weekly");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid renew_window \"weekly\" (want days or lifetime)");
}

// Up to and including 10 days the threshold is half the lifetime, above that a third, both rounded
// up to whole days. 64 days give 21.33, so 22; 160 hours give 80 hours, or 3.33 days, so 4. The
// threshold therefore drops from 5 to 4 days when the lifetime passes 10 days by one second.
TEST(RenewThreshold, IsAThirdOfTheLifetimeOrHalfForShortOnes) {
  struct Case {
    const char* name;
    std::optional<seconds> lifetime;
    int64_t days;
  } cases[] = {
      {"90 days", days(90), 30},
      {"Let's Encrypt's 90 days less a second", days(90) - seconds(1), 30},
      {"64 days", days(64), 22},
      {"45 days", days(45), 15},
      {"just over 10 days: a third, rounded up", days(10) + seconds(1), 4},
      {"10 days: half", days(10), 5},
      {"6 days", days(6), 3},
      {"160 hours", std::chrono::hours(160), 4},
      {"one hour: at least a day", std::chrono::hours(1), 1},
      {"no certificate: the fixed days", std::nullopt, 30},
      {"a lifetime that is not above zero: the fixed days", seconds(0), 30},
      {"a lifetime that is negative: the fixed days", seconds(-5), 30},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aw::renewThresholdDays(aw::RenewWindow::Lifetime, 30, c.lifetime), c.days) << c.name;
  // A fixed window never looks at the certificate.
  EXPECT_EQ(aw::renewThresholdDays(aw::RenewWindow::Days, 30, days(6)), 30);
  EXPECT_EQ(aw::renewThresholdDays(aw::RenewWindow::Days, 12, std::nullopt), 12);
}

class LeafCertificate : public ::testing::Test {
protected:
  awtest::TempDir dir;
};

TEST_F(LeafCertificate, HashesTheFirstBlockAndReadsItsValidity) {
  awtest::CertSpec spec;
  spec.notBefore = 1767225600;
  spec.notAfter = 1767225600 + 45 * 86400;
  std::string leaf = awtest::makeCertificatePem(spec);
  // The second block gets another serial and so another hash: hashing the last block or the whole
  // file would fail the comparison below.
  spec.serial = "2";
  dir.write("web.crt", leaf + awtest::makeCertificatePem(spec));
  auto got = aw::readLeafCertificate(dir.path("web.crt"));
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(got->has_value());
  // The hash covers the decoded DER bytes, not the PEM text around them.
  EXPECT_EQ((*got)->sha256, aw::sha256Hex(awtest::derOf(leaf)));
  EXPECT_EQ((*got)->sha256.size(), 64u);
  EXPECT_EQ((*got)->notBefore, 1767225600);
  EXPECT_EQ((*got)->lifetime(), days(45));
  EXPECT_EQ((*got)->error, "");
}

TEST_F(LeafCertificate, MissingIsNothingAndOtherFilesAreTold) {
  // The outer result tells whether reading worked, the inner optional whether there was a
  // certificate. A missing file is therefore a success that holds nothing, as before a first
  // issuance.
  auto missing = aw::readLeafCertificate(dir.path("none.crt"));
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_FALSE(missing->has_value());

  dir.write("text.crt", "not a certificate\n");
  auto text = aw::readLeafCertificate(dir.path("text.crt"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "certificate " + dir.path("text.crt") + ": certificate PEM block not found");

  // A PEM block that is no certificate still has a hash to compare, but no validity.
  dir.write("junk.crt", "-----BEGIN CERTIFICATE-----\nAAECAw==\n-----END CERTIFICATE-----\n");
  auto junk = aw::readLeafCertificate(dir.path("junk.crt"));
  ASSERT_TRUE(junk) << junk.error().text();
  ASSERT_TRUE(junk->has_value());
  // The explicit length matters: taken as a C string, the literal would end at its leading zero
  // byte.
  EXPECT_EQ((*junk)->sha256, aw::sha256Hex(std::string("\x00\x01\x02\x03", 4)));
  EXPECT_NE((*junk)->error, "");
  EXPECT_EQ((*junk)->lifetime(), seconds(0));
}

TEST(Sha256Hex, MatchesTheKnownDigest) {
  EXPECT_EQ(aw::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Leading assignments such as LANG=C are skipped, while "=x" has no name before the equals sign
// and counts as the program. A first word with a quote, a tilde or a semicolon gives an empty
// string, since it can't be taken literally.
TEST(PostHookProgram, IsTheFirstWordTheShellWouldRun) {
  struct Case {
    std::string command, program;
  } cases[] = {
      {"systemctl reload nginx", "systemctl"},
      {"  /usr/sbin/nginx -s reload", "/usr/sbin/nginx"},
      {"LANG=C FOO_1=x systemctl reload nginx", "systemctl"},
      {"true", "true"},
      {"if systemctl is-active nginx; then systemctl reload nginx; fi", "if"},
      {"{ echo a; }", "{"},
      {"reload;", ""},
      {"\"$HOME/bin/reload\"", ""},
      {"X=\"a b\" reload", ""},
      {"~/bin/reload", ""},
      {"", ""},
      {"   ", ""},
      {"=x reload", "=x"},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::postHookProgram(c.command), c.program) << c.command;
  EXPECT_TRUE(aw::isShellBuiltin("exit"));
  EXPECT_TRUE(aw::isShellBuiltin(":"));
  EXPECT_FALSE(aw::isShellBuiltin("systemctl"));
}

}  // namespace
