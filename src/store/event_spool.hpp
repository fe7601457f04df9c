#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "domain/spool_event.hpp"
#include "domain/event_repository.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace aw {

// Which events a purge removes.
enum class PurgeScope { All, DeliveredOnly };

// The event spool in the state database: the `events` table and its
// `event_delivery_attempts`, reached through the command's state database.
class SqliteRepository final : public Repository {
public:
  // Repository over `state`, which must outlive it.
  explicit SqliteRepository(StateDb& state) : m_state(&state) {}

  // Stores `ev` with one INSERT OR IGNORE: a stored ID keeps its row unchanged.
  [[nodiscard]] Result<void> insert(const SpoolEvent& ev) const override;
  // The event with ID `eventId` (exact); else an error wrapping `ErrEventNotFound` and `ErrNoRows`.
  [[nodiscard]] Result<SpoolEvent> get(const std::string& eventId) const override;
  // The newest event of run `runId`; else an error wrapping `ErrEventNotFound` and `ErrNoRows`.
  [[nodiscard]] Result<SpoolEvent> getByRunId(int64_t runId) const override;
  // Up to `limit` events (50 when `limit` <= 0) chosen by `filter`, oldest `created_at` first; absent,
  // not empty, when the database file does not exist (which is then not created).
  [[nodiscard]] Result<EventList> list(EventFilter filter, int64_t limit) const override;
  // Records one attempt of `eventId` (`outcome`, `statusCode`, `errorText`) and moves the event's delivery
  // state, in one transaction; `ErrEventNotFound` itself when no such event is stored.
  [[nodiscard]] Result<void> markAttempt(const std::string& eventId, AttemptOutcome outcome, int64_t statusCode,
                                         const std::string& errorText) const override;
  // Deletes `eventId` and its attempt rows; `ErrEventNotFound` itself when no such event is stored.
  [[nodiscard]] Result<void> deleteEvent(const std::string& eventId) const;
  // Deletes the events of `scope` with their attempt rows; returns the number of events deleted.
  [[nodiscard]] Result<int64_t> purge(PurgeScope scope) const;

private:
  StateDb* m_state;
};

// The repository over `state`.
[[nodiscard]] SqliteRepository newSqliteRepository(StateDb& state);

// Reads one `events` row selected with the fifteen event columns from `row`.
[[nodiscard]] Result<SpoolEvent> scanEvent(const Scanner& row);

}  // namespace aw
