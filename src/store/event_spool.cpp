#include "store/event_spool.hpp"

#include "base/files.hpp"
#include "base/timetext.hpp"
#include "store/errors.hpp"
#include "store/state_db.hpp"

namespace aw {

namespace {

constexpr std::string_view kEventColumns =
    "event_id, job_id, job_name, run_id, event_type, status, severity, fingerprint, message, payload_json, "
    "delivery_status, attempt_count, last_error, created_at, delivered_at";

constexpr int64_t kDefaultListLimit = 50;

std::string selectEvents(std::string_view tail) {
  return fmt::format("SELECT {} FROM events {}", kEventColumns, tail);
}

// A single-row lookup of an event; no row becomes not found.
Result<SpoolEvent> lookupEvent(Statement& st) {
  return queryOne(st, scanEvent, ErrEventNotFound);
}

}  // namespace

Result<SpoolEvent> scanEvent(const Scanner& row) {
  TRY(row.ready());
  SpoolEvent ev;
  ev.eventId = row.text(0);
  ev.jobId = row.i64(1);
  ev.jobName = row.text(2);
  ev.runId = row.i64(3);
  ev.eventType = row.text(4);
  ev.status = row.text(5);
  ev.severity = row.text(6);
  ev.fingerprint = row.text(7);
  ev.message = row.text(8);
  ev.payload = row.text(9);
  TRY_ASSIGN(ev.deliveryStatus, parseDeliveryStatus(row.text(10)));
  ev.attemptCount = row.i64(11);
  ev.lastError = row.text(12);
  std::string created = row.text(13), delivered = row.text(14);
  TRY_ASSIGN(ev.createdAt, parseRfc3339(created));
  if (!delivered.empty()) {
    TRY_ASSIGN(ev.deliveredAt, parseRfc3339(delivered));
  }
  return ev;
}

Result<void> insertEvent(StateDb& state, const SpoolEvent& ev) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  return execute(db,
                 "INSERT OR IGNORE INTO events (event_id, job_id, job_name, run_id, event_type, status, severity, "
                 "fingerprint, message, payload_json, delivery_status, created_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 ev.eventId, ev.jobId, ev.jobName, ev.runId, ev.eventType, ev.status, ev.severity, ev.fingerprint,
                 ev.message, ev.payload, deliveryStatusText(ev.deliveryStatus), formatTime(ev.createdAt));
}

Result<SpoolEvent> getEvent(StateDb& state, const std::string& eventId) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto st, prepare(db, selectEvents("WHERE event_id = ?"), eventId));
  return lookupEvent(st);
}

Result<SpoolEvent> getEventByRunId(StateDb& state, int64_t runId) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto st, prepare(db, selectEvents("WHERE run_id = ? ORDER BY created_at DESC LIMIT 1"), runId));
  return lookupEvent(st);
}

Result<EventList> listEvents(StateDb& state, EventFilter filter, int64_t limit) {
  // Listing must not create a database where none was: an absent spool is reported as such.
  TRY_ASSIGN(const Database* conn, state.existing());
  if (!conn) return EventList{};
  const Database& db = *conn;
  std::string where = filter == EventFilter::PendingOnly ? "WHERE delivery_status <> 'delivered' " : "";
  TRY_ASSIGN(auto st, prepare(db, selectEvents(where + "ORDER BY created_at ASC LIMIT ?"),
                              limit > 0 ? limit : kDefaultListLimit));
  TRY_ASSIGN(auto events, queryRows(st, scanEvent));
  return EventList{std::move(events)};
}

Result<void> markEventAttempt(StateDb& state, const std::string& eventId, AttemptOutcome outcome,
                              int64_t statusCode, const std::string& errorText) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  std::string now = nowString();
  bool succeeded = outcome == AttemptOutcome::Succeeded;
  if (succeeded) {
    TRY(execute(db,
                "UPDATE events SET delivery_status = 'delivered', attempt_count = attempt_count + 1, "
                "last_error = '', delivered_at = ? WHERE event_id = ?",
                now, eventId));
  } else {
    TRY(execute(db,
                "UPDATE events SET delivery_status = 'failed', attempt_count = attempt_count + 1, "
                "last_error = ? WHERE event_id = ?",
                errorText, eventId));
  }
  if (db.changes() == 0) return fail(Error(ErrEventNotFound));
  TRY(execute(db,
              "INSERT INTO event_delivery_attempts (event_id, attempted_at, success, status_code, error) "
              "VALUES (?, ?, ?, ?, ?)",
              eventId, now, succeeded, statusCode, errorText));
  return tx.commit();
}

Result<void> deleteEvent(StateDb& state, const std::string& eventId) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  TRY(execute(db, "DELETE FROM event_delivery_attempts WHERE event_id = ?", eventId));
  TRY(execute(db, "DELETE FROM events WHERE event_id = ?", eventId));
  if (db.changes() == 0) return fail(Error(ErrEventNotFound));
  return tx.commit();
}

Result<int64_t> purgeEvents(StateDb& state, PurgeScope scope) {
  // Only these two fixed conditions ever enter the statements.
  std::string_view cond = scope == PurgeScope::DeliveredOnly ? "delivery_status = 'delivered'" : "1 = 1";
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  TRY(execute(db, fmt::format("DELETE FROM event_delivery_attempts WHERE event_id IN "
                              "(SELECT event_id FROM events WHERE {})",
                              cond)));
  TRY(execute(db, fmt::format("DELETE FROM events WHERE {}", cond)));
  int64_t removed = db.changes();
  TRY(tx.commit());
  return removed;
}

}  // namespace aw
