#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "domain/spool_event.hpp"
#include "domain/event_repository.hpp"
#include "store/sqlite.hpp"

namespace aw {

// Which events a purge removes.
enum class PurgeScope { All, DeliveredOnly };

// The event spool in the state database: the `events` table and its
// `event_delivery_attempts`. Every operation opens and closes its own connection.
class SqliteRepository final : public Repository {
public:
  // Repository over the state database at `path`.
  explicit SqliteRepository(std::string path) : dbPath(std::move(path)) {}

  std::string dbPath;

  // Stores `ev` with one INSERT OR IGNORE: a stored ID keeps its row unchanged.
  [[nodiscard]] Result<void> insert(const SpoolEvent& ev) const override;
  // The event with ID `eventID` (exact); else an error wrapping `ErrEventNotFound` and `ErrNoRows`.
  [[nodiscard]] Result<SpoolEvent> get(const std::string& eventID) const override;
  // The newest event of run `runID`; else an error wrapping `ErrEventNotFound` and `ErrNoRows`.
  [[nodiscard]] Result<SpoolEvent> getByRunId(int64_t runID) const override;
  // Up to `limit` events (50 when `limit` <= 0) chosen by `filter`, oldest `created_at` first; absent,
  // not empty, when the database file does not exist (which is then not created).
  [[nodiscard]] Result<EventList> list(EventFilter filter, int64_t limit) const override;
  // Records one attempt of `eventID` (`outcome`, `statusCode`, `errorText`) and moves the event's delivery
  // state, in one transaction; `ErrEventNotFound` itself when no such event is stored.
  [[nodiscard]] Result<void> markAttempt(const std::string& eventID, AttemptOutcome outcome, int64_t statusCode,
                                         const std::string& errorText) const override;
  // Deletes `eventID` and its attempt rows; `ErrEventNotFound` itself when no such event is stored.
  [[nodiscard]] Result<void> deleteEvent(const std::string& eventID) const;
  // Deletes the events of `scope` with their attempt rows; returns the number of events deleted.
  [[nodiscard]] Result<int64_t> purge(PurgeScope scope) const;
};

// The repository over the state database at `dbPath`.
[[nodiscard]] SqliteRepository newSqliteRepository(const std::string& dbPath);

// Reads one `events` row selected with the fifteen event columns from `row`.
[[nodiscard]] Result<SpoolEvent> scanEvent(const Scanner& row);

}  // namespace aw
