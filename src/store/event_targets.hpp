#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "domain/event_target.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace aw {

// Event delivery settings: the `event_targets` and `event_subscriptions`
// tables. "Nothing matched" is `notFound(ErrEventTargetNotFound)` or
// `notFound(ErrEventSubscriptionNotFound)`; every other failure is the
// database's, unchanged. Times in the records passed in are ignored: the store
// stamps them from the clock.

// Every target, enabled or not, by name; empty, never absent.
[[nodiscard]] Result<std::vector<EventTarget>> listEventTargets(StateDb& state);
// The target named `name` with surrounding white space removed.
[[nodiscard]] Result<EventTarget> getEventTarget(StateDb& state, const std::string& name);
// Adds `target` as given (the name is not trimmed); a taken name fails on the table key.
[[nodiscard]] Result<void> insertEventTarget(StateDb& state, const EventTarget& target);
// Changes URL, producer ID, secret file and enabled flag of the target named exactly `target.name`.
[[nodiscard]] Result<void> updateEventTarget(StateDb& state, const EventTarget& target);
// Deletes the target named `name` (trimmed), its subscriptions and its own states of the
// events, which then read delivered where the other targets have them, in one transaction;
// when there is no such target nothing is deleted.
[[nodiscard]] Result<void> deleteEventTarget(StateDb& state, const std::string& name);

// Every subscription, enabled or not, by name; empty, never absent.
[[nodiscard]] Result<std::vector<EventSubscription>> listEventSubscriptions(StateDb& state);
// The subscription named `name` with surrounding white space removed.
[[nodiscard]] Result<EventSubscription> getEventSubscription(StateDb& state, const std::string& name);
// Adds `sub` as given, after checking that its target exists (enabled or not).
[[nodiscard]] Result<void> insertEventSubscription(StateDb& state, const EventSubscription& sub);
// Changes target, types and enabled flag of the subscription named exactly `sub.name`; the
// target is checked first, so a missing target is reported before a missing subscription.
[[nodiscard]] Result<void> updateEventSubscription(StateDb& state, const EventSubscription& sub);
// Deletes the subscription named `name` (trimmed).
[[nodiscard]] Result<void> deleteEventSubscription(StateDb& state, const std::string& name);

// Reads one `event_targets` row selected with the seven target columns.
[[nodiscard]] Result<EventTarget> scanEventTarget(const Scanner& row);
// Reads one `event_subscriptions` row selected with the six subscription columns.
[[nodiscard]] Result<EventSubscription> scanEventSubscription(const Scanner& row);

// Succeeds when a target named `targetName` (trimmed) exists on the open `db`.
[[nodiscard]] Result<void> ensureEventTargetExists(const Database& db, const std::string& targetName);

}  // namespace aw
