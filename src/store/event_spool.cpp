#include "store/event_spool.hpp"

#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/timetext.hpp"
#include "domain/job_state.hpp"
#include "domain/json_fields.hpp"
#include "store/errors.hpp"
#include "store/retention.hpp"
#include "store/state_db.hpp"

namespace aw {

namespace {

// The order is a contract with scanEvent, which reads by position from 0 to 14. Names must be
// separated by exactly a comma and one space, because qualifiedEventColumns splits on that.
constexpr std::string_view kEventColumns =
    "event_id, job_id, job_name, run_id, event_type, status, severity, fingerprint, message, payload_json, "
    "delivery_status, attempt_count, last_error, created_at, delivered_at";

constexpr int64_t kDefaultListLimit = 50;

std::string selectEvents(std::string_view tail) { return fmt::format("SELECT {} FROM events {}", kEventColumns, tail); }

// The event columns of `kEventColumns`, each taken from the table aliased `e`.
std::string qualifiedEventColumns() {
  // The join with event_target_deliveries needs the prefix, since event_id and attempt_count exist
  // in both tables. "event_id, job_id" becomes "e.event_id, e.job_id". At the last column find
  // gives npos, so substr takes the remainder and the loop ends.
  std::string out;
  for (std::string_view rest = kEventColumns; !rest.empty();) {
    size_t comma = rest.find(", ");
    std::string_view column = rest.substr(0, comma);
    out += (out.empty() ? "e." : ", e.") + std::string(column);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  return out;
}

// A single-row lookup of an event; no row becomes not found.
Result<SpoolEvent> lookupEvent(Statement& st) { return queryOne(st, scanEvent, ErrEventNotFound); }

// The condition on `events` (aliased `e`) that a route's filter makes, with
// its two parameters: whether every type is taken, and the listed types as a
// JSON array.
constexpr std::string_view kTypeTaken = "(? OR e.event_type IN (SELECT value FROM json_each(?)))";

std::string typesJson(const EventTypeFilter& filter) { return encodeTextList(filter.types); }

// Whole seconds, the unit of next_attempt_unix, so stored waits and the due check compare as plain
// integers.
int64_t unixSeconds(SysTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The longest wait for a next attempt that is believed; the back-off ceiling is far below it.
constexpr int64_t kLongestWait = 24 * 60 * 60;

// The longest shift of the first retry delay: beyond it the delay has long reached its ceiling.
constexpr int64_t kMaxDelayDoublings = 30;

// The wait after the n-th failure is `first` doubled n-1 times, at most
// `most`: the statement's tail that counts one more attempt of a row and sets
// its next one, with its parameters now, first, the shift bound and most.
constexpr std::string_view kCountAttemptAndWait =
    "attempt_count = attempt_count + 1, next_attempt_unix = ? + min(? << min(attempt_count, ?), ?)";

// Moves `target`'s own state of `eventId` after one attempt on the open `db`.
Result<void> markTargetAttempt(const Database& db, const std::string& eventId, AttemptOutcome outcome,
                               const AttemptTarget& target) {
  if (outcome == AttemptOutcome::Succeeded)
    return execute(db,
                   "INSERT INTO event_target_deliveries (event_id, target_name, delivered, attempt_count) "
                   "VALUES (?, ?, 1, 1) ON CONFLICT(event_id, target_name) DO UPDATE SET delivered = 1, "
                   "attempt_count = attempt_count + ?",
                   eventId, target.name, target.claimed ? 0 : 1);
  // A claimed attempt was counted, and its wait set, before it was made.
  if (target.claimed) return {};
  int64_t now = unixSeconds(target.at);
  int64_t first = target.delays.first.count(), most = target.delays.most.count();
  return execute(db,
                 fmt::format("INSERT INTO event_target_deliveries (event_id, target_name, attempt_count, "
                             "next_attempt_unix) VALUES (?, ?, 1, ? + min(?, ?)) ON CONFLICT(event_id, target_name) "
                             "DO UPDATE SET {}",
                             kCountAttemptAndWait),
                 eventId, target.name, now, first, most, now, first, kMaxDelayDoublings, most);
}

// The targets' own states of the event of the `events` row at hand.
constexpr std::string_view kOwedUndelivered =
    "EXISTS (SELECT 1 FROM event_target_deliveries o WHERE o.event_id = events.event_id AND o.delivered = 0)";
constexpr std::string_view kOwedAndTried =
    "EXISTS (SELECT 1 FROM event_target_deliveries o WHERE o.event_id = events.event_id AND o.delivered = 0 "
    "AND o.attempt_count > 0)";
constexpr std::string_view kOwedAnywhere =
    "EXISTS (SELECT 1 FROM event_target_deliveries o WHERE o.event_id = events.event_id)";

// The delivery status the targets' own states give an event owed anywhere: an
// event a target still owes is not delivered, however many others have it.
std::string statusFromTargets() {
  return fmt::format("CASE WHEN {} THEN (CASE WHEN {} THEN 'failed' ELSE 'pending' END) ELSE 'delivered' END",
                     kOwedUndelivered, kOwedAndTried);
}

}  // namespace

Result<void> settleEventDeliveries(const Database& db) {
  return execute(db, fmt::format("UPDATE events SET delivery_status = {0} WHERE {1} AND delivery_status <> {0}",
                                 statusFromTargets(), kOwedAnywhere));
}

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
  TRY_ASSIGN(ZonedTime createdAt, parseZonedTime(created));
  ev.createdAt = createdAt.utc;
  ev.createdAtOffsetMinutes = createdAt.offsetMinutes;
  if (!delivered.empty()) {
    TRY_ASSIGN(ev.deliveredAt, parseStoredTime(delivered));
  }
  return ev;
}

Result<void> insertEvent(StateDb& state, const SpoolEvent& ev) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY(checkTimeRange(ev.createdAt));
  // A stored ID is refused, not ignored: an event dropped in silence (the
  // success of a run whose ID another event already took) is never sent.
  auto inserted = execute(db,
                          "INSERT INTO events (event_id, job_id, job_name, run_id, event_type, status, severity, "
                          "fingerprint, message, payload_json, delivery_status, created_at) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                          ev.eventId, ev.jobId, ev.jobName, ev.runId, ev.eventType, ev.status, ev.severity,
                          ev.fingerprint, ev.message, ev.payload, deliveryStatusText(ev.deliveryStatus),
                          formatZonedTime(ZonedTime{ev.createdAt, ev.createdAtOffsetMinutes}));
  if (!inserted) return failWrap(std::move(inserted).error(), "spool event {}", escapeControl(ev.eventId));
  return {};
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
  // The undelivered states by name, so that the delivery index finds them without a scan.
  // The undelivered states by name through the delivery index, so that the
  // delivered events, most of a spool, are not read at all.
  std::string where = filter == EventFilter::PendingOnly
                          ? "INDEXED BY idx_events_delivery WHERE delivery_status IN ('pending', 'failed') "
                          : "";
  TRY_ASSIGN(auto st, prepare(db, selectEvents(where + "ORDER BY created_at ASC LIMIT ?"),
                              limit > 0 ? limit : kDefaultListLimit));
  TRY_ASSIGN(auto events, queryRows(st, scanEvent));
  return EventList{std::move(events)};
}

Result<void> markEventAttempt(StateDb& state, const std::string& eventId, AttemptOutcome outcome, int64_t statusCode,
                              const std::string& errorText, const std::optional<AttemptTarget>& target) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  auto clock = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  TRY(checkTimeRange(clock));
  if (target) TRY(checkTimeRange(target->at));
  std::string now = formatTime(clock);
  bool succeeded = outcome == AttemptOutcome::Succeeded;
  // The target's state first: the event's status follows what every target
  // owes, and a target that failed keeps its error on the event even after
  // another one took it.
  if (target) TRY(markTargetAttempt(db, eventId, outcome, *target));
  TRY(execute(db,
              fmt::format("UPDATE events SET attempt_count = attempt_count + 1, "
                          "delivery_status = CASE WHEN {0} THEN (CASE WHEN NOT ?1 OR {1} THEN 'failed' ELSE 'pending' "
                          "END) WHEN ?1 OR {2} THEN 'delivered' ELSE 'failed' END, "
                          "last_error = CASE WHEN NOT ?1 THEN ?2 WHEN {0} THEN last_error ELSE '' END, "
                          "delivered_at = CASE WHEN ?1 AND NOT {0} THEN ?3 ELSE delivered_at END WHERE event_id = ?4",
                          kOwedUndelivered, kOwedAndTried, kOwedAnywhere),
              succeeded, errorText, now, eventId));
  if (db.changes() == 0) return fail(Error(ErrEventNotFound));
  TRY(execute(db,
              "INSERT INTO event_delivery_attempts (event_id, attempted_at, success, status_code, error) "
              "VALUES (?, ?, ?, ?, ?)",
              eventId, now, succeeded, statusCode, errorText));
  return tx.commit();
}

Result<void> claimEventAttempt(StateDb& state, const std::string& eventId, const AttemptTarget& target) {
  TRY_ASSIGN(const Database* conn, state.conn());
  int64_t now = unixSeconds(target.at);
  int64_t first = target.delays.first.count(), most = target.delays.most.count();
  return execute(*conn,
                 fmt::format("INSERT INTO event_target_deliveries (event_id, target_name, attempt_count, "
                             "next_attempt_unix) VALUES (?, ?, 1, ? + min(?, ?)) ON CONFLICT(event_id, target_name) "
                             "DO UPDATE SET {}",
                             kCountAttemptAndWait),
                 eventId, target.name, now, first, most, now, first, kMaxDelayDoublings, most);
}

Result<void> queueEventsForTargets(StateDb& state, const std::vector<TargetRoute>& routes) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  // An event another target has already taken is owed to the targets it was
  // owed to then, not to one added since.
  for (const auto& route : routes) {
    TRY(execute(
        db,
        fmt::format(
            "INSERT OR IGNORE INTO event_target_deliveries (event_id, target_name) "
            "SELECT e.event_id, ? FROM events e WHERE e.delivery_status IN ('pending', 'failed') AND NOT EXISTS "
            "(SELECT 1 FROM event_target_deliveries x WHERE x.event_id = e.event_id AND "
            "x.delivered = 1) AND {}",
            kTypeTaken),
        route.targetName, route.filter.everyType, typesJson(route.filter)));
  }
  return tx.commit();
}

Result<void> queueEventForTargets(StateDb& state, const std::string& eventId,
                                  const std::vector<std::string>& targetNames) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  for (const auto& name : targetNames)
    TRY(execute(db, "INSERT OR IGNORE INTO event_target_deliveries (event_id, target_name) VALUES (?, ?)", eventId,
                name));
  TRY(settleEventDeliveries(db));
  return tx.commit();
}

Result<std::vector<SpoolEvent>> listEventsDueAtTarget(StateDb& state, const TargetRoute& route, SysTime now,
                                                      int64_t limit) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  // Never-tried events first: a new event reaches a target even when older
  // ones keep failing there.
  std::string sql = fmt::format(
      "SELECT {} FROM event_target_deliveries d JOIN events e ON e.event_id = d.event_id "
      "WHERE d.target_name = ? AND d.delivered = 0 AND (d.next_attempt_unix <= ? OR d.next_attempt_unix > ?) AND {} "
      "ORDER BY d.attempt_count > 0, e.created_at, e.event_id LIMIT ?",
      qualifiedEventColumns(), kTypeTaken);
  // A wait longer than any back-off was set under a clock far ahead: it counts as due now.
  int64_t nowUnix = unixSeconds(now);
  TRY_ASSIGN(auto st, prepare(db, sql, route.targetName, nowUnix, nowUnix + kLongestWait, route.filter.everyType,
                              typesJson(route.filter), limit > 0 ? limit : kDefaultListLimit));
  return queryRows(st, scanEvent);
}

Result<void> deleteEvent(StateDb& state, const std::string& eventId) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  TRY(execute(db, "DELETE FROM event_delivery_attempts WHERE event_id = ?", eventId));
  TRY(execute(db, "DELETE FROM event_target_deliveries WHERE event_id = ?", eventId));
  // Deleted last so that changes() below counts the event itself and not its dependent rows.
  TRY(execute(db, "DELETE FROM events WHERE event_id = ?", eventId));
  if (db.changes() == 0) return fail(Error(ErrEventNotFound));
  return tx.commit();
}

Result<int64_t> purgeEvents(StateDb& state, PurgeScope scope) {
  // Only these two fixed conditions ever enter the statements.
  std::string_view cond = scope == PurgeScope::DeliveredOnly ? "delivery_status = 'delivered'" : "1 = 1";
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  // Batch by batch, each one transaction, so that a large spool neither holds
  // the database for long nor grows the write-ahead log by its whole size;
  // the pages they freed go back to the file system at the end. As large as
  // a pruning command's batches (see kWholePruneBatchRows).
  constexpr int64_t kBatch = kWholePruneBatchRows;
  const std::string some = fmt::format("SELECT event_id FROM events WHERE {} LIMIT {}", cond, kBatch);
  int64_t removed = 0;
  for (;;) {
    TRY_ASSIGN(auto tx, Transaction::begin(db));
    for (std::string_view table : {"event_delivery_attempts", "event_target_deliveries"})
      TRY(execute(db, fmt::format("DELETE FROM {} WHERE event_id IN ({})", table, some)));
    TRY(execute(db, fmt::format("DELETE FROM events WHERE event_id IN ({})", some)));
    int64_t batch = db.changes();
    TRY(tx.commit());
    removed += batch;
    if (batch < kBatch) break;
  }
  if (removed > 0) TRY(execScript(db, "PRAGMA incremental_vacuum;"));
  return removed;
}

// The events a target waits to try again (see `listEventWaitsAtTarget`).
Result<std::vector<EventWait>> listEventWaitsAtTarget(StateDb& state, const TargetRoute& route, SysTime now) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  // The same condition as `listEventsDueAtTarget`, turned round: a wait that is not over yet.
  std::string sql = fmt::format(
      "SELECT d.event_id, d.next_attempt_unix FROM event_target_deliveries d JOIN events e ON e.event_id = d.event_id "
      "WHERE d.target_name = ? AND d.delivered = 0 AND d.next_attempt_unix > ? AND d.next_attempt_unix <= ? AND {}",
      kTypeTaken);
  int64_t nowUnix = unixSeconds(now);
  TRY_ASSIGN(auto st, prepare(db, sql, route.targetName, nowUnix, nowUnix + kLongestWait, route.filter.everyType,
                              typesJson(route.filter)));
  return queryRows(st, [](const Scanner& row) -> Result<EventWait> {
    return EventWait{std::string(row.view(0)), SysTime{std::chrono::seconds(row.i64(1))}};
  });
}

}  // namespace aw
