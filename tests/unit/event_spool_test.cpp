/*
 * Exercises the event spool of the state database: storing events, recording delivery attempts,
 * looking up, listing, deleting and purging. Each test starts from a temporary directory without a
 * database and acts through the fixture's handle, while attempt rows are read back over a separate
 * connection. An attempt changes the event's status, counter and last error and adds a history
 * row, and the tests check that the two stay in step. Rows the store would not write itself are
 * put in with plain SQL.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/files.hpp"
#include "base/timetext.hpp"
#include "store/event_spool.hpp"
#include "store/errors.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"

namespace {

using aw::AttemptOutcome;
using aw::EventFilter;
using aw::PurgeScope;
using aw::SpoolEvent;

// The parse result is dereferenced unchecked, so the text must be a valid RFC 3339 time.
aw::SysTime at(const std::string& text) { return *aw::parseRfc3339(text); }

// The pending event `id` of the successful run `runId` of job web (ID 3), created at `createdAt`.
SpoolEvent event(const std::string& id, int64_t runId, const std::string& createdAt) {
  // Fields not named here, such as the payload, keep what the builder gives them; tests that care
  // about one set it on the returned event.
  return awtest::event(runId, {.eventId = id,
                               .jobId = 3,
                               .type = "acmewright.job_succeeded",
                               .status = "ok",
                               .severity = "info",
                               .message = "acmewright run succeeded for web",
                               .createdAt = at(createdAt)});
}

// One attempt row as the test reads it back.
struct Attempt {
  std::string eventId;
  // Kept as the stored text, so that a test can compare it exactly with a formatted time.
  std::string attemptedAt;
  int64_t success;
  int64_t statusCode;
  std::string error;
};

// The database lies in a subdirectory that does not exist at first. Constructing the handle
// creates neither file nor directory; the first write does, which lets tests observe the state
// before any database exists.
class EventSpool : public ::testing::Test {
protected:
  // The order of these members matters: the path is made from the directory and the handle from
  // the path, and members are initialized in the order of declaration.
  awtest::TempDir tmp;
  std::string dbPath = tmp.path("state/acmewright.db");
  aw::StateDb state{dbPath};

  // A failed ASSERT leaves only this helper, not the test that called it; the message names the
  // event so that later failures can be traced back.
  void insert(const SpoolEvent& ev) { ASSERT_TRUE(aw::insertEvent(state, ev)) << "insert " << ev.eventId; }

  // Inserts `ev` and moves it to "delivered" or "failed" through recorded attempts.
  void insertWithStatus(const SpoolEvent& ev, const std::string& status) {
    // Any status other than the two handled below records no attempt, so "pending" leaves the
    // event as inserted, with no row in the history.
    insert(ev);
    if (status == "delivered") {
      ASSERT_TRUE(aw::markEventAttempt(state, ev.eventId, AttemptOutcome::Succeeded, 200, ""));
    } else if (status == "failed") {
      ASSERT_TRUE(aw::markEventAttempt(state, ev.eventId, AttemptOutcome::Failed, 500, "boom"));
    }
  }

  // Opens its own connection and so sees only what has been committed. Sorting by attempt_id lets
  // tests take rows[0] as the earliest attempt. EXPECT is used because ASSERT cannot return from a
  // function with a result.
  std::vector<Attempt> attempts() {
    auto db = aw::openStateDb(dbPath);
    EXPECT_TRUE(db);
    auto st = aw::prepare(*db,
                          "SELECT event_id, attempted_at, success, status_code, error "
                          "FROM event_delivery_attempts ORDER BY attempt_id");
    EXPECT_TRUE(st);
    auto rows = aw::queryRows(*st, [](const aw::Scanner& r) -> aw::Result<Attempt> {
      return Attempt{r.text(0), r.text(1), r.i64(2), r.i64(3), r.text(4)};
    });
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<Attempt>{};
  }

  // Keeps the order of the list, which the tests compare. The list must be present: calling this
  // for a database that does not exist is an error of the test.
  std::vector<std::string> ids(const aw::EventList& list) {
    std::vector<std::string> out;
    for (const auto& ev : list.value()) out.push_back(ev.eventId);
    return out;
  }

  void execSql(const std::string& sql) {
    auto db = aw::openStateDb(dbPath);
    ASSERT_TRUE(db);
    ASSERT_TRUE(aw::execute(*db, sql));
  }
};

TEST_F(EventSpool, InsertStoresEveryFieldAndRefusesAKnownId) {
  // The fraction of a second is there on purpose: the whole event is compared afterwards, so a
  // time cut to seconds would show.
  SpoolEvent ev = event("acmewright-web-1", 1, "2025-03-01T08:15:30.25Z");
  insert(ev);
  auto got = aw::getEvent(state, "acmewright-web-1");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, ev);

  // A second event with the same ID fails and changes nothing, not even a moved delivery state.
  ASSERT_TRUE(aw::markEventAttempt(state, ev.eventId, AttemptOutcome::Failed, 502, "bad gateway"));
  // Differs from the stored event in run, time, payload and message, so that a partial overwrite
  // would be seen in one of the checks below.
  SpoolEvent other = event("acmewright-web-1", 9, "2026-01-01T00:00:00Z");
  other.payload = R"({"changed":true})";
  other.message = "other";
  auto again = aw::insertEvent(state, other);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "spool event acmewright-web-1: UNIQUE constraint failed: events.event_id");
  got = aw::getEvent(state, "acmewright-web-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, ev.payload);
  EXPECT_EQ(got->runId, 1);
  EXPECT_EQ(got->message, ev.message);
  // An insert that replaced the row would have put these back to a pending event without attempts
  // or error.
  EXPECT_EQ(got->deliveryStatus, aw::DeliveryStatus::Failed);
  EXPECT_EQ(got->attemptCount, 1);
  EXPECT_EQ(got->lastError, "bad gateway");
  EXPECT_EQ(got->createdAt, ev.createdAt);
}

TEST_F(EventSpool, PayloadBytesAreStoredUnchanged) {
  SpoolEvent ev = event("acmewright-web-2", 2, "2025-03-01T08:15:30Z");
  // Double blanks, keys out of alphabetical order and escaped characters: parsing and writing the
  // JSON again would be likely to change at least one of them, while storing the text as it is
  // keeps all three.
  ev.payload = "{\"b\":1,  \"a\":\"\\u003c\\u2028\"}";
  insert(ev);
  auto got = aw::getEvent(state, ev.eventId);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, ev.payload);
}

TEST_F(EventSpool, LookupsOfMissingEventsAreNotFound) {
  insert(event("acmewright-web-1", 1, "2025-03-01T08:15:30Z"));
  auto byId = aw::getEvent(state, "ACMEWRIGHT-WEB-1");  // IDs match exactly
  ASSERT_FALSE(byId);
  EXPECT_TRUE(byId.error().is(aw::ErrEventNotFound));
  // The error answers to both kinds, so callers may test for the missing event or for the general
  // "no rows"; its text joins the two messages.
  EXPECT_TRUE(byId.error().is(aw::ErrNoRows));
  EXPECT_EQ(byId.error().text(), "event not found: sql: no rows in result set");

  auto byRun = aw::getEventByRunId(state, 2);
  ASSERT_FALSE(byRun);
  EXPECT_TRUE(byRun.error().is(aw::ErrEventNotFound));
  EXPECT_TRUE(byRun.error().is(aw::ErrNoRows));
}

TEST_F(EventSpool, GetByRunIdReturnsTheNewestEventOfTheRun) {
  // The newest event of run 5 is inserted neither first nor last, so insertion order cannot give
  // the right answer. The event of run 6 is newer still and must be left out by the run filter.
  insert(event("acmewright-old-5", 5, "2025-03-01T08:00:00Z"));
  insert(event("acmewright-new-5", 5, "2025-03-02T08:00:00Z"));
  insert(event("acmewright-mid-5", 5, "2025-03-01T09:00:00Z"));
  insert(event("acmewright-web-6", 6, "2025-03-03T08:00:00Z"));
  auto got = aw::getEventByRunId(state, 5);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->eventId, "acmewright-new-5");
}

TEST_F(EventSpool, ListWithoutADatabaseIsAbsentAndCreatesNothing) {
  auto list = aw::listEvents(state, EventFilter::All, 50);
  ASSERT_TRUE(list) << list.error().text();
  // Success without a list means there is no database yet. This differs from an error and also
  // from the present but empty list of the next test.
  EXPECT_FALSE(list->has_value());
  EXPECT_FALSE(*aw::pathExists(dbPath));
  EXPECT_FALSE(*aw::pathExists(tmp.path("state")));
}

TEST_F(EventSpool, ListOfAnEmptySpoolIsPresentAndEmpty) {
  // Opening the database directly creates it without any event, which is what turns the answer
  // from absent to empty.
  ASSERT_TRUE(aw::openStateDb(dbPath));
  auto list = aw::listEvents(state, EventFilter::PendingOnly, 50);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_TRUE(list->has_value());
  EXPECT_TRUE((*list)->empty());
}

TEST_F(EventSpool, ListOrdersOldestFirstAndPendingOnlySkipsDelivered) {
  // Inserted in the order of seconds 02, 03, 01, so a list in insertion order would fail the
  // checks.
  insertWithStatus(event("e-delivered", 1, "2025-03-01T08:00:02Z"), "delivered");
  insertWithStatus(event("e-failed", 2, "2025-03-01T08:00:03Z"), "failed");
  insertWithStatus(event("e-pending", 3, "2025-03-01T08:00:01Z"), "pending");

  auto all = aw::listEvents(state, EventFilter::All, 10);
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"e-pending", "e-delivered", "e-failed"}));

  auto pending = aw::listEvents(state, EventFilter::PendingOnly, 10);
  ASSERT_TRUE(pending);
  // A failed event still awaits delivery and therefore counts as pending for this filter.
  EXPECT_EQ(ids(*pending), (std::vector<std::string>{"e-pending", "e-failed"}));

  // The limit applies after sorting: the two oldest events remain, not the two inserted first.
  auto two = aw::listEvents(state, EventFilter::All, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(ids(*two), (std::vector<std::string>{"e-pending", "e-delivered"}));
}

TEST_F(EventSpool, ListLimitDefaultsToFiftyWhenNotPositive) {
  // Zero padding and one second per event make ID order and time order the same, so the oldest 50
  // of the 55 are e-00 to e-49.
  for (int i = 0; i < 55; ++i) insert(event(fmt::format("e-{:02}", i), i, fmt::format("2025-03-01T08:00:{:02}Z", i)));
  for (int64_t limit : {0, -3}) {
    auto list = aw::listEvents(state, EventFilter::All, limit);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->value().size(), 50u) << "limit " << limit;
    EXPECT_EQ(list->value().front().eventId, "e-00");
    EXPECT_EQ(list->value().back().eventId, "e-49");
  }
  // Fifty is only the default and not an upper bound: a larger limit returns all 55.
  auto big = aw::listEvents(state, EventFilter::All, 100);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->value().size(), 55u);
}

TEST_F(EventSpool, SuccessfulAttemptDeliversAndClearsTheLastError) {
  // Starting from a failed attempt gives a count of 1 and the error "boom", so both the increment
  // to 2 and the clearing of the error can be seen.
  insertWithStatus(event("e1", 1, "2025-03-01T08:00:00Z"), "failed");
  // Rounded down to the second so that a stored time of coarser precision does not seem too early:
  // with the clock at 10.7 s, a stored 10 s still passes.
  aw::SysTime before = aw::SysTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  ASSERT_TRUE(aw::markEventAttempt(state, "e1", AttemptOutcome::Succeeded, 204, ""));

  auto got = aw::getEvent(state, "e1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->deliveryStatus, aw::DeliveryStatus::Delivered);
  EXPECT_EQ(got->attemptCount, 2);
  EXPECT_EQ(got->lastError, "");
  ASSERT_TRUE(got->deliveredAt.has_value());
  EXPECT_GE(*got->deliveredAt, before);

  auto rows = attempts();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].success, 0);
  EXPECT_EQ(rows[0].statusCode, 500);
  EXPECT_EQ(rows[0].error, "boom");
  EXPECT_EQ(rows[1].eventId, "e1");
  EXPECT_EQ(rows[1].success, 1);
  EXPECT_EQ(rows[1].statusCode, 204);
  EXPECT_EQ(rows[1].error, "");
  // The event and its attempt row carry the same moment.
  EXPECT_EQ(rows[1].attemptedAt, aw::formatTime(*got->deliveredAt));
}

TEST_F(EventSpool, FailedAttemptKeepsTheEarlierDeliveryTime) {
  insertWithStatus(event("e1", 1, "2025-03-01T08:00:00Z"), "delivered");
  auto delivered = aw::getEvent(state, "e1");
  ASSERT_TRUE(delivered);
  ASSERT_TRUE(delivered->deliveredAt.has_value());

  // A refused connection yields no HTTP status; such an attempt is recorded with code 0 and the
  // reason in the error text.
  ASSERT_TRUE(aw::markEventAttempt(state, "e1", AttemptOutcome::Failed, 0, "connection refused"));
  auto got = aw::getEvent(state, "e1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->deliveryStatus, aw::DeliveryStatus::Failed);
  EXPECT_EQ(got->attemptCount, 2);
  EXPECT_EQ(got->lastError, "connection refused");
  // The status goes back to failed, but the time of the earlier delivery is history and is not
  // erased.
  EXPECT_EQ(got->deliveredAt, delivered->deliveredAt);
  auto rows = attempts();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].success, 0);
  EXPECT_EQ(rows[1].statusCode, 0);
  EXPECT_EQ(rows[1].error, "connection refused");
}

TEST_F(EventSpool, AttemptOnAnUnknownEventIsNotFoundAndRecordsNothing) {
  insert(event("e1", 1, "2025-03-01T08:00:00Z"));
  // Both outcomes are tried, as neither may leave an attempt row for an event that is not there.
  for (auto outcome : {AttemptOutcome::Succeeded, AttemptOutcome::Failed}) {
    auto r = aw::markEventAttempt(state, "nosuch", outcome, 200, "");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(aw::ErrEventNotFound));
    EXPECT_EQ(r.error().text(), "event not found");
  }
  EXPECT_TRUE(attempts().empty());
  EXPECT_EQ(aw::getEvent(state, "e1")->attemptCount, 0);
}

TEST_F(EventSpool, DeleteRemovesTheEventWithItsAttemptsOnly) {
  // e1 ends up with two attempts and e2 with one. The failed delete must leave all three rows, and
  // deleting e1 must leave only that of e2.
  insertWithStatus(event("e1", 1, "2025-03-01T08:00:00Z"), "failed");
  ASSERT_TRUE(aw::markEventAttempt(state, "e1", AttemptOutcome::Failed, 503, "again"));
  insertWithStatus(event("e2", 2, "2025-03-01T08:00:01Z"), "failed");

  auto missing = aw::deleteEvent(state, "nosuch");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(aw::ErrEventNotFound));
  EXPECT_EQ(attempts().size(), 3u);

  ASSERT_TRUE(aw::deleteEvent(state, "e1"));
  EXPECT_TRUE(aw::getEvent(state, "e1").error().is(aw::ErrEventNotFound));
  ASSERT_TRUE(aw::getEvent(state, "e2"));
  auto rows = attempts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].eventId, "e2");
}

TEST_F(EventSpool, DeleteOfAnUnknownIdKeepsItsStrayAttemptRows) {
  insert(event("e1", 1, "2025-03-01T08:00:00Z"));
  execSql("INSERT INTO event_delivery_attempts (event_id, attempted_at, success) VALUES ('gone', 'x', 0)");
  // The attempts may go only if the event itself was found; a delete that reports failure must not
  // have removed anything.
  ASSERT_FALSE(aw::deleteEvent(state, "gone"));
  EXPECT_EQ(attempts().size(), 1u);
}

TEST_F(EventSpool, PurgeDeliveredOnlyKeepsUndeliveredEventsAndTheirAttempts) {
  insertWithStatus(event("e-delivered", 1, "2025-03-01T08:00:00Z"), "delivered");
  insertWithStatus(event("e-failed", 2, "2025-03-01T08:00:01Z"), "failed");
  insertWithStatus(event("e-pending", 3, "2025-03-01T08:00:02Z"), "pending");

  auto n = aw::purgeEvents(state, PurgeScope::DeliveredOnly);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 1);
  auto left = aw::listEvents(state, EventFilter::All, 10);
  ASSERT_TRUE(left);
  EXPECT_EQ(ids(*left), (std::vector<std::string>{"e-failed", "e-pending"}));
  auto rows = attempts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].eventId, "e-failed");
}

TEST_F(EventSpool, PurgeAllRemovesEveryEventAndTheirAttempts) {
  // Purging before anything was ever stored is a success with a count of zero, not an error.
  auto empty = aw::purgeEvents(state, PurgeScope::All);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, 0);

  insertWithStatus(event("e1", 1, "2025-03-01T08:00:00Z"), "delivered");
  insertWithStatus(event("e2", 2, "2025-03-01T08:00:01Z"), "failed");
  insertWithStatus(event("e3", 3, "2025-03-01T08:00:02Z"), "pending");
  // An attempt row whose event is long gone belongs to no stored event and stays.
  execSql("INSERT INTO event_delivery_attempts (event_id, attempted_at, success) VALUES ('gone', 'x', 0)");

  auto n = aw::purgeEvents(state, PurgeScope::All);
  ASSERT_TRUE(n);
  // The result counts events, not rows: the two attempt rows removed along with the three events
  // are not included.
  EXPECT_EQ(*n, 3);
  auto left = aw::listEvents(state, EventFilter::All, 10);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->value().empty());
  auto rows = attempts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].eventId, "gone");
}

TEST_F(EventSpool, UnreadableStoredTimesFailTheReaders) {
  insert(event("e-ok", 1, "2025-03-01T08:00:00Z"));
  // This created_at has a blank in place of the "T" and no zone, so it is not RFC 3339.
  execSql(
      "INSERT INTO events (event_id, job_name, run_id, event_type, status, severity, fingerprint, message, "
      "payload_json, created_at) VALUES ('e-bad', 'web', 2, 't', 'ok', 'info', 'f', 'm', '{}', "
      "'2025-03-01 08:00:00')");
  // Here created_at is valid and only delivered_at is not, which shows that the optional time is
  // checked too.
  execSql(
      "INSERT INTO events (event_id, job_name, run_id, event_type, status, severity, fingerprint, message, "
      "payload_json, created_at, delivered_at) VALUES ('e-bad-delivery', 'web', 3, 't', 'ok', 'info', 'f', "
      "'m', '{}', '2025-03-01T09:00:00Z', 'yesterday')");
  // Another offset is read as the same instant.
  execSql(
      "INSERT INTO events (event_id, job_name, run_id, event_type, status, severity, fingerprint, message, "
      "payload_json, created_at) VALUES ('e-offset', 'web', 4, 't', 'ok', 'info', 'f', 'm', '{}', "
      "'2025-03-01T10:00:00+02:00')");

  EXPECT_FALSE(aw::getEvent(state, "e-bad"));
  EXPECT_FALSE(aw::getEventByRunId(state, 3));
  // One unreadable row fails the whole list, although e-ok could be read; it is not skipped
  // silently.
  EXPECT_FALSE(aw::listEvents(state, EventFilter::All, 10));
  auto offset = aw::getEvent(state, "e-offset");
  ASSERT_TRUE(offset) << offset.error().text();
  // 10:00 at +02:00 is 08:00 UTC.
  EXPECT_EQ(offset->createdAt, at("2025-03-01T08:00:00Z"));
}

TEST_F(EventSpool, ConcurrentAttemptsAreAllCounted) {
  insert(event("e1", 1, "2025-03-01T08:00:00Z"));
  ASSERT_TRUE(aw::openStateDb(dbPath));
  // Each writer has its own connection, as separate processes would; the
  // busy timeout must order them without losing an increment.
  constexpr int kWriters = 4, kAttempts = 15;
  std::vector<std::thread> writers;
  // The threads only count their failures, atomically; the verdict is left to the main thread
  // after the joins.
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      aw::StateDb ownDb(dbPath);
      for (int i = 0; i < kAttempts; ++i) {
        // The writers alternate and start out of step (writer 0 with a failure, writer 1 with a
        // success), so both kinds of update compete.
        auto outcome = (w + i) % 2 ? AttemptOutcome::Succeeded : AttemptOutcome::Failed;
        if (!aw::markEventAttempt(ownDb, "e1", outcome, 200, outcome == AttemptOutcome::Failed ? "x" : "")) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto got = aw::getEvent(state, "e1");
  ASSERT_TRUE(got);
  // Four writers with 15 attempts each must give 60 in the counter and 60 history rows. An
  // increment based on a value read outside the write transaction could be lost, leaving the
  // counter behind the rows.
  EXPECT_EQ(got->attemptCount, kWriters * kAttempts);
  EXPECT_EQ(attempts().size(), static_cast<size_t>(kWriters * kAttempts));
}

TEST_F(EventSpool, OpenFailuresAreReturned) {
  // A regular file now has the name of the database's directory, so the database can be neither
  // opened nor created. Every operation has to return that as an error, the list included, which
  // must not mistake it for a database that is merely absent.
  tmp.write("state", "a file where the directory should be");
  EXPECT_FALSE(aw::insertEvent(state, event("e1", 1, "2025-03-01T08:00:00Z")));
  EXPECT_FALSE(aw::getEvent(state, "e1"));
  EXPECT_FALSE(aw::markEventAttempt(state, "e1", AttemptOutcome::Succeeded, 200, ""));
  EXPECT_FALSE(aw::purgeEvents(state, PurgeScope::All));
  EXPECT_FALSE(aw::listEvents(state, EventFilter::All, 10));
}

}  // namespace
