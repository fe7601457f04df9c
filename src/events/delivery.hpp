#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

#include "base/error.hpp"
#include "domain/event_target.hpp"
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
  // Called before the flush's first request; an error ends the flush (a client loaded on demand that cannot load).
  std::function<Result<void>()> clientReady = {};
  MailSender* mailer = nullptr;  // for mail targets; absent means sendmail at `kDefaultSendmailPath`
};

// How much one flush delivers: the time budget of the flush timer's service
// unless told otherwise, and the requests in flight per target.
inline constexpr std::chrono::seconds kFlushSeconds{240};
struct DeliveryBudget {
  std::optional<int64_t> limit;                    // the most events per target; absent: as many as the time allows
  std::chrono::milliseconds time = kFlushSeconds;  // no request is started after this time has passed
  int64_t concurrency = 1;                         // requests in flight per target (at least 1)
};

// Sends `ev` to every current route, in order, from the settings as they are
// now, recording each attempt in that target's own state of the event too: a
// missing secret file is created first (a failure to do so is a failed
// attempt); failed requests are counted. The event is owed to every route
// first (`queueEventForTargets`). No route is `ErrNoEventRoutes`, with
// nothing recorded. An error of a route's delivery stops at once.
[[nodiscard]] Result<DeliveryCounts> deliverEventToRoutes(const Deliverer& d, const SpoolEvent& ev);

// Delivers, target by target in the order of `deliveryPlan`, the events each
// target owes: every undelivered event whose type the target's subscriptions
// take is owed to it first (`queueEventsForTargets`), then up to `limit`
// (50 when `limit` <= 0) of those it may try now go to it, never-tried ones
// first, then the oldest (`listEventsDueAtTarget`). So an event no
// subscription takes occupies no place, and a target's failures occupy only
// its own places. A failure without an HTTP answer (a time-out, a refused
// connection) or a secret file that cannot be made or used here ends the
// target's turn: its other events wait for the next flush, unrecorded, and
// one warning line on `d.warn` says which of these it was and why. An error of
// one target (an unreadable secret) ends that target's turn; the other
// targets still get theirs and the first error is returned at the end. An attempt
// the spool cannot record (`ErrAttemptNotRecorded`) ends the flush at once,
// before anything more is sent. Nothing is done without a database file. The
// attempt records of the flush are committed without waiting for the disk
// each time (`relaxCommitSync`).
[[nodiscard]] Result<DeliveryCounts> deliverPendingEvents(const Deliverer& d, int64_t limit);

// `deliverPendingEvents` within `budget`: each target's due events are taken
// page by page, oldest first as there, until none is due, the target's
// `limit` is reached or the time is up (requests already sent then end, none
// is started). A target's first request goes alone; once it has answered,
// up to `concurrency` go at once (`HttpDoer::doRequests`), their attempts
// counted together before they are sent and their outcomes recorded
// together in the target's order of the events. A window with a request
// that got no answer ends the target's turn as one failure would: the
// attempts made are recorded, the events not sent wait unrecorded. The
// secret file is read once per target and flush.
[[nodiscard]] Result<DeliveryCounts> deliverOwedEvents(const Deliverer& d, const DeliveryBudget& budget);

// How a flush or a retry of the events command ended.
enum class DeliveryRun {
  NothingConfigured,  // no enabled subscription names an enabled target: nothing was done
  AnotherRunning,     // another process kept delivering for `kDeliveryLockWait`: nothing was done
  Done,               // the counts say what happened
};

// The outcome of `flushEvents` or `retryEventDelivery`.
struct DeliveryReport {
  DeliveryRun run = DeliveryRun::Done;
  DeliveryCounts counts;
};

// `events flush`: when some enabled subscription names an enabled target in
// `state` (whose file is not created when missing), takes the delivery lock
// and delivers with `deliverPendingEvents` through a new HTTP client and,
// for mail targets, the sendmail at `sendmailPath`, writing warnings to `warn`.
[[nodiscard]] Result<DeliveryReport> flushEvents(StateDb& state, int64_t limit, std::ostream& warn,
                                                 const std::string& sendmailPath = kDefaultSendmailPath);

// `flushEvents` with `deliverOwedEvents` within `budget`; libcurl is loaded
// only when some web target has an event to send.
[[nodiscard]] Result<DeliveryReport> flushEvents(StateDb& state, const DeliveryBudget& budget, std::ostream& warn,
                                                 const std::string& sendmailPath = kDefaultSendmailPath);

// `events retry`: takes the delivery lock of `state` and sends `ev` with
// `deliverEventToRoutes` through a new HTTP client and the sendmail at
// `sendmailPath`, writing warnings to `warn`.
[[nodiscard]] Result<DeliveryReport> retryEventDelivery(StateDb& state, const SpoolEvent& ev, std::ostream& warn,
                                                        const std::string& sendmailPath = kDefaultSendmailPath);

}  // namespace aw
