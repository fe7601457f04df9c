#include "events/delivery.hpp"

#include "events/event_secret.hpp"
#include "events/routing.hpp"
#include "store/event_spool.hpp"
#include "store/event_targets.hpp"

namespace aw {

Result<DeliveryCounts> deliverEventToRoutes(const Deliverer& d, const SpoolEvent& ev) {
  TRY_ASSIGN(auto targets, listEventTargets(d.state));
  TRY_ASSIGN(auto subs, listEventSubscriptions(d.state));
  auto routes = deliveryRoutesForEvent(targets, subs, ev.eventType);
  if (routes.empty()) return fail(Error(ErrNoEventRoutes));

  DeliveryCounts counts;
  for (const auto& target : routes) {
    if (auto made = ensureEventSecretFile(target.secretFile); !made) {
      recordFailedAttempt(d.state, ev.eventId, 0, made.error().text(), d.warn);
      ++counts.failed;
      continue;
    }
    Producer p = newProducer(target.url, target.producerId, target.secretFile);
    p.client = &d.client;
    TRY_ASSIGN(DeliveryCounts one, p.retry(d.state, ev.eventId, d.warn));
    counts += one;
  }
  return counts;
}

Result<DeliveryCounts> deliverPendingEvents(const Deliverer& d, int64_t limit) {
  TRY_ASSIGN(EventList events, listEvents(d.state, EventFilter::PendingOnly, limit));
  DeliveryCounts counts;
  if (!events) return counts;
  // One attempt record per request: waiting for the disk after each would
  // cost more than the request itself. A record lost to a power cut only
  // means the event is sent again, which receivers must accept anyway.
  TRY(relaxCommitSync(d.state));
  for (const auto& ev : *events) {
    auto sent = deliverEventToRoutes(d, ev);
    if (sent) {
      counts += *sent;
      continue;
    }
    if (!sent.error().is(ErrNoEventRoutes)) return fail(std::move(sent).error());
    recordFailedAttempt(d.state, ev.eventId, 0, std::string(ErrNoEventRoutes.text), d.warn);
    ++counts.failed;
  }
  return counts;
}

}  // namespace aw
