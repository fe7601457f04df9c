/*
 * Keeps the delivery targets and their subscriptions in two tables of the state database, linked
 * by the target's name. The list and get functions select a fixed column list and hand each row to
 * the matching scan function, which reads the columns by position. Writes go straight to the
 * table; those on subscriptions that name a target first check that it exists. Update and delete
 * statements tell a missing row by the count of changed rows, read right after the statement.
 * Deleting a target reaches further, into the event spool's per-target states, and so runs in one
 * transaction.
 */
#include "store/event_targets.hpp"

#include "base/strings.hpp"
#include "base/timetext.hpp"
#include "domain/json_fields.hpp"
#include "store/errors.hpp"
#include "store/event_spool.hpp"

namespace aw {

namespace {

// The order is a contract with `scanEventTarget`, which reads by index: `name` is 0 and
// `updated_at` is 6. A column added or moved here needs the same change there.
constexpr std::string_view kTargetColumns = "name, url, producer_id, secret_file, enabled, created_at, updated_at";
// `scanEventSubscription` reads these by index, from `name` at 0 to `updated_at` at 5, so both
// must change together.
constexpr std::string_view kSubscriptionColumns =
    "name, target_name, event_types_json, enabled, created_at, updated_at";

// A stored time in the zone of its text; the SQLite default form is UTC.
Result<ZonedTime> parseStoredTime(const std::string& text) {
  // Text that carries its own zone is tried first, so that its offset is kept. Anything else must
  // parse as a database time, and if that fails too, its error fails the whole row.
  if (auto zoned = parseZonedTime(text)) return zoned;
  TRY_ASSIGN(SysTime utc, parseDbTime(text));
  return utcTime(utc);
}

std::string encodeTypes(const std::vector<std::string>& types) { return encodeTextList(types); }

}  // namespace

Result<EventTarget> scanEventTarget(const Scanner& row) {
  TRY(row.ready());
  EventTarget t;
  t.name = row.text(0);
  t.url = row.text(1);
  t.producerId = row.text(2);
  t.secretFile = row.text(3);
  // Only a stored 1 counts as enabled; 0 or any other number reads as disabled.
  t.enabled = row.i64(4) == 1;
  TRY_ASSIGN(t.createdAt, parseStoredTime(row.text(5)));
  TRY_ASSIGN(t.updatedAt, parseStoredTime(row.text(6)));
  return t;
}

Result<EventSubscription> scanEventSubscription(const Scanner& row) {
  TRY(row.ready());
  EventSubscription s;
  s.name = row.text(0);
  s.targetName = row.text(1);
  TRY_ASSIGN(auto types, decodeTextList(row.text(2)));
  // A decoded list may be absent, which is not an error: the subscription then keeps its empty
  // list of types.
  if (types) s.eventTypes = std::move(*types);
  s.enabled = row.i64(3) == 1;
  TRY_ASSIGN(s.createdAt, parseStoredTime(row.text(4)));
  TRY_ASSIGN(s.updatedAt, parseStoredTime(row.text(5)));
  return s;
}

Result<std::vector<EventTarget>> listEventTargets(StateDb& state) {
  TRY_ASSIGN(const Database* db, state.conn());
  TRY_ASSIGN(auto st, prepare(*db, fmt::format("SELECT {} FROM event_targets ORDER BY name", kTargetColumns)));
  return queryRows(st, scanEventTarget);
}

Result<EventTarget> getEventTarget(StateDb& state, const std::string& name) {
  TRY_ASSIGN(const Database* db, state.conn());
  TRY_ASSIGN(auto st,
             prepare(*db, fmt::format("SELECT {} FROM event_targets WHERE name = ?", kTargetColumns), trim(name)));
  return queryOne(st, scanEventTarget, ErrEventTargetNotFound);
}

Result<void> insertEventTarget(StateDb& state, const EventTarget& target) {
  TRY_ASSIGN(const Database* db, state.conn());
  std::string created = nowString();
  std::string updated = nowString();
  return execute(*db,
                 "INSERT INTO event_targets (name, url, producer_id, secret_file, enabled, created_at, updated_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?)",
                 target.name, target.url, target.producerId, target.secretFile, target.enabled, created, updated);
}

Result<void> updateEventTarget(StateDb& state, const EventTarget& target) {
  TRY_ASSIGN(const Database* db, state.conn());
  TRY(execute(*db,
              "UPDATE event_targets SET url = ?, producer_id = ?, secret_file = ?, enabled = ?, updated_at = ? "
              "WHERE name = ?",
              target.url, target.producerId, target.secretFile, target.enabled, nowString(), target.name));
  // SQLite counts the rows an UPDATE matched, even when the new values equal the old ones, so zero
  // means that no target has this name.
  if (db->changes() == 0) return fail(notFound(ErrEventTargetNotFound));
  return {};
}

Result<void> deleteEventTarget(StateDb& state, const std::string& name) {
  TRY_ASSIGN(const Database* db, state.conn());
  std::string trimmed = trim(name);
  TRY_ASSIGN(auto tx, Transaction::begin(*db));
  // Subscriptions go before the target so that the change count read below is that of the target's
  // own DELETE. In the other order, a target without subscriptions would be reported as not found.
  TRY(execute(*db, "DELETE FROM event_subscriptions WHERE target_name = ?", trimmed));
  TRY(execute(*db, "DELETE FROM event_targets WHERE name = ?", trimmed));
  // Dropping the transaction rolls the subscriptions' delete back.
  if (db->changes() == 0) return fail(notFound(ErrEventTargetNotFound));
  // A target that is gone owes nothing: an event the others have is delivered.
  TRY(execute(*db, "DELETE FROM event_target_deliveries WHERE target_name = ?", trimmed));
  // Settling must follow the removal of this target's states, and stay inside the transaction. If
  // target A owes an event that B already has, dropping A's state leaves only B's, and the event
  // then becomes delivered.
  TRY(settleEventDeliveries(*db));
  return tx.commit();
}

Result<void> ensureEventTargetExists(const Database& db, const std::string& targetName) {
  TRY_ASSIGN(auto st, prepare(db, "SELECT name FROM event_targets WHERE name = ?", trim(targetName)));
  // Only the presence of a row matters, so the reader takes no column from it; no row becomes the
  // not-found error.
  return queryOne(
      st, [](const Scanner& row) -> Result<void> { return row.ready(); }, ErrEventTargetNotFound);
}

Result<std::vector<EventSubscription>> listEventSubscriptions(StateDb& state) {
  TRY_ASSIGN(const Database* db, state.conn());
  TRY_ASSIGN(auto st,
             prepare(*db, fmt::format("SELECT {} FROM event_subscriptions ORDER BY name", kSubscriptionColumns)));
  return queryRows(st, scanEventSubscription);
}

Result<EventSubscription> getEventSubscription(StateDb& state, const std::string& name) {
  TRY_ASSIGN(const Database* db, state.conn());
  TRY_ASSIGN(
      auto st,
      prepare(*db, fmt::format("SELECT {} FROM event_subscriptions WHERE name = ?", kSubscriptionColumns), trim(name)));
  return queryOne(st, scanEventSubscription, ErrEventSubscriptionNotFound);
}

Result<void> insertEventSubscription(StateDb& state, const EventSubscription& sub) {
  TRY_ASSIGN(const Database* db, state.conn());
  TRY(ensureEventTargetExists(*db, sub.targetName));
  std::string created = nowString();
  std::string updated = nowString();
  return execute(*db,
                 "INSERT INTO event_subscriptions (name, target_name, event_types_json, enabled, created_at, "
                 "updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                 sub.name, sub.targetName, encodeTypes(sub.eventTypes), sub.enabled, created, updated);
}

Result<void> updateEventSubscription(StateDb& state, const EventSubscription& sub) {
  TRY_ASSIGN(const Database* db, state.conn());
  TRY(ensureEventTargetExists(*db, sub.targetName));
  TRY(execute(*db,
              "UPDATE event_subscriptions SET target_name = ?, event_types_json = ?, enabled = ?, updated_at = ? "
              "WHERE name = ?",
              sub.targetName, encodeTypes(sub.eventTypes), sub.enabled, nowString(), sub.name));
  if (db->changes() == 0) return fail(notFound(ErrEventSubscriptionNotFound));
  return {};
}

// Touches the subscription row alone: states of events already queued for its target stay in
// `event_target_deliveries`, unlike when the target itself is deleted.
Result<void> deleteEventSubscription(StateDb& state, const std::string& name) {
  TRY_ASSIGN(const Database* db, state.conn());
  TRY(execute(*db, "DELETE FROM event_subscriptions WHERE name = ?", trim(name)));
  if (db->changes() == 0) return fail(notFound(ErrEventSubscriptionNotFound));
  return {};
}

}  // namespace aw
