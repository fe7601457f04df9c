#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "domain/spool_event.hpp"

namespace aw {

// Which events a listing returns.
enum class EventFilter {
  All,
  PendingOnly,  // "pending" and "failed": every event whose last attempt did not succeed
};

// How a delivery attempt ended.
enum class AttemptOutcome { Failed, Succeeded };

// A listing that may be absent (no spool at all), which differs from an empty one.
using EventList = std::optional<std::vector<SpoolEvent>>;

// The event spool as a producer sees it.
class Repository {
public:
  virtual ~Repository() = default;

  // The event with ID `eventId`; a missing one matches `ErrEventNotFound`.
  [[nodiscard]] virtual Result<SpoolEvent> get(const std::string& eventId) const = 0;
  // The newest event of run `runId`; a missing one matches `ErrEventNotFound`.
  [[nodiscard]] virtual Result<SpoolEvent> getByRunId(int64_t runId) const = 0;
  // Stores `ev`; an event whose ID is already stored stays as it is, without error.
  [[nodiscard]] virtual Result<void> insert(const SpoolEvent& ev) const = 0;
  // Up to `limit` events chosen by `filter`, oldest first.
  [[nodiscard]] virtual Result<EventList> list(EventFilter filter, int64_t limit) const = 0;
  // Records one delivery attempt of `eventId` with its `outcome`, HTTP `statusCode` and `errorText`.
  [[nodiscard]] virtual Result<void> markAttempt(const std::string& eventId, AttemptOutcome outcome,
                                                 int64_t statusCode, const std::string& errorText) const = 0;
};

}  // namespace aw
