/*
 * Checks how certificate files, run history and a given clock turn into per-job states, a
 * worst-state summary, spooled events and monitoring plugin text. The fixture ties a temporary
 * lego directory to a state database: tests write PEM files and run records there, then call
 * checkCertificates with a chosen time, so no result depends on the wall clock. Events spooled by
 * one check stay in that database and decide what later checks in the same test still announce.
 * The plugin text and state ranking tests at the end use hand-built values and need neither files
 * nor database.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/json.hpp"
#include "config/config.hpp"
#include "events/certificate_event.hpp"
#include "monitor/certificate_check.hpp"
#include "monitor/certificate_judgement.hpp"
#include "monitor/plugin_output.hpp"
#include "store/event_spool.hpp"
#include "store/jobs.hpp"
#include "store/runs.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace awtest {
namespace {

using aw::CertificateThreshold;
using aw::CheckState;
using aw::SysTime;

constexpr int64_t kDay = 24 * 3600;
constexpr int64_t kStart = 1767225600;  // 2026-01-01T00:00:00Z, every certificate's not_before

// Milliseconds are kept, so a test can stand just before or just after a boundary that
// certificates express in whole seconds.
SysTime at(int64_t unixSeconds, std::chrono::milliseconds extra = std::chrono::milliseconds(0)) {
  return SysTime(std::chrono::seconds(unixSeconds)) + extra;
}

// A configuration whose lego path and state database lie in `tmp`.
aw::AppConfig configIn(const TempDir& tmp) {
  aw::ConfigFile file;
  file.global.legoPath = tmp.path("lego");
  file.global.stateDb = tmp.path("state/acmewright.db");
  auto cfg = aw::resolveSettings(file);
  EXPECT_TRUE(cfg);
  return *cfg;
}

// Writes the certificate of job `name`, valid from kStart for `days` days (serial `serial`).
void writeCertificate(const TempDir& tmp, const std::string& name, int64_t days, const std::string& serial = "1") {
  // Writing the same name again replaces the file, which the boundary test relies on to run
  // several lifetimes through one job.
  CertSpec s;
  s.subject = {{"CN", name + ".example.org"}};
  s.issuer = {{"O", "Test CA"}, {"CN", "Test Intermediate"}};
  s.dnsNames = {name + ".example.org"};
  s.notBefore = kStart;
  s.notAfter = kStart + days * kDay;
  s.serial = serial;
  tmp.write("lego/certificates/" + name + ".crt", makeCertificatePem(s));
}

// Reads the job back after inserting it, so the returned configuration carries the id the database
// gave it; recordRun links runs to the job by that id.
aw::JobConfig storedJob(aw::StateDb& db, const std::string& name) {
  auto id = aw::insertJob(db, awtest::httpJob(name, {.webroot = "/var/www/html"}));
  EXPECT_TRUE(id) << id.error().text();
  auto got = aw::getJob(db, name);
  EXPECT_TRUE(got);
  return *got;
}

// The failure text set here is what a check later quotes after "last run failed:". The ASSERT at
// the end leaves just this function, so a caller goes on even when the write failed.
void recordRun(aw::StateDb& db, const aw::JobConfig& job, int64_t finished, bool success) {
  aw::JobState r;
  r.jobId = job.id;
  r.jobName = job.name;
  r.action = aw::LegoAction::Renew;
  r.provider = aw::Provider::Http;
  r.domains = job.domains;
  r.startedAt = aw::utcTime(at(finished - 5));
  r.finishedAt = aw::utcTime(at(finished));
  r.durationSeconds = 5;
  r.success = success;
  r.error = success ? "" : "lego exited with status 1";
  auto id = aw::writeJobState(db, r);
  ASSERT_TRUE(id) << id.error().text();
}

// A failed listing and an absent list both give an empty vector. Callers that look at the newest
// events rely on the list running from oldest to newest.
std::vector<aw::SpoolEvent> spooled(aw::StateDb& db) {
  auto list = aw::listEvents(db, aw::EventFilter::All, 1000);
  EXPECT_TRUE(list);
  return list && *list ? **list : std::vector<aw::SpoolEvent>{};
}

class CertificateCheckTest : public ::testing::Test {
protected:
  // The order of the members matters: cfg takes its paths from tmp, and db opens the file cfg
  // names. Destruction runs the other way, so the database goes before its directory.
  TempDir tmp;
  aw::AppConfig cfg = configIn(tmp);
  aw::StateDb db{cfg.global.stateDb};

  // The instance name host-1 reappears as source_instance in event payloads. A failed check is
  // recorded and yields an empty report, whose jobs must not be indexed without a size check.
  aw::CheckReport check(const std::vector<aw::JobConfig>& jobs, SysTime now) {
    auto r = aw::checkCertificates(cfg, jobs, db, now, "host-1");
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : aw::CheckReport{};
  }
};

// Each state at its boundaries, for certificates of 90, 45 and 6 days: exactly
// a third (a sixth) left is not less than a third (a sixth).
TEST_F(CertificateCheckTest, StatesAtEachBoundaryOfTheLifetime) {
  const std::chrono::milliseconds ms(1);
  struct Case {
    int64_t days;
    int64_t secondsFromStart;
    std::chrono::milliseconds extra;
    CheckState want;
    std::optional<CertificateThreshold> crossed;
  };
  std::vector<Case> cases;
  // All three lifetimes divide evenly by six in seconds, so the integer divisions below are exact.
  // Ninety days put the third at day 60 and the sixth at day 75; forty-five days at 30 and 37.5;
  // six days at 4 and 5.
  for (int64_t days : {90, 45, 6}) {
    int64_t life = days * kDay;
    cases.push_back({days, -10 * kDay, {}, CheckState::Warning, std::nullopt});  // not valid yet
    cases.push_back({days, 0, -ms, CheckState::Warning, std::nullopt});
    cases.push_back({days, 0, {}, CheckState::Ok, std::nullopt});
    cases.push_back({days, life - life / 3, {}, CheckState::Ok, std::nullopt});  // exactly a third left
    cases.push_back({days, life - life / 3, ms, CheckState::Warning, CertificateThreshold::Third});
    cases.push_back({days, life - life / 6, {}, CheckState::Warning, CertificateThreshold::Third});  // exactly a sixth
    cases.push_back({days, life - life / 6, ms, CheckState::Critical, CertificateThreshold::Sixth});
    cases.push_back({days, life, -ms, CheckState::Critical, CertificateThreshold::Sixth});
    cases.push_back({days, life, {}, CheckState::Critical, CertificateThreshold::Expired});  // at not_after
    cases.push_back({days, life + 10 * kDay, {}, CheckState::Critical, CertificateThreshold::Expired});
  }
  auto job = storedJob(db, "web");
  // The cases share one job and one database, and time jumps back when the next lifetime starts;
  // the expected states hold whatever earlier cases spooled.
  for (const auto& c : cases) {
    writeCertificate(tmp, "web", c.days);
    auto report = check({job}, at(kStart + c.secondsFromStart, c.extra));
    ASSERT_EQ(report.jobs.size(), 1u);
    const auto& j = report.jobs[0];
    SCOPED_TRACE(::testing::Message() << c.days << "-day certificate at +" << c.secondsFromStart << "s+"
                                      << c.extra.count() << "ms: " << j.judgement.reason);
    EXPECT_EQ(j.judgement.state, c.want);
    EXPECT_EQ(j.judgement.crossed, c.crossed);
    EXPECT_EQ(report.state, c.want);
    ASSERT_TRUE(j.judgement.lifetimeDays);
    EXPECT_DOUBLE_EQ(*j.judgement.lifetimeDays, static_cast<double>(c.days));
  }
}

// Run history decides what an absent file means: Critical after a successful run, Ok when the job
// has never run. With a readable certificate the latest run counts, so failing is raised to
// Warning while healed stays Ok.
TEST_F(CertificateCheckTest, MissingUnreadableAndFailedRuns) {
  auto issued = storedJob(db, "issued");    // a successful run on record, no file now
  auto fresh = storedJob(db, "fresh");      // never ran, no file
  auto broken = storedJob(db, "broken");    // a file that is no certificate
  auto failing = storedJob(db, "failing");  // a valid certificate, last run failed
  auto healed = storedJob(db, "healed");    // failed once, then succeeded
  recordRun(db, issued, kStart, true);
  tmp.write("lego/certificates/broken.crt", "not a certificate\n");
  writeCertificate(tmp, "failing", 90);
  recordRun(db, failing, kStart + kDay, true);
  recordRun(db, failing, kStart + 2 * kDay, false);
  writeCertificate(tmp, "healed", 90);
  recordRun(db, healed, kStart + kDay, false);
  recordRun(db, healed, kStart + 2 * kDay, true);

  auto report = check({issued, fresh, broken, failing, healed}, at(kStart + 3 * kDay));
  ASSERT_EQ(report.jobs.size(), 5u);
  struct Want {
    CheckState state;
    std::string reason;
  } want[] = {
      {CheckState::Critical, "certificate missing"},
      {CheckState::Ok, "no certificate issued yet"},
      {CheckState::Unknown, "certificate unreadable: certificate PEM block not found"},
      {CheckState::Warning, "87.00 days left of 90.00; last run failed: lego exited with status 1"},
      {CheckState::Ok, "87.00 days left of 90.00"},
  };
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(report.jobs[i].judgement.state, want[i].state) << report.jobs[i].job;
    EXPECT_EQ(report.jobs[i].judgement.reason, want[i].reason) << report.jobs[i].job;
  }
  EXPECT_EQ(report.state, CheckState::Critical);
  // No certificate here has crossed a threshold, and neither a missing file, an unreadable file
  // nor a failed run spools an event.
  EXPECT_TRUE(spooled(db).empty());
}

// Without a readable certificates directory no job's file can be told missing:
// every job that has none found is UNKNOWN with the directory's error, also a
// job without domains, which the inventory never lists. An absent directory
// is only a lego that has issued nothing yet.
TEST(CertificateCheck, AnUnreadableDirectoryMakesEveryJobWithoutAFileUnknown) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&, aw::AppConfig&)> arrange;
    std::function<std::string(const TempDir&)> directoryError;  // empty when the directory is fine
  };
  const Case cases[] = {
      {"a file where the directory belongs",
       [](const TempDir& tmp, aw::AppConfig&) { tmp.write("lego/certificates", "not a directory"); },
       [](const TempDir& tmp) { return "open " + tmp.path("lego/certificates") + ": not a directory"; }},
      {"a blank lego path", [](const TempDir&, aw::AppConfig& cfg) { cfg.global.legoPath = "  "; },
       [](const TempDir&) { return std::string("lego path is not configured"); }},
      {"no directory yet", [](const TempDir&, aw::AppConfig&) {}, [](const TempDir&) { return std::string(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    aw::AppConfig cfg = configIn(tmp);
    aw::StateDb db{cfg.global.stateDb};
    auto issued = storedJob(db, "issued");  // a successful run on record
    auto fresh = storedJob(db, "fresh");
    // This job is not inserted, so it has neither a database row nor runs; the check must still
    // report it.
    aw::JobConfig bare;  // no domains
    bare.name = "bare";
    bare.provider = aw::Provider::Http;
    recordRun(db, issued, kStart, true);
    c.arrange(tmp, cfg);

    auto report =
        aw::checkCertificates(cfg, std::vector<aw::JobConfig>{issued, fresh, bare}, db, at(kStart + kDay), "host-1");
    ASSERT_TRUE(report) << report.error().text();
    ASSERT_EQ(report->jobs.size(), 3u);
    const std::string error = c.directoryError(tmp);
    for (size_t i = 0; i < 3; ++i) {
      const auto& j = report->jobs[i];
      // The flag is set in all three cases, even where the reason says unreadable, so it does not
      // tell the two apart by itself.
      EXPECT_TRUE(j.certificate.missing) << j.job;
      EXPECT_EQ(j.certificate.fileName, j.job + ".crt");
      if (!error.empty()) {
        EXPECT_EQ(j.judgement.state, CheckState::Unknown) << j.job;
        EXPECT_EQ(j.judgement.reason, "certificate unreadable: " + error) << j.job;
      } else {
        EXPECT_EQ(j.judgement.state, i == 0 ? CheckState::Critical : CheckState::Ok) << j.job;
        EXPECT_EQ(j.judgement.reason, i == 0 ? "certificate missing" : "no certificate issued yet") << j.job;
      }
    }
    EXPECT_EQ(report->state, error.empty() ? CheckState::Critical : CheckState::Unknown);
  }
}

// The job is disabled in the copy passed to the check, not in the database. With no jobs left, the
// plugin text carries no counts and no performance data.
TEST_F(CertificateCheckTest, DisabledJobsAreLeftOutAndNoJobIsOk) {
  auto job = storedJob(db, "web");
  job.enabled = false;
  auto report = check({job}, at(kStart));
  EXPECT_TRUE(report.jobs.empty());
  EXPECT_EQ(report.state, CheckState::Ok);
  EXPECT_EQ(aw::pluginOutput(report), "ACMEWRIGHT OK - no enabled jobs\n");
}

// One event per certificate and threshold over repeated checks; a renewed
// certificate starts afresh, and a check that first sees a certificate past
// a sixth announces only that.
TEST_F(CertificateCheckTest, OneEventPerCertificateAndThreshold) {
  // The 90-day certificate crosses its third after day 60, its sixth after day 75 and expires at
  // day 90, so of the days below just 61, 76 and 90 may add an event.
  auto job = storedJob(db, "web");
  writeCertificate(tmp, "web", 90, "1");
  // The second 61 steps the clock back behind 62 and must not announce the third again.
  struct Step {
    int64_t day;
    std::vector<std::string> newTypes;  // type/severity of the events this check spools
  } steps[] = {
      {10, {}},
      {61, {"acmewright.certificate_expiring/warning"}},
      {62, {}},
      {61, {}},
      {76, {"acmewright.certificate_expiring/critical"}},
      {80, {}},
      {90, {"acmewright.certificate_expired/critical"}},
      {95, {}},
  };
  // Number of events known before the current step; entries from this index on are the ones the
  // check just added.
  size_t seen = 0;
  for (const auto& s : steps) {
    auto report = check({job}, at(kStart + s.day * kDay));
    auto events = spooled(db);
    std::vector<std::string> fresh;
    for (size_t i = seen; i < events.size(); ++i) fresh.push_back(events[i].eventType + "/" + events[i].severity);
    EXPECT_EQ(fresh, s.newTypes) << "day " << s.day;
    EXPECT_EQ(report.spooledEventIds.size(), s.newTypes.size()) << "day " << s.day;
    EXPECT_EQ(report.eventsPending, static_cast<int64_t>(events.size())) << "day " << s.day;
    seen = events.size();
  }

  // Renewed at day 95 for 90 days: its third comes at day 95 + 61.
  CertSpec renewed;
  // The new validity period and serial make this a different certificate with a different
  // fingerprint, though file name and job stay the same.
  renewed.subject = {{"CN", "web.example.org"}};
  renewed.dnsNames = {"web.example.org"};
  renewed.notBefore = kStart + 95 * kDay;
  renewed.notAfter = renewed.notBefore + 90 * kDay;
  renewed.serial = "2";
  tmp.write("lego/certificates/web.crt", makeCertificatePem(renewed));
  EXPECT_TRUE(check({job}, at(kStart + 100 * kDay)).spooledEventIds.empty());
  // Day 157 is 62 days into the new lifetime and leaves 28, less than a third but more than a
  // sixth, so a single warning is due.
  auto report = check({job}, at(kStart + 157 * kDay));
  ASSERT_EQ(report.spooledEventIds.size(), 1u);
  auto event = aw::getEvent(db, report.spooledEventIds[0]);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->eventType, aw::kEventCertificateExpiring);
  EXPECT_EQ(event->severity, "warning");
  EXPECT_EQ(event->jobName, "web");
  EXPECT_EQ(event->jobId, job.id);
  auto payload = aw::json::parse(event->payload);
  EXPECT_EQ(payload["raw"]["threshold"], "third");
  EXPECT_EQ(payload["raw"]["sha256"], report.jobs[0].certificate.sha256);
  EXPECT_EQ(payload["raw"]["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(payload["raw"]["lifetime_days"], 90.0);
  EXPECT_EQ(payload["subject"]["name"], "web");
  EXPECT_EQ(payload["source_instance"], "host-1");

  // Another job whose first check finds its certificate past a sixth: one critical event, and its third never follows.
  auto late = storedJob(db, "late");
  // Of 45 days, day 40 leaves 5, under the sixth of 7.5, so the first event is already critical.
  // The second check a day later must add nothing.
  writeCertificate(tmp, "late", 45, "3");
  size_t before = spooled(db).size();
  check({late}, at(kStart + 40 * kDay));
  check({late}, at(kStart + 41 * kDay));
  std::vector<std::string> lateEvents;
  for (const auto& e : spooled(db))
    if (e.jobName == "late") lateEvents.push_back(e.eventType + "/" + e.severity);
  EXPECT_EQ(spooled(db).size(), before + 1);
  EXPECT_EQ(lateEvents, std::vector<std::string>{"acmewright.certificate_expiring/critical"});
}

// Performance data reads label=days left;warning;critical;minimum;maximum, where the limits are a
// third and a sixth of the lifetime: 90 days give 30.00 and 15.00, 6 days give 2.00 and 1.00. A
// job without day values shows U. States that no job has are left out of the summary, and the Ok
// job gets no line of its own.
TEST(PluginOutput, StatusLinePerfdataAndProblemLines) {
  aw::CheckReport report;
  report.state = CheckState::Critical;
  auto add = [&](std::string job, CheckState state, std::optional<double> left, std::optional<double> life,
                 std::string reason) {
    aw::JobCertificateStatus s;
    s.job = std::move(job);
    s.judgement.state = state;
    s.judgement.daysLeft = left;
    s.judgement.lifetimeDays = life;
    s.judgement.reason = std::move(reason);
    report.jobs.push_back(std::move(s));
  };
  add("web", CheckState::Ok, 60.5, 90, "60.50 days left of 90.00");
  add("api", CheckState::Critical, -1.254, 6, "certificate expired at 2026-01-07T00:00:00Z");
  // A pipe separates text from performance data and a line feed ends the line, so the output must
  // replace both: the pipe becomes a slash, the line feed a backslash and n.
  add("mail", CheckState::Unknown, std::nullopt, std::nullopt, "certificate unreadable: a | b\nc");
  EXPECT_EQ(aw::pluginOutput(report),
            "ACMEWRIGHT CRITICAL - 3 jobs: 1 critical, 1 unknown, 1 ok | 'web'=60.50;30.00;15.00;0;90.00 "
            "'api'=-1.25;2.00;1.00;0;6.00 'mail'=U\n"
            "CRITICAL: api: certificate expired at 2026-01-07T00:00:00Z\n"
            "UNKNOWN: mail: certificate unreadable: a / b\\nc\n");
}

// A label is wrapped in single quotes and inner quotes are doubled, so two quotes become four plus
// the two around them.
TEST(PluginOutput, LabelsDoubleQuotes) {
  EXPECT_EQ(aw::perfdataLabel("web"), "'web'");
  EXPECT_EQ(aw::perfdataLabel("it's"), "'it''s'");
  EXPECT_EQ(aw::perfdataLabel("''"), "''''''");
}

// The ranking is not the numeric order of exit statuses: Unknown exits with 3, above the 2 of
// Critical in the plugin convention, yet Critical must win, whichever argument comes first.
TEST(CheckStates, WorstStateRanksUnknownBetweenWarningAndCritical) {
  EXPECT_EQ(aw::worseState(CheckState::Ok, CheckState::Warning), CheckState::Warning);
  EXPECT_EQ(aw::worseState(CheckState::Unknown, CheckState::Warning), CheckState::Unknown);
  EXPECT_EQ(aw::worseState(CheckState::Unknown, CheckState::Critical), CheckState::Critical);
  EXPECT_EQ(aw::worseState(CheckState::Critical, CheckState::Unknown), CheckState::Critical);
  EXPECT_EQ(aw::checkStateExitStatus(CheckState::Unknown), 3);
}

}  // namespace
}  // namespace awtest
