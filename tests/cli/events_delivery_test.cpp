#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "cli/sandbox.hpp"
#include "store/event_spool.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"
#include "support/receiver.hpp"

namespace awtest {
namespace {

const char* kFailed = "acmewright.job_failed";
const char* kRecovered = "acmewright.job_recovered";

// A payload the way a run event carries it, with bytes a re-serialiser would change.
std::string payloadOf(const std::string& id, const std::string& type) {
  return R"({"event_type":")" + type + R"(","message":"caf\u00e9 \u003cweb\u003e",  "producer_event_id":")" + id +
         R"("})";
}

// Spools one pending event straight into the sandbox's state database.
void spool(const Sandbox& sb, const std::string& id, int64_t runId, const std::string& type,
           const std::string& createdAt) {
  aw::StateDb db(sb.statePath());
  ASSERT_TRUE(aw::insertEvent(db, event(runId, {.eventId = id,
                                                .jobId = 1,
                                                .type = type,
                                                .payload = payloadOf(id, type),
                                                .createdAt = *aw::parseRfc3339(createdAt)})));
}

// One event as `events show` prints it.
aw::json shown(const Sandbox& sb, const std::string& ref) {
  // `ref` may be an event ID or a run ID, and the tests use both.
  auto r = sb.run({"events", "show", ref});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? aw::json::parse(r.out) : aw::json();
}

// Adds target `name` posting to `url` with its secret in `secretFile`, and a subscription for `types`.
void route(const Sandbox& sb, const std::string& name, const std::string& url, const std::string& secretFile,
           std::vector<std::string> types = {}) {
  // The target goes first because the subscription names it. The producer ID is built from the
  // name, so target "hook" must show up as "acmewright-hook" in the X-QX-Producer header.
  expectOK(sb.run({"events", "targets", "add", name, "--url", url, "--producer-id", "acmewright-" + name,
                   "--secret-file", secretFile}));
  std::vector<std::string> args{"events", "subscriptions", "add", "to-" + name, "--target", name};
  // The flag is repeated once per type. With no types it is left out, and the subscription then
  // takes every event type.
  for (const auto& t : types) args.insert(args.end(), {"--event-type", t});
  expectOK(sb.run(args));
}

// Every request verifies with Python's hmac and the secret now in `secretFile`.
void expectSigned(const std::string& dir, const std::vector<ReceivedRequest>& reqs, const std::string& secretFile,
                  const std::string& producer) {
  // An empty list passes without checking anything, so callers check the number of requests first.
  for (const auto& r : reqs) {
    for (const char* h : {"Content-Type", "X-QX-Producer", "X-QX-Timestamp", "X-QX-Signature"})
      EXPECT_EQ(r.headerCount(h), 1u) << h;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-QX-Producer"), producer);
    // The body goes in exactly as received. A missing header becomes an empty string, which gives
    // a failed expectation instead of a dereferenced empty optional.
    EXPECT_TRUE(pythonVerifies(dir, secretFile, r.header("X-QX-Timestamp").value_or(""), r.body,
                               r.header("X-QX-Signature").value_or("")))
        << r.body;
  }
}

class EventsCLI : public ::testing::Test {
protected:
  Sandbox sb;
  // Declared after `sb` because its initialiser calls sb.path(), and members are initialised in
  // declaration order.
  std::string secret = sb.path("hooks/private/hook.secret");
};

TEST_F(EventsCLI, FlushDeliversSignedEventsAndLeavesAnUnroutableOnePending) {
  Receiver rx(sb.dir(), {.secretFile = secret});
  route(sb, "hook", rx.url("/ok"), secret, {kFailed});
  spool(sb, "acmewright-web-1", 1, kFailed, "2025-03-01T08:00:01Z");
  spool(sb, "acmewright-web-2", 2, kRecovered, "2025-03-01T08:00:02Z");
  spool(sb, "acmewright-web-3", 3, kFailed, "2025-03-01T08:00:03Z");

  expectOK(sb.run({"events", "flush"}), "delivered 2 event(s), failed 0 event(s)\n");

  // The missing secret file was made on the way: private, 64 hex digits.
  EXPECT_TRUE(std::regex_match(sb.read("hooks/private/hook.secret"), std::regex("[0-9a-f]{64}\n")));
  EXPECT_EQ(fileMode(secret), 0600);
  EXPECT_EQ(fileMode(sb.path("hooks/private")), 0700);

  auto reqs = rx.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, payloadOf("acmewright-web-1", kFailed));
  EXPECT_EQ(reqs[1].body, payloadOf("acmewright-web-3", kFailed));
  for (const auto& r : reqs) EXPECT_EQ(r.verified, true);
  expectSigned(sb.dir(), reqs, secret, "acmewright-hook");

  auto e1 = shown(sb, "acmewright-web-1");
  EXPECT_EQ(e1["delivery_status"], "delivered");
  EXPECT_EQ(e1["attempt_count"], 1);
  EXPECT_TRUE(e1.contains("delivered_at"));
  const std::string noRoute =
      "event delivery is not configured; add an enabled target and subscription for this event type";
  // No subscription takes the second event: it is no failure and records nothing.
  auto e2 = shown(sb, "2");
  EXPECT_EQ(e2["delivery_status"], "pending");
  EXPECT_EQ(e2["attempt_count"], 0);
  EXPECT_FALSE(e2.contains("last_error"));

  // The next flush sends only what is undelivered and routable: nothing.
  expectOK(sb.run({"events", "flush"}), "delivered 0 event(s), failed 0 event(s)\n");
  EXPECT_EQ(rx.requests().size(), 2u);
  EXPECT_EQ(shown(sb, "2")["attempt_count"], 0);

  // retry sends a delivered event again; an unroutable one is an error and records nothing.
  expectOK(sb.run({"events", "retry", "acmewright-web-1"}), "delivered 1 event(s), failed 0 event(s)\n");
  expectOK(sb.run({"events", "retry", " 3 "}), "delivered 1 event(s), failed 0 event(s)\n");
  EXPECT_EQ(rx.requests().size(), 4u);
  EXPECT_EQ(shown(sb, "acmewright-web-1")["attempt_count"], 2);
  expectError(sb.run({"events", "retry", "acmewright-web-2"}), noRoute);
  EXPECT_EQ(shown(sb, "2")["attempt_count"], 0);
  expectError(sb.run({"events", "retry", "nosuch"}), "event nosuch not found");
  expectSigned(sb.dir(), rx.requests(), secret, "acmewright-hook");

  // The spool table shows the outcome of each event.
  auto table = sb.run({"events", "list"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(
      table.out,
      "RUN_ID  EVENT_ID          JOB  TYPE                      STATUS  DELIVERY   ATTEMPTS  CREATED               "
      "ERROR\n"
      "1       acmewright-web-1  web  acmewright.job_failed     error   delivered  2         2025-03-01T08:00:01Z  \n"
      "2       acmewright-web-2  web  acmewright.job_recovered  error   pending    0         2025-03-01T08:00:02Z  \n"
      "3       acmewright-web-3  web  acmewright.job_failed     error   delivered  2         2025-03-01T08:00:03Z  \n");
}

TEST_F(EventsCLI, RoutesInSubscriptionOrderAndFailuresDoNotStopTheFlush) {
  Receiver rx(sb.dir());
  // Subscription "to-a" (closed port) sorts before "to-b" (the receiver): both are tried, in that order.
  route(sb, "b", rx.url("/ok"), sb.path("b.secret"));
  const std::string closed = std::to_string(closedPort());
  route(sb, "a", "http://127.0.0.1:" + closed + "/", sb.path("a.secret"));
  spool(sb, "acmewright-web-1", 1, kFailed, "2025-03-01T08:00:01Z");
  spool(sb, "acmewright-web-2", 2, kRecovered, "2025-03-01T08:00:02Z");
  // A target that does not answer is tried once per flush; its other event waits.
  auto flushed = sb.run({"events", "flush", "--limit", "0"});
  EXPECT_EQ(flushed.status, 0);
  // Only the event a tried waits; the one it never reached is due at the next flush.
  expectFlushOutput(flushed.out, "delivered 2 event(s), failed 1 event(s)\n", 1);
  EXPECT_TRUE(
      flushed.err.starts_with("WARN: event target a gave no answer (http post: Failed to connect to 127.0.0.1 "
                              "port " +
                              closed))
      << flushed.err;
  EXPECT_TRUE(flushed.err.ends_with("); its other 1 event(s) wait for the next flush\n")) << flushed.err;
  EXPECT_EQ(rx.requests().size(), 2u);
  // The receiver has the first event, but a still owes it: it is not delivered.
  EXPECT_EQ(shown(sb, "1")["delivery_status"], "failed");

  // A blank secret file path (written by hand) fails its route without a request.
  {
    aw::StateDb db(sb.statePath());
    auto conn = db.conn();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(aw::execScript(**conn, "UPDATE event_targets SET secret_file = '  ' WHERE name = 'b';"));
  }
  expectOK(sb.run({"events", "retry", "1"}), "delivered 0 event(s), failed 2 event(s)\n");
  auto e1 = shown(sb, "1");
  EXPECT_EQ(e1["last_error"], "event target secret file is empty");
  EXPECT_EQ(rx.requests().size(), 2u);
}

// The pending count of the metrics textfile `check` writes.
std::string pendingMetric(const Sandbox& sb) {
  // No job is stored: the check's verdict does not matter here, only the file.
  (void)sb.run({"check", "--textfile", sb.path("check.prom")});
  std::smatch m;
  std::string text = sb.read("check.prom");
  return std::regex_search(text, m, std::regex("\nacmewright_events_pending ([0-9]+)\n")) ? m[1].str() : "none";
}

TEST_F(EventsCLI, AnEventIsDeliveredOnlyWhenEveryTargetThatOwesItHasIt) {
  // The events below are dated 2025, and the check that reads the metric
  // prunes delivered events past their retention: here they are all kept.
  sb.global["events_retention_days"] = 0;
  sb.writeConfig();
  Receiver rx(sb.dir());
  // "to-ops" sorts first: ops fails, then team takes the event.
  route(sb, "ops", rx.url("/status?code=500&body=down"), sb.path("ops.secret"));
  route(sb, "team", rx.url("/status?code=204"), sb.path("team.secret"));
  spool(sb, "acmewright-web-1", 1, kFailed, "2025-03-01T08:00:01Z");
  spool(sb, "acmewright-web-2", 2, kFailed, "2025-03-01T08:00:02Z");
  auto flushed = sb.run({"events", "flush"});
  EXPECT_EQ(flushed.status, 0) << flushed.err;
  expectFlushOutput(flushed.out, "delivered 2 event(s), failed 2 event(s)\n", 2);
  ASSERT_EQ(rx.requests().size(), 4u);

  auto e1 = shown(sb, "1");
  EXPECT_EQ(e1["delivery_status"], "failed");
  EXPECT_EQ(e1["last_error"], "event delivery failed: HTTP 500 down");
  EXPECT_FALSE(e1.contains("delivered_at"));
  auto pending = sb.run({"events", "list", "--pending", "--json"});
  ASSERT_EQ(pending.status, 0) << pending.err;
  EXPECT_EQ(aw::json::parse(pending.out).size(), 2u);
  EXPECT_EQ(pendingMetric(sb), "2");
  expectOK(sb.run({"events", "purge", "--delivered", "--yes"}), "deleted 0 event(s)\n");

  // Once ops has the first event too, it is delivered; deleting ops, which
  // owes the second, leaves that one delivered where it went.
  expectOK(sb.run({"events", "targets", "update", "ops", "--url", rx.url("/ok")}));
  expectOK(sb.run({"events", "retry", "1"}), "delivered 2 event(s), failed 0 event(s)\n");
  EXPECT_EQ(shown(sb, "1")["delivery_status"], "delivered");
  EXPECT_EQ(shown(sb, "2")["delivery_status"], "failed");
  EXPECT_EQ(pendingMetric(sb), "1");
  expectOK(sb.run({"events", "targets", "delete", "ops", "--yes"}));
  EXPECT_EQ(shown(sb, "2")["delivery_status"], "delivered");
  EXPECT_EQ(pendingMetric(sb), "0");
  expectOK(sb.run({"events", "purge", "--delivered", "--yes"}), "deleted 2 event(s)\n");
}

TEST_F(EventsCLI, AnUnreadableSecretStopsTheFlush) {
  Receiver rx(sb.dir());
  // A directory exists, so no secret is created in its place, and reading it fails even for root,
  // which file permissions would not ensure.
  ASSERT_EQ(::mkdir(sb.path("secretdir").c_str(), 0700), 0);
  route(sb, "hook", rx.url("/ok"), sb.path("secretdir"));
  spool(sb, "acmewright-web-1", 1, kFailed, "2025-03-01T08:00:01Z");
  spool(sb, "acmewright-web-2", 2, kFailed, "2025-03-01T08:00:02Z");
  // Unlike a blank path, which fails just its own route, a read error ends the whole command
  // before an attempt is recorded.
  expectError(sb.run({"events", "flush"}), "read event secret: read " + sb.path("secretdir") + ": is a directory");
  EXPECT_TRUE(rx.requests().empty());
  EXPECT_EQ(shown(sb, "1")["attempt_count"], 0);
  EXPECT_EQ(shown(sb, "2")["delivery_status"], "pending");
}

TEST_F(EventsCLI, TwoFlushesStartedTogetherAgreeOnOneSecret) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The race to create the secret exists only while the file is missing, so each round needs a
    // fresh sandbox instead of the fixture's.
    Sandbox box;
    std::string path = box.path("hooks/hook.secret");
    Receiver rx(box.dir(), {.secretFile = path});
    route(box, "hook", rx.url("/ok"), path);
    // i doubles as the seconds, padded to two digits: i = 3 gives 08:00:03Z. It must stay below
    // 60.
    for (int i = 1; i <= 10; ++i)
      spool(box, "acmewright-web-" + std::to_string(i), i, kFailed, fmt::format("2025-03-01T08:00:{:02}Z", i));
    // Both are started before either is waited for, so that they can overlap.
    auto first = box.start({"events", "flush"});
    auto second = box.start({"events", "flush"});
    auto r1 = first->wait();
    auto r2 = second->wait();
    EXPECT_EQ(r1.status, 0) << r1.err;
    EXPECT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(r1.err + r2.err, "");
    // One secret file and nothing else in its directory; every request verifies with it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box.path("hooks")), {}), 1);
    auto reqs = rx.requests();
    // Repeated sends are tolerated here, since the subject is the secret; ten distinct bodies show
    // that no event was lost. TwoFlushesAtOnceSendEveryEventExactlyOnce checks the exact count.
    EXPECT_GE(reqs.size(), 10u);
    std::set<std::string> bodies;
    for (const auto& r : reqs) {
      EXPECT_EQ(r.verified, true);
      bodies.insert(r.body);
    }
    EXPECT_EQ(bodies.size(), 10u);
  }
}

TEST_F(EventsCLI, ShowDeleteAndPurge) {
  // Two events share run 42, so a run ID alone is ambiguous; `show 42` must pick the later one,
  // 42b.
  spool(sb, "acmewright-web-42", 42, kFailed, "2025-03-01T08:00:01Z");
  spool(sb, "acmewright-web-42b", 42, kRecovered, "2025-03-01T08:00:02.5Z");
  spool(sb, "acmewright-web-7", 7, kFailed, "2025-03-01T08:00:03Z");

  auto byRun = sb.run({"events", "show", "42"});
  ASSERT_EQ(byRun.status, 0) << byRun.err;
  EXPECT_EQ(byRun.out,
            "{\n"
            "  \"event_id\": \"acmewright-web-42b\",\n"
            "  \"job_id\": 1,\n"
            "  \"job_name\": \"web\",\n"
            "  \"run_id\": 42,\n"
            "  \"event_type\": \"acmewright.job_recovered\",\n"
            "  \"status\": \"error\",\n"
            "  \"severity\": \"error\",\n"
            "  \"fingerprint\": \"acmewright:web\",\n"
            "  \"message\": \"acmewright run failed for web\",\n"
            "  \"payload\": {\n"
            "    \"event_type\": \"acmewright.job_recovered\",\n"
            "    \"message\": \"café \\u003cweb\\u003e\",\n"
            "    \"producer_event_id\": \"acmewright-web-42b\"\n"
            "  },\n"
            "  \"delivery_status\": \"pending\",\n"
            "  \"attempt_count\": 0,\n"
            "  \"created_at\": \"2025-03-01T08:00:02.5Z\"\n"
            "}\n");
  EXPECT_EQ(shown(sb, " acmewright-web-42 ")["run_id"], 42);
  expectError(sb.run({"events", "show", "nosuch"}), "event nosuch not found");
  // The message repeats the reference untrimmed, hence the double spaces.
  expectError(sb.run({"events", "show", " 99 "}), "event  99  not found");
  expectError(sb.run({"events", "show"}), "accepts 1 arg(s), received 0");

  expectError(sb.run({"events", "delete", "acmewright-web-7"}), "refusing to delete without --yes");
  expectError(sb.run({"events", "delete", "nosuch", "--yes"}), "event nosuch not found");
  expectOK(sb.run({"events", "delete", "7", "--yes"}));
  expectError(sb.run({"events", "show", "acmewright-web-7"}), "event acmewright-web-7 not found");

  expectError(sb.run({"events", "purge"}), "refusing to purge without --yes");
  // Both remaining events are pending, so --delivered matches none. The purge without it removes
  // 42 and 42b; run 7 was deleted above.
  expectOK(sb.run({"events", "purge", "--delivered", "--yes"}), "deleted 0 event(s)\n");
  expectOK(sb.run({"events", "purge", "--yes"}), "deleted 2 event(s)\n");
  expectOK(sb.run({"events", "purge", "--yes"}), "deleted 0 event(s)\n");
  expectOK(sb.run({"events", "list", "--json"}), "[]\n");
}

// A stored payload nested far deeper than any event of ours is refused in one
// line, never a crash of the writer; one at the bound is shown whole.
TEST_F(EventsCLI, APayloadNestedTooDeepIsRefusedInOneLine) {
  aw::StateDb db(sb.statePath());
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  ASSERT_TRUE(aw::insertEvent(db, event(1, {.eventId = "deep", .payload = nested(50000)})));
  ASSERT_TRUE(aw::insertEvent(db, event(2, {.eventId = "edge", .payload = nested(64)})));
  expectError(sb.run({"events", "show", "deep"}), "json: invalid payload of event deep: nested deeper than 64 levels");
  expectError(sb.run({"events", "list", "--json"}),
              "json: invalid payload of event deep: nested deeper than 64 levels");
  EXPECT_EQ(aw::jsonNestingDepth(shown(sb, "edge")["payload"].dump()), 64u);
}

TEST_F(EventsCLI, NoDatabaseYet) {
  // Nothing to deliver to: the flush timer of a host without webhooks says nothing.
  expectOK(sb.run({"events", "flush"}));
  expectOK(sb.run({"events", "list"}), "RUN_ID  EVENT_ID  JOB  TYPE  STATUS  DELIVERY  ATTEMPTS  CREATED  ERROR\n");
  expectOK(sb.run({"events", "list", "--json"}), "null\n");
  EXPECT_EQ(fileMode(sb.statePath()), -1) << "reading commands create no database";
  // Destructive commands refuse before the configuration is even read.
  sb.write("config.json", "{");
  expectError(sb.run({"events", "delete", "x"}), "refusing to delete without --yes");
  expectError(sb.run({"events", "purge", "--delivered"}), "refusing to purge without --yes");
}

}  // namespace
}  // namespace awtest
