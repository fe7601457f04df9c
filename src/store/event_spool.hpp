#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "domain/spool_event.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace aw {

// The event spool in the state database: the `events` table and its
// `event_delivery_attempts`, reached through the command's state database.

// Which events a listing returns.
enum class EventFilter {
  All,
  PendingOnly,  // "pending" and "failed": every event whose last attempt did not succeed
};

// How a delivery attempt ended.
enum class AttemptOutcome { Failed, Succeeded };

// Which events a purge removes.
enum class PurgeScope { All, DeliveredOnly };

// A listing that may be absent (no spool at all), which differs from an empty one.
using EventList = std::optional<std::vector<SpoolEvent>>;

// Stores `ev` in `state` with one INSERT OR IGNORE: a stored ID keeps its row unchanged.
[[nodiscard]] Result<void> insertEvent(StateDb& state, const SpoolEvent& ev);
// The event of `state` with ID `eventId` (exact); else an error wrapping `ErrEventNotFound` and `ErrNoRows`.
[[nodiscard]] Result<SpoolEvent> getEvent(StateDb& state, const std::string& eventId);
// The newest event of `state` for run `runId`; else an error wrapping `ErrEventNotFound` and `ErrNoRows`.
[[nodiscard]] Result<SpoolEvent> getEventByRunId(StateDb& state, int64_t runId);
// Up to `limit` events of `state` (50 when `limit` <= 0) chosen by `filter`, oldest `created_at`
// first; absent, not empty, when the database file does not exist (which is then not created).
[[nodiscard]] Result<EventList> listEvents(StateDb& state, EventFilter filter, int64_t limit);
// Records in `state` one attempt of `eventId` (`outcome`, `statusCode`, `errorText`) and moves the
// event's delivery state, in one transaction; `ErrEventNotFound` itself when no such event is stored.
[[nodiscard]] Result<void> markEventAttempt(StateDb& state, const std::string& eventId, AttemptOutcome outcome,
                                            int64_t statusCode, const std::string& errorText);
// Deletes `eventId` of `state` and its attempt rows; `ErrEventNotFound` itself when no such event is stored.
[[nodiscard]] Result<void> deleteEvent(StateDb& state, const std::string& eventId);
// Deletes the events of `scope` in `state` with their attempt rows; returns the number of events deleted.
[[nodiscard]] Result<int64_t> purgeEvents(StateDb& state, PurgeScope scope);

// Reads one `events` row selected with the fifteen event columns from `row`.
[[nodiscard]] Result<SpoolEvent> scanEvent(const Scanner& row);

}  // namespace aw
