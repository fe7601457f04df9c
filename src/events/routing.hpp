#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/event_target.hpp"
#include "domain/spool_event.hpp"
#include "store/event_spool.hpp"
#include "store/state_db.hpp"

namespace aw {

// "event delivery is not configured; add an enabled target and subscription for
// this event type": no enabled subscription and target take the event.
extern const Sentinel ErrNoEventRoutes;

// Whether `sub` takes events of `eventType`: its list is empty, or holds the
// type exactly (case-sensitive). Whether `sub` is enabled does not matter here.
[[nodiscard]] bool subscriptionMatchesEvent(const EventSubscription& sub, std::string_view eventType);

// The enabled targets that the enabled subscriptions matching `eventType` name,
// each once, in the order of the first subscription (of `subs`, in name order) that takes it.
[[nodiscard]] std::vector<EventTarget> deliveryRoutesForEvent(const std::vector<EventTarget>& targets,
                                                              const std::vector<EventSubscription>& subs,
                                                              std::string_view eventType);

// One target that a flush delivers to, and the event types the enabled
// subscriptions naming it take.
struct TargetPlan {
  EventTarget target;
  EventTypeFilter filter;
};

// Every enabled target of `targets` that some enabled subscription of `subs`
// names, each once, in the order of the first such subscription (`subs` in
// name order), with the types those subscriptions take: an event goes to a
// target of the plan exactly when `deliveryRoutesForEvent` routes it there.
[[nodiscard]] std::vector<TargetPlan> deliveryPlan(const std::vector<EventTarget>& targets,
                                                   const std::vector<EventSubscription>& subs);

// The event spooled in `state` that `ref` (trimmed) names: a positive decimal
// number is tried as a run ID first, then the text as an event ID. A missing
// event matches `ErrEventNotFound`.
[[nodiscard]] Result<SpoolEvent> resolveEventRef(StateDb& state, std::string_view ref);

}  // namespace aw
