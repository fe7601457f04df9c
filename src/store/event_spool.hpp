#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/timetext.hpp"
#include "domain/spool_event.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace aw {

// The event spool in the state database: the `events` table and its
// `event_delivery_attempts`, reached through the command's state database.

// Which events a listing returns.
enum class EventFilter {
  All,
  PendingOnly,  // "pending" and "failed": every event some target still owes, or never delivered
};

// How a delivery attempt ended.
enum class AttemptOutcome { Failed, Succeeded };

// Which events a purge removes.
enum class PurgeScope { All, DeliveredOnly };

// A listing that may be absent (no spool at all), which differs from an empty one.
using EventList = std::optional<std::vector<SpoolEvent>>;

// The event types one delivery target takes: every type, or exactly those listed.
struct EventTypeFilter {
  bool everyType = false;
  std::vector<std::string> types;  // when not `everyType`; empty takes nothing
};

// One delivery target as the spool keeps its own state of each event: its
// name and the types its subscriptions take now.
struct TargetRoute {
  std::string targetName;
  EventTypeFilter filter;
};

// How long a target waits before it tries an event again after a failed
// attempt: `first` after the first failure, doubled after each further one,
// never more than `most`.
struct RetryDelays {
  std::chrono::seconds first{0};
  std::chrono::seconds most{0};
};

// The target an attempt went to, for its own delivery state of the event.
struct AttemptTarget {
  std::string name;      // the target's name
  SysTime at;            // when the attempt was made
  RetryDelays delays;    // the wait a failure starts
  bool claimed = false;  // `claimEventAttempt` counted it and set its wait before it was made
};

// Stores `ev` in `state`; an ID already stored keeps its row unchanged and
// fails the call ("spool event <id>: UNIQUE constraint failed: ...").
[[nodiscard]] Result<void> insertEvent(StateDb& state, const SpoolEvent& ev);
// The event of `state` with ID `eventId` (exact); else an error wrapping `ErrEventNotFound` and `ErrNoRows`.
[[nodiscard]] Result<SpoolEvent> getEvent(StateDb& state, const std::string& eventId);
// The newest event of `state` for run `runId`; else an error wrapping `ErrEventNotFound` and `ErrNoRows`.
[[nodiscard]] Result<SpoolEvent> getEventByRunId(StateDb& state, int64_t runId);
// Up to `limit` events of `state` (50 when `limit` <= 0) chosen by `filter`, oldest `created_at`
// first; absent, not empty, when the database file does not exist (which is then not created).
[[nodiscard]] Result<EventList> listEvents(StateDb& state, EventFilter filter, int64_t limit);
// Records in `state` one attempt of `eventId` (`outcome`, `statusCode`, `errorText`) and moves,
// when `target` is given, that target's own state of the event (a success marks it delivered
// there, a failure makes it wait as `target->delays` say, unless the attempt was claimed) and
// then the event's delivery state, in one transaction: "delivered" only when no target owes it
// any more, else "failed" once a target that owes it tried it, else "pending"; an event no target
// owes follows `outcome`. `ErrEventNotFound` itself when no such event is stored.
[[nodiscard]] Result<void> markEventAttempt(StateDb& state, const std::string& eventId, AttemptOutcome outcome,
                                            int64_t statusCode, const std::string& errorText,
                                            const std::optional<AttemptTarget>& target = std::nullopt);
// Counts in `state` an attempt of `eventId` at `target` before it is made, with the wait a
// failure would start, so that an attempt whose outcome cannot be recorded is not made again at
// once; the outcome is then recorded with `target.claimed` set.
[[nodiscard]] Result<void> claimEventAttempt(StateDb& state, const std::string& eventId, const AttemptTarget& target);
// Makes every undelivered event of `state` that no target has delivered yet and that a route of
// `routes` takes owed to that route's target, unless the target owes it already; all routes in
// one transaction, so that an event spooled meanwhile is owed to all of them or to none. An event
// a target owes stays owed there after another target delivered it.
[[nodiscard]] Result<void> queueEventsForTargets(StateDb& state, const std::vector<TargetRoute>& routes);
// Makes `eventId` of `state` owed to each of `targetNames` that does not owe or have it yet, and
// its delivery state follow, in one transaction.
[[nodiscard]] Result<void> queueEventForTargets(StateDb& state, const std::string& eventId,
                                                const std::vector<std::string>& targetNames);
// Up to `limit` events (50 when `limit` <= 0) that `route`'s target owes, whose type its filter
// takes now and whose wait after a failed attempt is over at `now`: the events never tried
// there first, then the oldest `created_at` first.
[[nodiscard]] Result<std::vector<SpoolEvent>> listEventsDueAtTarget(StateDb& state, const TargetRoute& route,
                                                                    SysTime now, int64_t limit);
// One event that a target waits to try again, and when that wait ends.
struct EventWait {
  std::string eventId;
  SysTime due;
};
// The events of `state` that `route`'s target owes, whose type its filter
// takes now, and whose wait after a failed attempt is not over at `now`.
[[nodiscard]] Result<std::vector<EventWait>> listEventWaitsAtTarget(StateDb& state, const TargetRoute& route,
                                                                    SysTime now);
// Deletes `eventId` of `state` and its attempt rows; `ErrEventNotFound` itself when no such event is stored.
[[nodiscard]] Result<void> deleteEvent(StateDb& state, const std::string& eventId);
// Deletes the events of `scope` in `state` with their attempt rows; returns the number of events deleted.
[[nodiscard]] Result<int64_t> purgeEvents(StateDb& state, PurgeScope scope);

// Sets on the open `db` the delivery state of every event some target owes or has to what the
// targets' own states say (after a target's own states are dropped, or of an older layout).
[[nodiscard]] Result<void> settleEventDeliveries(const Database& db);

// Reads one `events` row selected with the fifteen event columns from `row`.
[[nodiscard]] Result<SpoolEvent> scanEvent(const Scanner& row);

}  // namespace aw
