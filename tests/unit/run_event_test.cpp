#include <gtest/gtest.h>

#include "base/timetext.hpp"
#include "domain/spool_event.hpp"
#include "events/producer.hpp"
#include "events/run_event.hpp"
#include "store/event_spool.hpp"
#include "support/temp_dir.hpp"

namespace {

using aw::JobState;

aw::SysTime at(const std::string& text) { return *aw::parseRFC3339(text); }

JobState finishedRun() {
  JobState run;
  run.RunID = 42;
  run.JobID = 7;
  run.JobName = "Web Main!";
  run.Action = "renew";
  run.Provider = "godaddy";
  run.Domains = std::vector<std::string>{"example.com", "*.example.com"};
  run.StartedAt = aw::utcTime(at("2025-03-01T08:15:00.5Z"));
  run.FinishedAt = aw::utcTime(at("2025-03-01T08:15:30.75Z"));
  run.DurationSeconds = 30;
  run.Success = true;
  return run;
}

aw::SpoolEvent build(const JobState& run, const std::string& host = "host-1") {
  auto ev = aw::newRunEventAt(run, at("2025-03-01T08:15:31.123456789Z"), host);
  EXPECT_TRUE(ev) << ev.error().text();
  return ev ? *ev : aw::SpoolEvent{};
}

TEST(RunEvent, PayloadIsCompactWithKeysInByteOrder) {
  aw::SpoolEvent ev = build(finishedRun());
  EXPECT_EQ(ev.Payload,
            R"({"event_type":"acmewright.job_recovered","fingerprint":"acmewright:Web Main!",)"
            R"("message":"acmewright renew succeeded for Web Main!","occurred_at":"2025-03-01T08:15:30Z",)"
            R"("producer_event_id":"acmewright-web-main-42",)"
            R"("raw":{"action":"renew","duration_seconds":30,"error":"","provider":"godaddy","run_id":42},)"
            R"("severity":"info","source_instance":"host-1","source_system":"acmewright","status":"ok",)"
            R"("subject":{"domains":["example.com","*.example.com"],"kind":"job","name":"Web Main!"}})");
}

TEST(RunEvent, FillsTheEventFromTheRun) {
  aw::SpoolEvent ev = build(finishedRun());
  EXPECT_EQ(ev.EventID, "acmewright-web-main-42");
  EXPECT_EQ(ev.JobID, 7);
  EXPECT_EQ(ev.JobName, "Web Main!");
  EXPECT_EQ(ev.RunID, 42);
  EXPECT_EQ(ev.Fingerprint, "acmewright:Web Main!");
  EXPECT_EQ(ev.DeliveryStatus, "pending");
  EXPECT_EQ(ev.AttemptCount, 0);
  EXPECT_EQ(ev.LastError, "");
  EXPECT_EQ(ev.CreatedAt, at("2025-03-01T08:15:31.123456789Z"));
  EXPECT_FALSE(ev.DeliveredAt.has_value());
}

TEST(RunEvent, TypeStatusAndMessageFollowTheOutcome) {
  struct Case {
    std::string action;
    bool success;
    std::string type, status, severity, message;
  };
  const Case cases[] = {
      {"renew", true, "acmewright.job_recovered", "ok", "info", "acmewright renew succeeded for Web Main!"},
      {"run", true, "acmewright.job_succeeded", "ok", "info", "acmewright run succeeded for Web Main!"},
      // Only the exact action "renew" counts as a recovery.
      {"Renew", true, "acmewright.job_succeeded", "ok", "info", "acmewright Renew succeeded for Web Main!"},
      {"renew", false, "acmewright.job_failed", "error", "error", "acmewright renew failed for Web Main!"},
      {"run", false, "acmewright.job_failed", "error", "error", "acmewright run failed for Web Main!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + (c.success ? " ok" : " failed"));
    JobState run = finishedRun();
    run.Action = c.action;
    run.Success = c.success;
    aw::SpoolEvent ev = build(run);
    EXPECT_EQ(ev.EventType, c.type);
    EXPECT_EQ(ev.Status, c.status);
    EXPECT_EQ(ev.Severity, c.severity);
    EXPECT_EQ(ev.Message, c.message);
    auto payload = aw::json::parse(ev.Payload);
    EXPECT_EQ(payload["event_type"], c.type);
    EXPECT_EQ(payload["status"], c.status);
    EXPECT_EQ(payload["severity"], c.severity);
    EXPECT_EQ(payload["raw"]["action"], c.action);
  }
}

TEST(RunEvent, FailedRunCarriesItsErrorText) {
  JobState run = finishedRun();
  run.Action = "run";
  run.Success = false;
  run.Error = "lego failed: exit status 1";
  aw::SpoolEvent ev = build(run);
  EXPECT_NE(ev.Payload.find(R"("raw":{"action":"run","duration_seconds":30,"error":"lego failed: exit status 1",)"),
            std::string::npos)
      << ev.Payload;
}

TEST(RunEvent, EscapesMarkupAndLineSeparatorsOnlyInThePayload) {
  JobState run = finishedRun();
  run.JobName = "a<b>&c\u2028";
  run.Success = false;
  run.Error = "x<y";
  run.Domains = std::nullopt;
  aw::SpoolEvent ev = build(run, "box");
  EXPECT_EQ(ev.Payload,
            R"({"event_type":"acmewright.job_failed","fingerprint":"acmewright:a\u003cb\u003e\u0026c\u2028",)"
            R"("message":"acmewright renew failed for a\u003cb\u003e\u0026c\u2028",)"
            R"("occurred_at":"2025-03-01T08:15:30Z","producer_event_id":"acmewright-a-b--c-42",)"
            R"("raw":{"action":"renew","duration_seconds":30,"error":"x\u003cy","provider":"godaddy","run_id":42},)"
            R"("severity":"error","source_instance":"box","source_system":"acmewright","status":"error",)"
            R"("subject":{"domains":null,"kind":"job","name":"a\u003cb\u003e\u0026c\u2028"}})");
  EXPECT_EQ(ev.JobName, "a<b>&c\u2028");
  EXPECT_EQ(ev.Fingerprint, "acmewright:a<b>&c\u2028");
  EXPECT_EQ(ev.Message, "acmewright renew failed for a<b>&c\u2028");
}

TEST(RunEvent, OccurredAtKeepsTheOffsetOfTheFinishTime) {
  JobState run = finishedRun();
  run.FinishedAt = aw::ZonedTime{at("2025-03-01T08:15:30.999Z"), 120};
  auto payload = aw::json::parse(build(run).Payload);
  EXPECT_EQ(payload["occurred_at"], "2025-03-01T10:15:30+02:00");
}

TEST(RunEvent, IDsAndFingerprintsAreStablePerJob) {
  JobState first = finishedRun();
  JobState later = finishedRun();
  later.RunID = 43;
  later.Success = false;
  later.FinishedAt = aw::utcTime(at("2025-04-01T00:00:00Z"));
  aw::SpoolEvent a = build(first), b = build(later), again = aw::NewRunEvent(first).value();
  EXPECT_EQ(a.Fingerprint, b.Fingerprint);
  EXPECT_EQ(b.EventID, "acmewright-web-main-43");
  // Building the same run twice gives the same ID, so the spool keeps one event.
  EXPECT_EQ(again.EventID, a.EventID);
}

TEST(RunEvent, NewRunEventStampsTheCurrentTimeAndHost) {
  auto before = std::chrono::system_clock::now();
  auto ev = aw::NewRunEvent(finishedRun());
  ASSERT_TRUE(ev);
  EXPECT_GE(ev->CreatedAt, before);
  EXPECT_LE(ev->CreatedAt, std::chrono::system_clock::now());
  EXPECT_EQ(aw::json::parse(ev->Payload)["source_instance"], aw::hostname());
}

TEST(SanitizeEventName, MapsNamesToIDParts) {
  const std::pair<std::string, std::string> cases[] = {
      {"Web Main!", "web-main"},
      {"", "job"},
      {"***", "job"},
      {"..Edge..", "edge"},
      {"-.-", "job"},
      {"a  b", "a--b"},
      {"api_v2.example-com", "api_v2.example-com"},
      {"Zürich", "z-rich"},          // one "-" per code point, not per byte
      {"日本", "job"},
      {"\u212Aelvin", "kelvin"},      // KELVIN SIGN lower-cases to "k"
      {std::string("a\xff\xfe") + "b", "a--b"},  // each stray byte is one character
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(aw::sanitizeEventName(in), want) << in;
}

TEST(SanitizeEventName, GivesTheIDPartOfTheRunEvent) {
  for (const std::string name : {"***", ""}) {
    JobState run = finishedRun();
    run.JobName = name;
    run.RunID = 7;
    aw::SpoolEvent ev = build(run);
    EXPECT_EQ(ev.EventID, "acmewright-job-7");
    EXPECT_EQ(ev.Fingerprint, "acmewright:" + name);
  }
}

TEST(Hostname, UnreadableOrBlankNamesBecomeUnknown) {
  EXPECT_EQ(aw::hostnameOrUnknown(std::nullopt), "unknown");
  EXPECT_EQ(aw::hostnameOrUnknown(std::string("")), "unknown");
  EXPECT_EQ(aw::hostnameOrUnknown(std::string(" \t")), "unknown");
  EXPECT_EQ(aw::hostnameOrUnknown(std::string(" web01 ")), " web01 ");
  EXPECT_FALSE(aw::hostname().empty());

  auto payload = aw::json::parse(build(finishedRun(), aw::hostnameOrUnknown(std::nullopt)).Payload);
  EXPECT_EQ(payload["source_instance"], "unknown");
}

// A repository that records what the producer stores.
class RecordingRepository : public aw::Repository {
public:
  mutable std::vector<aw::SpoolEvent> inserted;
  aw::Result<aw::SpoolEvent> Get(const std::string&) const override { return aw::fail("unused"); }
  aw::Result<aw::SpoolEvent> GetByRunID(int64_t) const override { return aw::fail("unused"); }
  aw::Result<void> Insert(const aw::SpoolEvent& ev) const override {
    inserted.push_back(ev);
    return {};
  }
  aw::Result<aw::EventList> List(aw::EventFilter, int64_t) const override { return aw::fail("unused"); }
  aw::Result<void> MarkAttempt(const std::string&, aw::AttemptOutcome, int64_t, const std::string&) const override {
    return aw::fail("unused");
  }
};

TEST(EnqueueRunEvent, WithoutARepositoryStoresNothing) {
  aw::Producer p;
  auto r = p.EnqueueRunEvent(finishedRun());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "event repository is not configured");
}

TEST(EnqueueRunEvent, StoresTheRunEvent) {
  RecordingRepository repo;
  aw::Producer p{&repo};
  ASSERT_TRUE(p.EnqueueRunEvent(finishedRun()));
  ASSERT_EQ(repo.inserted.size(), 1u);
  EXPECT_EQ(repo.inserted[0].EventID, "acmewright-web-main-42");
  EXPECT_EQ(repo.inserted[0].EventType, "acmewright.job_recovered");
}

TEST(EnqueueRunEvent, EnqueuingARunTwiceKeepsTheFirstEvent) {
  awtest::TempDir tmp;
  aw::SQLiteRepository repo(tmp.path("acmewright.db"));
  aw::Producer p = aw::NewProducer(&repo, "", "", "");
  ASSERT_TRUE(p.EnqueueRunEvent(finishedRun()));
  auto first = repo.Get("acmewright-web-main-42");
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(repo.MarkAttempt(first->EventID, aw::AttemptOutcome::Succeeded, 200, ""));

  ASSERT_TRUE(p.EnqueueRunEvent(finishedRun()));
  auto list = repo.List(aw::EventFilter::All, 10);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->value().size(), 1u);
  const aw::SpoolEvent& kept = list->value()[0];
  EXPECT_EQ(kept.CreatedAt, first->CreatedAt);
  EXPECT_EQ(kept.DeliveryStatus, "delivered");
  EXPECT_EQ(kept.Payload, first->Payload);
}

TEST(EnqueueRunEvent, InsertFailuresComeBackUnchanged) {
  awtest::TempDir tmp;
  tmp.write("state", "not a directory");
  aw::SQLiteRepository repo(tmp.path("state/acmewright.db"));
  aw::Producer p{&repo};
  auto direct = repo.Insert(build(finishedRun()));
  auto viaProducer = p.EnqueueRunEvent(finishedRun());
  ASSERT_FALSE(direct);
  ASSERT_FALSE(viaProducer);
  EXPECT_EQ(viaProducer.error().text(), direct.error().text());
}

TEST(SpoolEventJSON, WritesThePayloadAsJSONAndLeavesOutEmptyFields) {
  aw::SpoolEvent ev = build(finishedRun());
  ev.JobID = 0;
  auto pending = aw::spoolEventToJSON(ev);
  ASSERT_TRUE(pending) << pending.error().text();
  EXPECT_EQ(pending->dump(),
            R"({"event_id":"acmewright-web-main-42","job_name":"Web Main!","run_id":42,)"
            R"("event_type":"acmewright.job_recovered","status":"ok","severity":"info",)"
            R"("fingerprint":"acmewright:Web Main!","message":"acmewright renew succeeded for Web Main!",)"
            R"("payload":)" + aw::ojson::parse(ev.Payload).dump() +
                R"(,"delivery_status":"pending","attempt_count":0,"created_at":"2025-03-01T08:15:31.123456789Z"})");

  ev.JobID = 7;
  ev.DeliveryStatus = "failed";
  ev.LastError = "HTTP 500";
  ev.DeliveredAt = at("2025-03-02T00:00:00.500Z");
  auto failed = aw::spoolEventToJSON(ev);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["job_id"], 7);
  EXPECT_EQ((*failed)["last_error"], "HTTP 500");
  EXPECT_EQ((*failed)["delivered_at"], "2025-03-02T00:00:00.5Z");
  EXPECT_TRUE((*failed)["payload"].is_object());

  ev.Payload = "{not json";
  EXPECT_FALSE(aw::spoolEventToJSON(ev));
}

TEST(HTTPRequest, SetHeaderReplacesANameInAnyCase) {
  aw::HTTPRequest req;
  req.setHeader("Content-Type", "text/plain");
  req.setHeader("X-QX-Producer", "p1");
  req.setHeader("content-type", "application/json");
  ASSERT_EQ(req.Headers.size(), 2u);
  EXPECT_EQ(req.Headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(req.header("x-qx-producer"), "p1");
  EXPECT_EQ(req.header("X-QX-Signature"), "");
}

}  // namespace
