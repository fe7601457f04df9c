// What a run records of its certificate (issued, renewed, unchanged), when
// the post hook runs, the threshold of a lifetime renewal window, and
// doctor's warnings about thresholds and the post hook, with the fake lego.
#include <gtest/gtest.h>

#include "cli/run_fixtures.hpp"
#include "base/digest.hpp"
#include "base/strings.hpp"
#include "store/state_db.hpp"
#include "support/test_certs.hpp"

namespace awtest {
namespace {

// A certificate for web.example.org valid for `days` from 2026-01-01, told apart by `serial`.
std::string certificatePem(int64_t days, const std::string& serial = "1") { return certificateForDays(days, serial); }

// The leaf's hash as a run reports it: hex of the DER's SHA-256.
std::string sha256Of(const std::string& pem) { return aw::sha256Hex(derOf(pem)); }

// The fixture splits the work of a test in two: the helpers prepare jobs, settings and the hook,
// and hookRan and rawOfEvent read back the traces a run leaves in the file system and in the
// database. The settings and files have to be in place before sb.run, since that is when they take
// effect.
class Outcomes : public RunSandbox {
protected:
  // A job web.example.org (its own first domain, so that lego 4 renews it in place).
  void addWebJob(const std::string& postHookOn = "", const std::string& renewWindow = "") {
    aw::JobConfig job = httpRunJob("web.example.org", {"web.example.org"});
    // The result of the parse is dereferenced without a check, so callers must pass a word the
    // parser accepts, such as changed or lifetime. An empty string leaves the field of the job
    // untouched, and the global setting then decides.
    if (!postHookOn.empty()) job.postHookOn = *aw::parsePostHookOn(postHookOn);
    if (!renewWindow.empty()) job.renewWindow = *aw::parseRenewWindow(renewWindow);
    addJob(job);
  }

  // The post hook appends a line to hook.ran.
  void useRecordingHook(const std::string& postHookOn = "") {
    // The hook leaves its trace through a file because it runs in the program under test, not in
    // the test process. The setting is held in sb.global until writeConfig writes the
    // configuration, so that call has to come last.
    sb.global["post_hook"] = "echo ran >> " + sb.path("hook.ran");
    if (!postHookOn.empty()) sb.global["post_hook_on"] = postHookOn;
    sb.writeConfig();
  }

  // Only the presence of the file counts, not the number of lines in it. Once a hook has run the
  // answer stays true for the rest of the test, so this can judge one run per test unless the file
  // is removed.
  bool hookRan() const { return std::filesystem::exists(sb.path("hook.ran")); }

  // The raw part of the payload of the event of run `runId`.
  aw::json rawOfEvent(int64_t runId) const {
    // The output of the query is parsed as one JSON document, so the run must have exactly one
    // event: two rows would put two documents one after the other and the parse would fail.
    std::string payload = sql(fmt::format("SELECT payload_json FROM events WHERE run_id = {};", runId));
    auto doc = aw::json::parse(payload);
    return doc["raw"];
  }
};

// One row describes a single run: the state before it, what the fake lego does, both levels of the
// hook setting, and what must come out. Equal nonzero serials before and written mean that the
// very same certificate is written again, not a fresh one with the same serial.
struct OutcomeCase {
  std::string name;
  std::string command;       // "issue" or "renew"
  int certificateBefore;     // 0: none, else its serial
  int certificateWritten;    // 0: lego writes nothing, else the serial of what it writes
  std::string globalHookOn;  // post_hook_on of the configuration ("" leaves it out)
  std::string jobHookOn;     // the job's own post_hook_on
  std::string outcome;
  bool hookRuns;
  std::string eventType;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name of the row in
// its messages. Without it the parameter would be shown as a dump of its bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class RunOutcomes : public Outcomes, public ::testing::WithParamInterface<OutcomeCase> {};

// One run is followed through every place that reports it: the hook's own file, the log on
// standard output, the run record, both history commands and the event. All of them must agree on
// the same outcome.
TEST_P(RunOutcomes, AreRecordedShownAndSpooledAndDecideThePostHook) {
  const OutcomeCase& c = GetParam();
  useRecordingHook(c.globalHookOn);
  addWebJob(c.jobHookOn);
  addAccount();
  // Serial 0 stands for no certificate and gives an empty string. With a serial, the same PEM text
  // is kept in a variable because both the rewritten file and the expected hash are taken from it
  // later.
  std::string before = c.certificateBefore ? certificatePem(90, std::to_string(c.certificateBefore)) : "";
  if (c.certificateBefore) addCertificate("web.example.org", before);
  // ECDSA signs afresh each time: the same certificate again is a copy of the first.
  std::string written = c.certificateWritten == c.certificateBefore ? before
                        : c.certificateWritten ? certificatePem(90, std::to_string(c.certificateWritten))
                                               : "";
  // The fake gets its certificate from these files. In rows where nothing is written they are
  // absent, and the certificate on disk stays as it was, which is how a renewal that is not due
  // looks from outside.
  if (c.certificateWritten) {
    sb.write("fake/lego.crt", written);
    sb.write("fake/issue", "");
  }

  auto r = sb.run({c.command, "web.example.org"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hookRan(), c.hookRuns);
  // The log names the action, not the command: issue appears as run, while renew keeps its word.
  // The run id can be fixed at 1 because each test starts with no earlier runs.
  const std::string skipped =
      "run_id=1 job=\"web.example.org\" action=" + std::string(c.command == "issue" ? "run" : "renew") +
      " event=post_hook_skipped reason=unchanged";
  auto lines = logLines(r.out);
  // Counting whole lines checks both directions: a skipped hook is reported exactly once, and a
  // hook that ran must not be reported as skipped at all.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), skipped), c.hookRuns ? 0 : 1) << r.out;

  // The size is asserted, not merely expected, because the next line indexes the first element and
  // would read past the end of an empty vector.
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].outcome, c.outcome);

  auto shown = sb.run({"history", "show", "1", "--json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(aw::json::parse(shown.out)["outcome"], c.outcome);
  auto table = sb.run({"history"});
  EXPECT_TRUE(table.out.starts_with("RUN_ID  JOB")) << table.out;
  // The newline directly after the heading, and after the value below, pins the outcome as the
  // last column of the table. The two spaces before the value keep it from matching as the tail of
  // a longer word.
  EXPECT_NE(table.out.find("OUTCOME\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("  " + c.outcome + "\n"), std::string::npos) << table.out;

  // The event keeps its type and carries the outcome and the certificate on disk after the run.
  EXPECT_EQ(sql("SELECT event_type || ' ' || severity FROM events;"), c.eventType + " info\n");
  aw::json raw = rawOfEvent(1);
  EXPECT_EQ(raw["outcome"], c.outcome);
  // If nothing was written, the event must still describe the certificate from before the run. In
  // the row that rewrites the same certificate both strings are equal, so the choice makes no
  // difference there.
  const std::string& after = c.certificateWritten ? written : before;
  EXPECT_EQ(raw["sha256"], sha256Of(after));
  // Every certificate in these rows lasts 90 days from 2026-01-01. January, February and March of
  // 2026 have 31 + 28 + 31 = 90 days, which leads to the first of April.
  EXPECT_EQ(raw["not_after"], "2026-04-01T00:00:00Z");
}

// The rows for an unchanged certificate cover both levels of the hook setting: neither set, only
// the global one, and the job overriding it in each direction. The lambda at the end turns the
// name of a row into part of the test name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Run, RunOutcomes,
                         ::testing::Values(OutcomeCase{.name = "IssueWithoutACertificateIsIssued",
                                                       .command = "issue",
                                                       .certificateBefore = 0,
                                                       .certificateWritten = 1,
                                                       .globalHookOn = "",
                                                       .jobHookOn = "",
                                                       .outcome = "issued",
                                                       .hookRuns = true,
                                                       .eventType = "acmewright.job_succeeded"},
                                           OutcomeCase{.name = "RenewThatWritesANewCertificateIsRenewed",
                                                       .command = "renew",
                                                       .certificateBefore = 1,
                                                       .certificateWritten = 2,
                                                       .globalHookOn = "changed",
                                                       .jobHookOn = "",
                                                       .outcome = "renewed",
                                                       .hookRuns = true,
                                                       .eventType = "acmewright.job_recovered"},
                                           OutcomeCase{.name = "RenewNotDueIsUnchangedAndRunsTheHookByDefault",
                                                       .command = "renew",
                                                       .certificateBefore = 1,
                                                       .certificateWritten = 0,
                                                       .globalHookOn = "",
                                                       .jobHookOn = "",
                                                       .outcome = "unchanged",
                                                       .hookRuns = true,
                                                       .eventType = "acmewright.job_recovered"},
                                           OutcomeCase{.name = "RenewNotDueSkipsAHookSetToChanged",
                                                       .command = "renew",
                                                       .certificateBefore = 1,
                                                       .certificateWritten = 0,
                                                       .globalHookOn = "changed",
                                                       .jobHookOn = "",
                                                       .outcome = "unchanged",
                                                       .hookRuns = false,
                                                       .eventType = "acmewright.job_recovered"},
                                           OutcomeCase{.name = "TheJobsOwnSettingWinsOverTheGlobalOne",
                                                       .command = "renew",
                                                       .certificateBefore = 1,
                                                       .certificateWritten = 0,
                                                       .globalHookOn = "success",
                                                       .jobHookOn = "changed",
                                                       .outcome = "unchanged",
                                                       .hookRuns = false,
                                                       .eventType = "acmewright.job_recovered"},
                                           OutcomeCase{.name = "AJobSetToSuccessRunsTheHookOnUnchanged",
                                                       .command = "renew",
                                                       .certificateBefore = 1,
                                                       .certificateWritten = 0,
                                                       .globalHookOn = "changed",
                                                       .jobHookOn = "success",
                                                       .outcome = "unchanged",
                                                       .hookRuns = true,
                                                       .eventType = "acmewright.job_recovered"},
                                           OutcomeCase{.name = "LegoRewritingTheSameCertificateIsUnchanged",
                                                       .command = "renew",
                                                       .certificateBefore = 1,
                                                       .certificateWritten = 1,
                                                       .globalHookOn = "changed",
                                                       .jobHookOn = "",
                                                       .outcome = "unchanged",
                                                       .hookRuns = false,
                                                       .eventType = "acmewright.job_recovered"}),
                         [](const auto& p) { return p.param.name; });

TEST_F(Outcomes, AFailedRunIsFailedAndItsEventNamesTheCertificateStillOnDisk) {
  // With success the hook runs even when the certificate is unchanged, as the table above shows. A
  // missing hook.ran therefore comes from the failure of the run and not from a skip for lack of
  // change.
  useRecordingHook("success");
  addWebJob();
  addAccount();
  std::string pem = certificatePem(45);
  addCertificate("web.example.org", pem);
  sb.write("fake/lego.exits", "1\n1\n1\n");
  auto r = sb.run({"renew", "web.example.org"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(hookRan());
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].outcome, "failed");
  EXPECT_EQ(sql("SELECT event_type || ' ' || severity FROM events;"), "acmewright.job_failed error\n");
  // The run wrote no certificate, yet the event carries the hash and expiry of the one that was
  // there before. This tells a reader of the event how long the old certificate still lasts.
  aw::json raw = rawOfEvent(1);
  EXPECT_EQ(raw["outcome"], "failed");
  EXPECT_EQ(raw["sha256"], sha256Of(pem));
  // The first 31 of the 45 days lead from 2026-01-01 to 2026-02-01, and the other 14 to
  // 2026-02-15.
  EXPECT_EQ(raw["not_after"], "2026-02-15T00:00:00Z");
}

TEST_F(Outcomes, AFailingHookFailsTheRunEvenWhenTheCertificateChanged) {
  // The command ends with a nonzero status. There is no certificate before the issue, so the new
  // one counts as a change and the setting changed lets the hook run.
  sb.global["post_hook"] = "exit 4";
  sb.global["post_hook_on"] = "changed";
  sb.writeConfig();
  addWebJob();
  sb.write("fake/lego.crt", certificatePem(90));
  sb.write("fake/issue", "");
  auto r = sb.run({"issue", "web.example.org"});
  EXPECT_EQ(r.status, 1);
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  // On its certificate alone this run would be recorded as issued. The status of the hook takes
  // precedence, in the outcome as well as in the success flag and the exit status.
  EXPECT_EQ(recorded[0].outcome, "failed");
  EXPECT_FALSE(recorded[0].success);
}

// A first issue cut short by a full disk leaves a certificate file lego cannot
// renew from ("no certificates were found while parsing the bundle" on every
// later renewal): renew issues such a job anew and the run log says why.
TEST_F(Outcomes, RenewIssuesAnewWhenTheCertificateFileHoldsNoCertificate) {
  addWebJob();
  addAccount();
  const std::string pem = certificatePem(90);
  const std::string file = sb.path("lego/certificates/web.example.org.crt");
  // The fake offers a certificate with serial 2 in all rounds, distinct from the one with serial 1
  // that the cases are cut from. Both files stay in place for the whole loop.
  sb.write("fake/lego.crt", certificatePem(90, "2"));
  sb.write("fake/issue", "");
  struct Case {
    std::string what;
    std::string crt;     // the .crt before the run
    std::string reason;  // of the renew_as_issue line; empty: it stays a renewal
  };
  // A file of nothing but white space counts as empty. Half of the PEM text keeps the BEGIN line
  // but loses the END line, and the AAAA block has both but decodes to three zero bytes, so each
  // gives no_certificate. Text without any PEM block is left to an ordinary renewal, just like a
  // whole certificate.
  for (const Case& c : {Case{"empty", "", "empty"}, Case{"blank", " \n\n", "empty"},
                        Case{"cut short", pem.substr(0, pem.size() / 2), "no_certificate"},
                        Case{"a block that is no certificate",
                             "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "no_certificate"},
                        Case{"a certificate", pem, ""}, Case{"text without armour", "not a certificate\n", ""}}) {
    SCOPED_TRACE(c.what);
    // The recorded calls would otherwise pile up from round to round, and the check for exactly
    // one call would fail from the second round on. Removing a file that is not there yet is no
    // error.
    std::filesystem::remove(sb.path("fake/lego.argv"));
    addCertificate("web.example.org", c.crt);
    auto r = sb.run({"renew", "web.example.org"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto calls = sb.legoArgv();
    ASSERT_EQ(calls.size(), 1u);
    // The last argument tells the two kinds of call apart: issuing anew ends in the run
    // subcommand, and a renewal ends in --no-random-sleep.
    EXPECT_EQ(calls[0].back(), c.reason.empty() ? "--no-random-sleep" : "run");
    std::vector<std::string> said;
    // The text before the job field is cut off because it holds the run id, which grows with each
    // run in the shared database. What is left can be compared as a whole.
    for (const auto& line : logLines(r.out))
      if (line.ends_with("event=renew_as_issue")) said.push_back(line.substr(line.find(" job=")));
    if (c.reason.empty()) {
      EXPECT_EQ(said, std::vector<std::string>{});
    } else {
      EXPECT_EQ(said, std::vector<std::string>{" job=\"web.example.org\" action=run certificate_file=" +
                                               aw::quote(file) + " reason=" + c.reason + " event=renew_as_issue"});
      // Issued anew, the job is whole again: the next renewal renews.
      std::filesystem::remove(sb.path("fake/lego.argv"));
      // The renewal above left the certificate with serial 2 in place of the damaged file. This
      // second run must find it usable and therefore take the ordinary path again.
      ASSERT_EQ(sb.run({"renew", "web.example.org"}).status, 0);
      ASSERT_EQ(sb.legoArgv().size(), 1u);
      EXPECT_EQ(sb.legoArgv()[0].back(), "--no-random-sleep");
    }
  }
}

// lego can exit 0 and leave no certificate (a full disk, a wrapper that
// swallowed the failure): such an issue failed, and says so.
TEST_F(Outcomes, AnIssueThatLeavesNoCertificateFails) {
  addWebJob();
  const std::string file = sb.path("lego/certificates/web.example.org.crt");
  struct Case {
    std::string what;
    std::optional<std::string> written;  // the .crt lego writes; nullopt: none
  };
  // The rounds share one database, so the number of runs grows by one in each round. The counter
  // is raised inside the assertion below, which evaluates its arguments once.
  int64_t run = 0;
  // The case without any file has to come first: the files written for the later cases stay in the
  // sandbox and would otherwise supply a certificate to it.
  for (const Case& c : {Case{"no file", std::nullopt}, Case{"an empty file", ""},
                        Case{"a certificate cut short", "-----BEGIN CERTIFICATE-----\nMIIB\n"}}) {
    SCOPED_TRACE(c.what);
    if (c.written) {
      sb.write("fake/lego.crt", *c.written);
      sb.write("fake/issue", "");
    }
    auto r = sb.run({"issue", "web.example.org"}, RunOptions{.env = {{"FAKE_LEGO_NO_CERT", "1"}}});
    const std::string error = "job web.example.org: lego exited 0 but left no certificate at " + file;
    EXPECT_EQ(r.status, 1);
    // The same text is checked in two places. Standard error shows it behind the prefix "execution
    // failed: ", while the run record further down holds it without the prefix.
    EXPECT_EQ(r.err, "execution failed: " + error + "\n");
    auto recorded = runs();
    ASSERT_EQ(recorded.size(), static_cast<size_t>(++run));
    EXPECT_FALSE(recorded.back().success);
    EXPECT_EQ(recorded.back().outcome, "failed");
    EXPECT_EQ(recorded.back().error, error);
    // The query is limited to the run of this round, because the events of the earlier rounds are
    // still in the table.
    EXPECT_EQ(sql(fmt::format("SELECT event_type FROM events WHERE run_id = {};", recorded.back().runId)),
              "acmewright.job_failed\n");
  }
}

// ---------------------------------------------------------------------------
// The renewal threshold of a lifetime window

struct ThresholdCase {
  std::string name;
  std::string globalWindow;  // renew_window of the configuration ("" leaves it out)
  std::string jobWindow;
  // 0 leaves the job without days of its own. The first row shows what then applies outside a
  // lifetime window: a threshold of 30.
  int64_t jobDays;
  int64_t lifetimeDays;  // of the certificate on disk; 0: a file that holds no certificate
  std::string days;      // lego's --days
  std::string logLine;   // the renew_threshold line after the prefix; empty: none
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

// The fixture supplies the sandbox and the second base supplies GetParam, so the rows can drive
// the same helpers as the plain tests.
class RenewThresholds : public Outcomes, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(RenewThresholds, ComeFromTheCurrentCertificate) {
  const ThresholdCase& c = GetParam();
  if (!c.globalWindow.empty()) sb.global["renew_window"] = c.globalWindow;
  sb.writeConfig();
  // The job is built here and not through addWebJob because it also needs its own days, which that
  // helper does not set.
  aw::JobConfig job = httpRunJob("web.example.org", {"web.example.org"});
  if (!c.jobWindow.empty()) job.renewWindow = *aw::parseRenewWindow(c.jobWindow);
  job.days = c.jobDays;
  addJob(job);
  addAccount();
  // Plain text without a PEM block is chosen on purpose. An empty or cut-off file would make renew
  // issue anew, and there would be no renewal whose --days could be checked.
  addCertificate("web.example.org", c.lifetimeDays ? certificatePem(c.lifetimeDays) : "not a certificate\n");

  auto r = sb.run({"renew", "web.example.org"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 1u);
  // The value follows its flag as a separate argument, so the threshold is the element after the
  // match. The assertion stops the test before the iterator is moved on from the end.
  auto days = std::find(calls[0].begin(), calls[0].end(), "--days");
  ASSERT_NE(days, calls[0].end());
  EXPECT_EQ(*(days + 1), c.days);

  // All matching lines are collected and compared as a list, so a line logged twice fails just as
  // a missing one does.
  std::vector<std::string> thresholdLines;
  for (const auto& line : logLines(r.out))
    if (line.ends_with("event=renew_threshold")) thresholdLines.push_back(line);
  // No line is expected when the window is days: the threshold is then a plain setting and nothing
  // was computed from the certificate.
  if (c.logLine.empty()) {
    EXPECT_EQ(thresholdLines, std::vector<std::string>{});
  } else {
    EXPECT_EQ(thresholdLines, std::vector<std::string>{"run_id=1 job=\"web.example.org\" action=renew " + c.logLine +
                                                       " event=renew_threshold"});
  }
}

// A lifetime window gives a third of 90 and of 45 days, which is 30 and 15, but half of 6 days,
// which is 3. The seconds are days times 86400, so 45 days are 3888000. If no lifetime can be
// read, the job's own 20 days are used and the line gives a reason in place of the seconds.
INSTANTIATE_TEST_SUITE_P(
    Run, RenewThresholds,
    ::testing::Values(ThresholdCase{.name = "DaysByDefault",
                                    .globalWindow = "",
                                    .jobWindow = "",
                                    .jobDays = 0,
                                    .lifetimeDays = 6,
                                    .days = "30",
                                    .logLine = ""},
                      ThresholdCase{.name = "GlobalLifetimeOf90Days",
                                    .globalWindow = "lifetime",
                                    .jobWindow = "",
                                    .jobDays = 0,
                                    .lifetimeDays = 90,
                                    .days = "30",
                                    .logLine = "renew_window=lifetime lifetime_seconds=7776000 renew_days=30"},
                      ThresholdCase{.name = "JobLifetimeOf45Days",
                                    .globalWindow = "days",
                                    .jobWindow = "lifetime",
                                    .jobDays = 0,
                                    .lifetimeDays = 45,
                                    .days = "15",
                                    .logLine = "renew_window=lifetime lifetime_seconds=3888000 renew_days=15"},
                      ThresholdCase{.name = "SixDaysRenewAtHalf",
                                    .globalWindow = "lifetime",
                                    .jobWindow = "",
                                    .jobDays = 0,
                                    .lifetimeDays = 6,
                                    .days = "3",
                                    .logLine = "renew_window=lifetime lifetime_seconds=518400 renew_days=3"},
                      ThresholdCase{.name = "TheJobsDaysWinOverLifetimeWhenItsWindowIsDays",
                                    .globalWindow = "lifetime",
                                    .jobWindow = "days",
                                    .jobDays = 12,
                                    .lifetimeDays = 90,
                                    .days = "12",
                                    .logLine = ""},
                      ThresholdCase{.name = "UnreadableCertificateFallsBackToTheJobsDays",
                                    .globalWindow = "lifetime",
                                    .jobWindow = "",
                                    .jobDays = 20,
                                    .lifetimeDays = 0,
                                    .days = "20",
                                    .logLine = "renew_window=lifetime renew_days=20 reason=no_certificate"}),
    [](const auto& p) { return p.param.name; });

// lego 5 takes the threshold as --renew-days: the computed days go there.
TEST_F(Outcomes, Lego5GetsTheLifetimeThresholdAsRenewDays) {
  sb.useLego5();
  addWebJob("", "lifetime");
  addAccount();
  addCertificate("web.example.org", certificatePem(45));
  auto r = sb.run({"renew", "web.example.org"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto calls = sb.legoArgv();
  ASSERT_FALSE(calls.empty());
  // Only the last call is searched, and the test does not fix how many calls there are. The 45
  // days of the certificate give a third, 15, as they do with --days.
  auto days = std::find(calls.back().begin(), calls.back().end(), "--renew-days");
  ASSERT_NE(days, calls.back().end()) << r.out;
  EXPECT_EQ(*(days + 1), "15");
}

// ---------------------------------------------------------------------------
// Job fields and settings

TEST_F(Outcomes, JobFlagsAreStoredNormalisedShownAndChecked) {
  // Case and surrounding blanks in the flags are deliberate: the values must be stored trimmed and
  // in lower case, which the JSON output below shows.
  ASSERT_EQ(sb.run({"jobs", "add", "web", "--provider", "http", "--domain", "web.example.org", "--http-webroot",
                    "/srv/www", "--post-hook-on", "Changed", "--renew-window", " LIFETIME "})
                .status,
            0);
  auto shown = sb.run({"jobs", "show", "web", "--json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  auto job = aw::json::parse(shown.out);
  EXPECT_EQ(job["post_hook_on"], "changed");
  EXPECT_EQ(job["renew_window"], "lifetime");

  // A refused update must leave the job as it was. The check at the end of the test relies on
  // this, as it still finds lifetime after weekly was turned down.
  expectError(sb.run({"jobs", "update", "web", "--post-hook-on", "always"}),
              "job web: invalid post_hook_on \"always\" (want success or changed)");
  expectError(sb.run({"jobs", "update", "web", "--renew-window", "weekly"}),
              "job web: invalid renew_window \"weekly\" (want days or lifetime)");
  // An empty value gives the job back to the setting.
  ASSERT_EQ(sb.run({"jobs", "update", "web", "--post-hook-on", ""}).status, 0);
  // The job is read again from the store. Clearing one field must not touch the other, so
  // renew_window keeps its value.
  job = aw::json::parse(sb.run({"jobs", "show", "web", "--json"}).out);
  EXPECT_EQ(job["post_hook_on"], "");
  EXPECT_EQ(job["renew_window"], "lifetime");
}

TEST_F(Outcomes, ImportedJobsCarryTheirFields) {
  // The keys of the import file are the same as those in the output of jobs show, so a value can
  // be followed from one to the other by name.
  sb.write("import.json", R"({"jobs":[{"name":"a","provider":"http","domains":["a.example.org"],)"
                          R"("http_webroot":"/srv/a","post_hook_on":"changed","renew_window":"lifetime"}]})");
  auto r = sb.run({"jobs", "import", sb.path("import.json")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto job = aw::json::parse(sb.run({"jobs", "show", "a", "--json"}).out);
  EXPECT_EQ(job["post_hook_on"], "changed");
  EXPECT_EQ(job["renew_window"], "lifetime");
}

TEST_F(Outcomes, AnUnknownSettingFailsTheConfiguration) {
  sb.global["post_hook_on"] = "sometimes";
  sb.writeConfig();
  addWebJob();
  auto r = sb.run({"renew", "web.example.org"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid post_hook_on \"sometimes\" (want success or changed)"), std::string::npos) << r.err;
  // The first bad value has to go before the second is tried. Otherwise the run could stop at
  // post_hook_on again and never show the error about renew_window.
  sb.global.erase("post_hook_on");
  sb.global["renew_window"] = "never";
  sb.writeConfig();
  r = sb.run({"renew", "web.example.org"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid renew_window \"never\" (want days or lifetime)"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// A database of the layout before outcomes

TEST_F(Outcomes, ALayoutTwoDatabaseKeepsItsRunsReadableAsUnknown) {
  addWebJob();
  addAccount();
  addCertificate("web.example.org", certificatePem(90));
  // A real run is made first so that the table holds a row when the columns are dropped. Its
  // outcome is lost with the column, and that is the state of a run recorded under layout 2.
  ASSERT_EQ(sb.run({"renew", "web.example.org"}).status, 0);
  // Back to layout 2: the run outcome and the job fields did not exist.
  sql("ALTER TABLE job_runs DROP COLUMN outcome; ALTER TABLE jobs DROP COLUMN post_hook_on; "
      "ALTER TABLE jobs DROP COLUMN renew_window; PRAGMA user_version = 2;");

  // This is the first command to open the altered database. It must bring the layout up to date
  // and still read the old row, without inventing an outcome for it.
  auto history = sb.run({"history", "--json"});
  ASSERT_EQ(history.status, 0) << history.err;
  auto runsShown = aw::json::parse(history.out);
  ASSERT_EQ(runsShown.size(), 1u);
  EXPECT_TRUE(runsShown[0]["outcome"].is_null()) << history.out;
  EXPECT_EQ(runsShown[0]["success"], true);
  auto table = sb.run({"history"});
  EXPECT_NE(table.out.find("  success  "), std::string::npos) << table.out;
  // The header line is cut off, leaving the single row. Trimmed, it must end in the unit of the
  // duration, because an unknown outcome leaves the last column blank.
  std::string row = table.out.substr(table.out.find('\n') + 1);
  EXPECT_TRUE(aw::trim(row).ends_with("s")) << "no error and no outcome after the duration\n" << table.out;
  EXPECT_EQ(sql("PRAGMA user_version;"), std::to_string(aw::kSchemaVersion) + "\n");
  auto job = aw::json::parse(sb.run({"jobs", "show", "web.example.org", "--json"}).out);
  EXPECT_EQ(job["post_hook_on"], "");

  // The next run records its outcome beside the old one.
  ASSERT_EQ(sb.run({"renew", "web.example.org"}).status, 0);
  // In SQLite, joining text with NULL gives NULL, and the first line would then be blank. The
  // expected "1=" shows that the old run holds an empty string in the column, which the JSON
  // output presents as null.
  EXPECT_EQ(sql("SELECT run_id || '=' || outcome FROM job_runs ORDER BY run_id;"), "1=\n2=unchanged\n");
}

// ---------------------------------------------------------------------------
// doctor

TEST_F(Outcomes, DoctorWarnsAboutThresholdsThatRenewOnEveryRun) {
  // The hook is a command that exists, so doctor has nothing to say about it and the thresholds
  // are the only subject of this test.
  sb.global["post_hook"] = "true";
  sb.writeConfig();
  aw::JobConfig shortLived = httpRunJob("short.example.org", {"short.example.org"});
  aw::JobConfig lifetime = httpRunJob("life.example.org", {"life.example.org"});
  lifetime.renewWindow = aw::RenewWindow::Lifetime;
  aw::JobConfig longLived = httpRunJob("long.example.org", {"long.example.org"});
  aw::JobConfig exact = httpRunJob("exact.example.org", {"exact.example.org"});
  // Days and lifetime are both 45 here. This is the boundary: the warning starts at equality, not
  // only above it.
  exact.days = 45;
  aw::JobConfig off = httpRunJob("off.example.org", {"off.example.org"});
  off.enabled = false;
  for (const auto& j : {shortLived, lifetime, longLived, exact, off}) {
    addJob(j);
    // The first, second and last job get a certificate of 6 days. With the default threshold of 30
    // the first must be warned about, while the lifetime window spares the second and being
    // disabled spares the last.
    addCertificate(j.name, certificatePem(j.name == "long.example.org" ? 90 : j.name == "exact.example.org" ? 45 : 6));
  }
  auto r = sb.run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("WARN: job \"short.example.org\": days 30 is at least the lifetime of its certificate (6 days): "
                       "it renews on every run; set renew_window lifetime or fewer days\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(
      r.err.find("WARN: job \"exact.example.org\": days 45 is at least the lifetime of its certificate (45 days)"),
      std::string::npos)
      << r.err;
  // For the disabled job even the bare name must be absent. The other two are searched with the
  // words that open the threshold warning, so a different message about them would not fail the
  // test.
  for (const char* quiet :
       {"\"life.example.org\": days", "\"long.example.org\": days", "\"off.example.org\"", "post_hook program"})
    EXPECT_EQ(r.err.find(quiet), std::string::npos) << quiet << "\n" << r.err;
  auto json = sb.run({"doctor", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // Of the five jobs only the short-lived one and the one at the boundary count. The total also
  // catches a warning given twice, which the searches in the text would miss.
  int everyRun = 0;
  auto doc = aw::json::parse(json.out);
  for (const auto& w : doc["warnings"])
    everyRun += w.get<std::string>().find("renews on every run") != std::string::npos ? 1 : 0;
  EXPECT_EQ(everyRun, 2) << json.out;
}

struct HookCase {
  std::string hook;
  std::string warning;  // empty: none
};

TEST_F(Outcomes, DoctorWarnsAboutAPostHookWhoseProgramIsNotFound) {
  // The two scripts have the same content and differ only in mode, so it is the execute permission
  // alone that decides between them.
  sb.write("bin/reload", "#!/bin/sh\n", 0755);
  sb.write("bin/notexec", "#!/bin/sh\n", 0644);
  // Assignments before the command are passed over to reach the program. A name with a slash is
  // checked as a path, a bare one is looked up on PATH, and the two have different messages. Shell
  // keywords and variables bring no warning, nor does a missing program after a semicolon.
  const HookCase cases[] = {
      {"no-such-reload-tool --now", "post_hook program \"no-such-reload-tool\" is not found on PATH"},
      {"X=1 Y=2 no-such-reload-tool", "post_hook program \"no-such-reload-tool\" is not found on PATH"},
      {sb.path("bin/missing") + " now",
       "post_hook program \"" + sb.path("bin/missing") + "\" does not exist or is not executable"},
      {sb.path("bin/notexec"),
       "post_hook program \"" + sb.path("bin/notexec") + "\" does not exist or is not executable"},
      {sb.path("bin/reload") + " --all", ""},
      {"systemctl reload nginx", ""},  // the fake systemctl is on PATH
      {"echo reloaded; no-such-reload-tool", ""},
      {"true", ""},
      {"if true; then :; fi", ""},
      {"\"$RELOADER\" now", ""},
  };
  for (const auto& c : cases) {
    sb.global["post_hook"] = c.hook;
    sb.writeConfig();
    auto r = sb.run({"doctor"});
    // Doctor ends with status 0 in every round, whether it warns or not: a hook that cannot be
    // found is a warning and not a failure.
    ASSERT_EQ(r.status, 0) << r.err;
    // The words searched for are common to both forms of the message, so neither may appear when
    // no warning is expected.
    if (c.warning.empty()) EXPECT_EQ(r.err.find("post_hook program"), std::string::npos) << c.hook << "\n" << r.err;
    else EXPECT_NE(r.err.find("WARN: " + c.warning + "\n"), std::string::npos) << c.hook << "\n" << r.err;
  }
}

}  // namespace
}  // namespace awtest
