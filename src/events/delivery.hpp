#pragma once

#include <cstdint>
#include <ostream>

#include "base/error.hpp"
#include "domain/spool_event.hpp"
#include "events/http.hpp"
#include "events/producer.hpp"
#include "store/state_db.hpp"

namespace aw {

// What delivering works with: the state database holding the spool, the
// targets and the subscriptions, one HTTP client for every request (so one
// connection per receiver is reused), and where warnings go. Everything must
// outlive the calls.
struct Deliverer {
  StateDb& state;
  HttpDoer& client;
  std::ostream& warn;
};

// Sends `ev` to every current route, in order, from the settings as they are
// now: a missing secret file is created first (a failure to do so is a failed
// attempt); failed requests are counted. No route is `ErrNoEventRoutes`, with
// nothing recorded. An error of a route's delivery stops at once.
[[nodiscard]] Result<DeliveryCounts> deliverEventToRoutes(const Deliverer& d, const SpoolEvent& ev);

// Delivers the oldest undelivered events, at most `limit` (50 when `limit` <= 0),
// one after the other. An event without a route gets a failed attempt with the
// no-route text and counts as failed; any other error stops the flush. The
// attempt records of the flush are committed without waiting for the disk
// each time (`relaxCommitSync`).
[[nodiscard]] Result<DeliveryCounts> deliverPendingEvents(const Deliverer& d, int64_t limit);

}  // namespace aw
