/*
 * Checks how the record of a finished run becomes a spool event, and how that event is stored and
 * turned into JSON. Most tests alter a shared baseline run and build the event with a fixed
 * creation time and host, so payloads can be compared as exact text. Others take the current time
 * and the real host name, and so check against a time range or the same host lookup. The storing
 * tests each open a state database under their own temporary directory. The last test covers the
 * case-blind header list of the HTTP request and touches no event.
 */
#include <gtest/gtest.h>

#include "base/timetext.hpp"
#include "domain/spool_event.hpp"
#include "events/http.hpp"
#include "events/run_event.hpp"
#include "store/event_spool.hpp"
#include "support/temp_dir.hpp"
#include "sys/host.hpp"

namespace {

using aw::JobState;

// Dereferences the parse result unchecked, so the text has to be valid RFC 3339.
aw::SysTime at(const std::string& text) { return *aw::parseRfc3339(text); }

// The baseline leaves `outcome` and `error` unset, which is why its payload shows a null outcome
// and an empty error. The job name has capitals, a space and a "!", so the name and the ID part
// made from it ("web-main") cannot be mixed up unnoticed.
JobState finishedRun() {
  JobState run;
  run.runId = 42;
  run.jobId = 7;
  run.jobName = "Web Main!";
  run.action = aw::LegoAction::Renew;
  run.provider = aw::Provider::Godaddy;
  run.domains = std::vector<std::string>{"example.com", "*.example.com"};
  run.startedAt = aw::utcTime(at("2025-03-01T08:15:00.5Z"));
  run.finishedAt = aw::utcTime(at("2025-03-01T08:15:30.75Z"));
  // Set by hand, not derived from the stamps, which lie 30.25 seconds apart.
  run.durationSeconds = 30;
  run.success = true;
  return run;
}

// The fixed creation time has nanoseconds, so lost precision shows up in `createdAt`. A function
// that returns a value cannot use ASSERT, so a failed build is recorded with EXPECT and an empty
// event is returned; the calling test then goes on without dereferencing an error.
aw::SpoolEvent build(const JobState& run, const std::string& host = "host-1") {
  auto ev = aw::newRunEventAt(run, at("2025-03-01T08:15:31.123456789Z"), host);
  EXPECT_TRUE(ev) << ev.error().text();
  return ev ? *ev : aw::SpoolEvent{};
}

// The whole text is compared, so a change of key order, spacing or number form fails here. Keys
// are sorted inside `raw` and `subject` too. The finish time 08:15:30.75 appears as 08:15:30, and
// without a certificate `raw` has neither `not_after` nor `sha256`.
TEST(RunEvent, PayloadIsCompactWithKeysInByteOrder) {
  aw::SpoolEvent ev = build(finishedRun());
  EXPECT_EQ(ev.payload,
            R"({"event_type":"acmewright.job_recovered","fingerprint":"acmewright:Web Main!",)"
            R"("message":"acmewright renew succeeded for Web Main!","occurred_at":"2025-03-01T08:15:30Z",)"
            R"("producer_event_id":"acmewright-web-main-42",)"
            R"("raw":{"action":"renew","duration_seconds":30,"error":"","outcome":null,"provider":"godaddy",)"
            R"("run_id":42},)"
            R"("severity":"info","source_instance":"host-1","source_system":"acmewright","status":"ok",)"
            R"("subject":{"domains":["example.com","*.example.com"],"kind":"job","name":"Web Main!"}})");
}

// The outcome of the run and, when a certificate is on disk after it, its
// hash and end of validity sit in `raw` in byte order; a failed run is
// "failed" whatever was recorded, and an unreadable validity is null.
TEST(RunEvent, RawCarriesTheOutcomeAndTheCertificateAfterTheRun) {
  const std::string hash(64, 'a');
  // An empty `recorded` leaves the run's outcome unset. Each `raw` text runs from the key to the
  // closing brace and comma, so an extra or missing key inside the object makes the search fail.
  struct Case {
    std::string recorded;
    bool success;
    std::optional<aw::RunCertificate> certificate;
    std::string raw;
  } cases[] = {
      {.recorded = "renewed",
       .success = true,
       .certificate = aw::RunCertificate{hash, at("2026-04-01T00:00:00Z")},
       .raw = R"("raw":{"action":"renew","duration_seconds":30,"error":"","not_after":"2026-04-01T00:00:00Z",)"
              R"("outcome":"renewed","provider":"godaddy","run_id":42,"sha256":")" +
              hash + R"("},)"},
      {.recorded = "unchanged",
       .success = true,
       .certificate = aw::RunCertificate{hash, {}},
       .raw = R"("raw":{"action":"renew","duration_seconds":30,"error":"","not_after":null,)"
              R"("outcome":"unchanged","provider":"godaddy","run_id":42,"sha256":")" +
              hash + R"("},)"},
      {.recorded = "",
       .success = false,
       .certificate = std::nullopt,
       .raw = R"("raw":{"action":"renew","duration_seconds":30,"error":"boom","outcome":"failed","provider":"godaddy",)"
              R"("run_id":42},)"},
      {.recorded = "issued",
       .success = true,
       .certificate = std::nullopt,
       .raw = R"("raw":{"action":"renew","duration_seconds":30,"error":"","outcome":"issued","provider":"godaddy",)"
              R"("run_id":42},)"},
  };
  for (const auto& c : cases) {
    JobState run = finishedRun();
    // Parsed only when given, since the empty string stands for "nothing recorded" here and the
    // result is dereferenced unchecked.
    if (!c.recorded.empty()) run.outcome = *aw::parseRunOutcome(c.recorded);
    run.success = c.success;
    // The baseline has no error text, so only the failed case shows "boom" in `raw`.
    if (!c.success) run.error = "boom";
    auto ev = aw::newRunEventAt(run, at("2025-03-01T08:15:31Z"), "h", c.certificate);
    ASSERT_TRUE(ev) << ev.error().text();
    EXPECT_NE(ev->payload.find(c.raw), std::string::npos) << c.raw << "\n" << ev->payload;
    // The event's type and severity do not depend on the outcome.
    EXPECT_EQ(ev->eventType, c.success ? aw::kEventJobRecovered : aw::kEventJobFailed);
    EXPECT_EQ(ev->severity, c.success ? "info" : "error");
  }
}

TEST(RunEvent, FillsTheEventFromTheRun) {
  aw::SpoolEvent ev = build(finishedRun());
  EXPECT_EQ(ev.eventId, "acmewright-web-main-42");
  EXPECT_EQ(ev.jobId, 7);
  EXPECT_EQ(ev.jobName, "Web Main!");
  EXPECT_EQ(ev.runId, 42);
  EXPECT_EQ(ev.fingerprint, "acmewright:Web Main!");
  EXPECT_EQ(ev.deliveryStatus, aw::DeliveryStatus::Pending);
  EXPECT_EQ(ev.attemptCount, 0);
  EXPECT_EQ(ev.lastError, "");
  // The event keeps the full creation time, while `occurred_at` in the payload comes from the
  // finish time and is cut to whole seconds.
  EXPECT_EQ(ev.createdAt, at("2025-03-01T08:15:31.123456789Z"));
  EXPECT_FALSE(ev.deliveredAt.has_value());
}

// A success is "recovered" for a renewal but "succeeded" for a first run; a failure is
// "job_failed" for both, and only the message tells the actions apart.
TEST(RunEvent, TypeStatusAndMessageFollowTheOutcome) {
  struct Case {
    std::string action;
    bool success;
    std::string type, status, severity, message;
  };
  const Case cases[] = {
      {"renew", true, "acmewright.job_recovered", "ok", "info", "acmewright renew succeeded for Web Main!"},
      {"run", true, "acmewright.job_succeeded", "ok", "info", "acmewright run succeeded for Web Main!"},
      {"renew", false, "acmewright.job_failed", "error", "error", "acmewright renew failed for Web Main!"},
      {"run", false, "acmewright.job_failed", "error", "error", "acmewright run failed for Web Main!"},
  };
  for (const auto& c : cases) {
    // Names the row in every failure below, including one raised inside `build`.
    SCOPED_TRACE(c.action + (c.success ? " ok" : " failed"));
    JobState run = finishedRun();
    run.action = *aw::parseLegoAction(c.action);
    run.success = c.success;
    aw::SpoolEvent ev = build(run);
    EXPECT_EQ(ev.eventType, c.type);
    EXPECT_EQ(ev.status, c.status);
    EXPECT_EQ(ev.severity, c.severity);
    EXPECT_EQ(ev.message, c.message);
    // Reads the payload back to show that it agrees with the event's own fields, which are filled
    // separately from the JSON text.
    auto payload = aw::json::parse(ev.payload);
    EXPECT_EQ(payload["event_type"], c.type);
    EXPECT_EQ(payload["status"], c.status);
    EXPECT_EQ(payload["severity"], c.severity);
    EXPECT_EQ(payload["raw"]["action"], c.action);
  }
}

TEST(RunEvent, FailedRunCarriesItsErrorText) {
  JobState run = finishedRun();
  run.action = aw::LegoAction::Run;
  run.success = false;
  run.error = "lego failed: exit status 1";
  aw::SpoolEvent ev = build(run);
  EXPECT_NE(ev.payload.find(R"("raw":{"action":"run","duration_seconds":30,"error":"lego failed: exit status 1",)"),
            std::string::npos)
      << ev.payload;
}

// Escaping belongs to the payload text alone: the job name, fingerprint and message fields keep
// the raw characters. In the event ID, "<", ">", "&" and U+2028 each become "-", giving "a-b--c-";
// the trailing "-" is trimmed before "-42" is added.
TEST(RunEvent, EscapesMarkupAndLineSeparatorsOnlyInThePayload) {
  JobState run = finishedRun();
  run.jobName = "a<b>&c\u2028";
  run.success = false;
  run.error = "x<y";
  // A run without a domain list gives null in the payload, not an empty array.
  run.domains = std::nullopt;
  aw::SpoolEvent ev = build(run, "box");
  EXPECT_EQ(ev.payload,
            R"({"event_type":"acmewright.job_failed","fingerprint":"acmewright:a\u003cb\u003e\u0026c\u2028",)"
            R"("message":"acmewright renew failed for a\u003cb\u003e\u0026c\u2028",)"
            R"("occurred_at":"2025-03-01T08:15:30Z","producer_event_id":"acmewright-a-b--c-42",)"
            R"("raw":{"action":"renew","duration_seconds":30,"error":"x\u003cy","outcome":"failed",)"
            R"("provider":"godaddy","run_id":42},)"
            R"("severity":"error","source_instance":"box","source_system":"acmewright","status":"error",)"
            R"("subject":{"domains":null,"kind":"job","name":"a\u003cb\u003e\u0026c\u2028"}})");
  EXPECT_EQ(ev.jobName, "a<b>&c\u2028");
  EXPECT_EQ(ev.fingerprint, "acmewright:a<b>&c\u2028");
  EXPECT_EQ(ev.message, "acmewright renew failed for a<b>&c\u2028");
}

TEST(RunEvent, OccurredAtKeepsTheOffsetOfTheFinishTime) {
  JobState run = finishedRun();
  // The offset is in minutes: 08:15:30 UTC plus 120 is 10:15:30+02:00. The .999 is cut off, not
  // rounded up to :31.
  run.finishedAt = aw::ZonedTime{at("2025-03-01T08:15:30.999Z"), 120};
  auto payload = aw::json::parse(build(run).payload);
  EXPECT_EQ(payload["occurred_at"], "2025-03-01T10:15:30+02:00");
}

TEST(RunEvent, IDsAndFingerprintsAreStablePerJob) {
  JobState first = finishedRun();
  JobState later = finishedRun();
  later.runId = 43;
  later.success = false;
  later.finishedAt = aw::utcTime(at("2025-04-01T00:00:00Z"));
  // `again` is built with the current time and real host instead of the fixed ones, so the equal
  // ID below shows that neither goes into it.
  aw::SpoolEvent a = build(first), b = build(later), again = aw::newRunEvent(first).value();
  EXPECT_EQ(a.fingerprint, b.fingerprint);
  EXPECT_EQ(b.eventId, "acmewright-web-main-43");
  // Building the same run twice gives the same ID, so the spool keeps one event.
  EXPECT_EQ(again.eventId, a.eventId);
}

TEST(RunEvent, NewRunEventStampsTheCurrentTimeAndHost) {
  // Read before the call and compared with a second reading after it, so the stamp must fall
  // between the two.
  auto before = std::chrono::system_clock::now();
  auto ev = aw::newRunEvent(finishedRun());
  ASSERT_TRUE(ev);
  EXPECT_GE(ev->createdAt, before);
  EXPECT_LE(ev->createdAt, std::chrono::system_clock::now());
  EXPECT_EQ(aw::json::parse(ev->payload)["source_instance"], aw::hostname());
}

// Letters are lower-cased, each unsupported character becomes one "-", and dots and dashes at the
// ends are trimmed; if nothing is left, the part is "job". So "Web Main!" goes through "web-main-"
// to "web-main", and two spaces stay two dashes. The stray-byte input adds "b" separately because
// "\xfeb" would be read as a single hex escape.
TEST(SanitizeEventName, MapsNamesToIdParts) {
  const std::pair<std::string, std::string> cases[] = {
      {"Web Main!", "web-main"},
      {"", "job"},
      {"***", "job"},
      {"..Edge..", "edge"},
      {"-.-", "job"},
      {"a  b", "a--b"},
      {"api_v2.example-com", "api_v2.example-com"},
      {"Zürich", "z-rich"},  // one "-" per code point, not per byte
      {"日本", "job"},
      {"\u212Aelvin", "kelvin"},                 // KELVIN SIGN lower-cases to "k"
      {std::string("a\xff\xfe") + "b", "a--b"},  // each stray byte is one character
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(aw::sanitizeEventName(in), want) << in;
}

// Names that reduce to nothing share the part "job", so only the run ID separates their event IDs.
// The fingerprint uses the name as it stands and still tells them apart.
TEST(SanitizeEventName, GivesTheIdPartOfTheRunEvent) {
  for (const std::string name : {"***", ""}) {
    JobState run = finishedRun();
    run.jobName = name;
    run.runId = 7;
    aw::SpoolEvent ev = build(run);
    EXPECT_EQ(ev.eventId, "acmewright-job-7");
    EXPECT_EQ(ev.fingerprint, "acmewright:" + name);
  }
}

TEST(Hostname, UnreadableOrBlankNamesBecomeUnknown) {
  EXPECT_EQ(aw::hostnameOrUnknown(std::nullopt), "unknown");
  EXPECT_EQ(aw::hostnameOrUnknown(std::string("")), "unknown");
  EXPECT_EQ(aw::hostnameOrUnknown(std::string(" \t")), "unknown");
  // Blanks matter only for deciding whether the name is empty; a usable name comes back untrimmed.
  EXPECT_EQ(aw::hostnameOrUnknown(std::string(" web01 ")), " web01 ");
  EXPECT_FALSE(aw::hostname().empty());

  auto payload = aw::json::parse(build(finishedRun(), aw::hostnameOrUnknown(std::nullopt)).payload);
  EXPECT_EQ(payload["source_instance"], "unknown");
}

TEST(EnqueueRunEvent, StoresTheRunEvent) {
  awtest::TempDir tmp;
  aw::StateDb state(tmp.path("acmewright.db"));
  ASSERT_TRUE(aw::enqueueRunEvent(state, finishedRun()));
  auto list = aw::listEvents(state, aw::EventFilter::All, 10);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->value().size(), 1u);
  const aw::SpoolEvent& stored = list->value()[0];
  EXPECT_EQ(stored.eventId, "acmewright-web-main-42");
  EXPECT_EQ(stored.eventType, "acmewright.job_recovered");
  EXPECT_EQ(stored.deliveryStatus, aw::DeliveryStatus::Pending);
}

// Event IDs are unique in the spool, and a second insert is an error rather than a replacement.
TEST(EnqueueRunEvent, EnqueuingARunTwiceFailsAndKeepsTheFirstEvent) {
  awtest::TempDir tmp;
  aw::StateDb state(tmp.path("acmewright.db"));
  ASSERT_TRUE(aw::enqueueRunEvent(state, finishedRun()));
  auto first = aw::getEvent(state, "acmewright-web-main-42");
  ASSERT_TRUE(first) << first.error().text();
  // Marking the event delivered between the two inserts makes an overwrite visible: a replaced row
  // would be pending again with a new creation time.
  ASSERT_TRUE(aw::markEventAttempt(state, first->eventId, aw::AttemptOutcome::Succeeded, 200, ""));

  ASSERT_FALSE(aw::enqueueRunEvent(state, finishedRun()));
  // The limit is above one so that a duplicate row would be listed.
  auto list = aw::listEvents(state, aw::EventFilter::All, 10);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->value().size(), 1u);
  const aw::SpoolEvent& kept = list->value()[0];
  EXPECT_EQ(kept.createdAt, first->createdAt);
  EXPECT_EQ(kept.deliveryStatus, aw::DeliveryStatus::Delivered);
  EXPECT_EQ(kept.payload, first->payload);
}

TEST(EnqueueRunEvent, InsertFailuresComeBackUnchanged) {
  awtest::TempDir tmp;
  // A plain file where the database's directory should be makes opening the database fail for both
  // calls.
  tmp.write("state", "not a directory");
  aw::StateDb state(tmp.path("state/acmewright.db"));
  auto direct = aw::insertEvent(state, build(finishedRun()));
  auto enqueued = aw::enqueueRunEvent(state, finishedRun());
  ASSERT_FALSE(direct);
  ASSERT_FALSE(enqueued);
  // Compared with the direct insert's error instead of a fixed text, so any wording added by
  // `enqueueRunEvent` fails the test.
  EXPECT_EQ(enqueued.error().text(), direct.error().text());
}

TEST(SpoolEventJson, WritesThePayloadAsJsonAndLeavesOutEmptyFields) {
  aw::SpoolEvent ev = build(finishedRun());
  // Zero means no job ID, and the key is left out, as are the empty `last_error` and the unset
  // `delivered_at`.
  ev.jobId = 0;
  auto pending = aw::spoolEventToJson(ev);
  ASSERT_TRUE(pending) << pending.error().text();
  // The payload is embedded as a JSON object, not as a quoted string. The outer keys keep the
  // order they were written in, unlike the sorted keys of the payload.
  EXPECT_EQ(pending->dump(),
            R"({"event_id":"acmewright-web-main-42","job_name":"Web Main!","run_id":42,)"
            R"("event_type":"acmewright.job_recovered","status":"ok","severity":"info",)"
            R"("fingerprint":"acmewright:Web Main!","message":"acmewright renew succeeded for Web Main!",)"
            R"("payload":)" +
                aw::ojson::parse(ev.payload).dump() +
                R"(,"delivery_status":"pending","attempt_count":0,"created_at":"2025-03-01T08:15:31.123456789Z"})");

  // Fills each field that was left out above, so the same conversion must now write them. The
  // fraction .500 is written as .5, without trailing zeros.
  ev.jobId = 7;
  ev.deliveryStatus = aw::DeliveryStatus::Failed;
  ev.lastError = "HTTP 500";
  ev.deliveredAt = at("2025-03-02T00:00:00.500Z");
  auto failed = aw::spoolEventToJson(ev);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["job_id"], 7);
  EXPECT_EQ((*failed)["last_error"], "HTTP 500");
  EXPECT_EQ((*failed)["delivered_at"], "2025-03-02T00:00:00.5Z");
  EXPECT_TRUE((*failed)["payload"].is_object());

  // A payload that does not parse fails the whole conversion; no partial object is returned.
  ev.payload = "{not json";
  EXPECT_FALSE(aw::spoolEventToJson(ev));
}

// Replacing keeps the header's first position and spelling and changes only its value, so the list
// stays at two entries. Lookup ignores case as well, and a header that was never set reads as an
// empty string.
TEST(HttpRequest, SetHeaderReplacesANameInAnyCase) {
  aw::HttpRequest req;
  req.setHeader("Content-Type", "text/plain");
  req.setHeader("X-QX-Producer", "p1");
  req.setHeader("content-type", "application/json");
  ASSERT_EQ(req.headers.size(), 2u);
  EXPECT_EQ(req.headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(req.header("x-qx-producer"), "p1");
  EXPECT_EQ(req.header("X-QX-Signature"), "");
}

}  // namespace
