/*
 * Folds the waits of each target in the delivery plan into one earliest due time and one count of
 * distinct events.
 */
#include "events/delivery_waits.hpp"

#include <algorithm>
#include <set>

#include "events/routing.hpp"
#include "store/event_spool.hpp"
#include "store/event_targets.hpp"

namespace aw {

Result<DeliveryWaits> waitingDeliveries(StateDb& state, SysTime now) {
  DeliveryWaits out;
  TRY_ASSIGN(const Database* existing, state.existing());
  if (!existing) return out;
  TRY_ASSIGN(auto targets, listEventTargets(state));
  TRY_ASSIGN(auto subs, listEventSubscriptions(state));
  std::set<std::string> events;
  for (const auto& p : deliveryPlan(targets, subs)) {
    TRY_ASSIGN(auto waits, listEventWaitsAtTarget(state, TargetRoute{p.target.name, p.filter}, now));
    for (auto& w : waits) {
      // The epoch value means no wait seen yet; without that test no later time would ever replace
      // it.
      if (out.firstDue == SysTime{} || w.due < out.firstDue) out.firstDue = w.due;
      // An event waiting at two targets adds one entry, though both its due times were compared.
      events.insert(std::move(w.eventId));
    }
  }
  out.events = static_cast<int64_t>(events.size());
  return out;
}

}  // namespace aw
