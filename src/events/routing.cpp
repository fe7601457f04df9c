/*
 * Decides which targets receive an event and finds spooled events by reference. Routing for one
 * event type and the plan for a whole flush apply the same rules to targets and subscriptions, so
 * a change to one must be made in the other as well.
 */
#include "events/routing.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/strings.hpp"
#include "store/errors.hpp"
#include "store/event_spool.hpp"

namespace aw {

const Sentinel ErrNoEventRoutes{
    "event delivery is not configured; add an enabled target and subscription for this event type"};

bool subscriptionMatchesEvent(const EventSubscription& sub, std::string_view eventType) {
  if (sub.eventTypes.empty()) return true;
  return std::find(sub.eventTypes.begin(), sub.eventTypes.end(), eventType) != sub.eventTypes.end();
}

std::vector<EventTarget> deliveryRoutesForEvent(const std::vector<EventTarget>& targets,
                                                const std::vector<EventSubscription>& subs,
                                                std::string_view eventType) {
  // Keys and pointers refer into targets, which must stay unchanged during the call. Of two
  // enabled targets with the same name, emplace keeps the first.
  std::map<std::string_view, const EventTarget*> enabled;
  for (const auto& t : targets)
    if (t.enabled) enabled.emplace(t.name, &t);
  std::set<std::string_view> taken;
  std::vector<EventTarget> routes;
  for (const auto& sub : subs) {
    if (!sub.enabled || !subscriptionMatchesEvent(sub, eventType) || taken.contains(sub.targetName)) continue;
    auto it = enabled.find(sub.targetName);
    if (it == enabled.end()) continue;
    routes.push_back(*it->second);
    taken.insert(sub.targetName);
  }
  return routes;
}

std::vector<TargetPlan> deliveryPlan(const std::vector<EventTarget>& targets,
                                     const std::vector<EventSubscription>& subs) {
  std::map<std::string_view, const EventTarget*> enabled;
  for (const auto& t : targets)
    if (t.enabled) enabled.emplace(t.name, &t);
  std::vector<TargetPlan> plan;
  for (const auto& sub : subs) {
    auto it = enabled.find(sub.targetName);
    if (!sub.enabled || it == enabled.end()) continue;
    auto planned =
        std::find_if(plan.begin(), plan.end(), [&](const TargetPlan& p) { return p.target.name == sub.targetName; });
    // The insertion may move the plan's elements, so planned is taken anew from its result.
    if (planned == plan.end()) planned = plan.insert(plan.end(), TargetPlan{*it->second, {}});
    EventTypeFilter& filter = planned->filter;
    // An empty list takes every type, yet types named by other subscriptions are still gathered.
    // Lists [a, b] and [b, c] merge to [a, b, c].
    if (sub.eventTypes.empty()) filter.everyType = true;
    for (const auto& type : sub.eventTypes)
      if (std::find(filter.types.begin(), filter.types.end(), type) == filter.types.end()) filter.types.push_back(type);
  }
  return plan;
}

// For "42", run 42 is looked up first, and only if it has no event is "42" tried as an event ID.
// Other lookup errors are returned at once, so a database failure is not mistaken for a missing
// event.
Result<SpoolEvent> resolveEventRef(StateDb& state, std::string_view ref) {
  std::string trimmed = trim(ref);
  if (auto runId = parseInt64(trimmed); runId && *runId > 0) {
    auto ev = getEventByRunId(state, *runId);
    if (ev || !ev.error().is(ErrEventNotFound)) return ev;
  }
  return getEvent(state, trimmed);
}

}  // namespace aw
