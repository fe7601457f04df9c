/*
 * Describes event subscriptions, which tie an event target to the event types it is to receive,
 * for the shared command group built by newResourceGroup. The table at the end joins the help
 * texts, the store functions and the local callbacks. The edit flags fill an
 * EventSubscriptionEdit, and applyEventSubscriptionEdit carries the given ones over into a
 * subscription. An empty list of event types means all of them throughout.
 */
#include "base/strings.hpp"
#include "base/table.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "cli/resource_group.hpp"
#include "events/target_rules.hpp"
#include "store/errors.hpp"
#include "store/event_targets.hpp"

namespace aw {

namespace {

// Values of the subscription edit flags; only the ones given on the command line count.
struct EventSubscriptionEdit {
  std::string targetName;
  std::vector<std::string> eventTypes;
  bool enabled = true;
  bool allEvents = false;
};

void printEventSubscriptions(std::ostream& out, const std::vector<EventSubscription>& subs) {
  TableWriter tw(out);
  tw.write("NAME\tENABLED\tTARGET\tEVENT_TYPES\tUPDATED\n");
  // An empty list of types prints as "*", since it subscribes to everything; two types a and b
  // print as "a,b".
  for (const auto& s : subs)
    tw.row({s.name, s.enabled ? "true" : "false", s.targetName,
            s.eventTypes.empty() ? std::string("*") : fmt::format("{}", fmt::join(s.eventTypes, ",")),
            formatZonedTimeSeconds(s.updatedAt)});
  tw.flush();
}

void addEventSubscriptionEditFlags(Command& cmd, EventSubscriptionEdit& o) {
  cmd.option("target", o.targetName, "event target name");
  cmd.optionList("event-type", o.eventTypes, "event type to subscribe to; repeat for multiple types");
  cmd.flag("all-events", o.allEvents, "subscribe to all event types");
  cmd.flag("enabled", o.enabled, "enable this event subscription");
}

// Fields whose flag was not given keep their value, so an update touches only what the user named.
void applyEventSubscriptionEdit(const Command& cmd, EventSubscription& s, const EventSubscriptionEdit& o) {
  if (cmd.changed("target")) s.targetName = trim(o.targetName);
  if (cmd.changed("event-type")) s.eventTypes = cleanEventTypes(o.eventTypes);
  // Comes after --event-type on purpose: with both flags given, the cleared list wins and the
  // subscription covers all types.
  if (o.allEvents) s.eventTypes.clear();
  if (cmd.changed("enabled")) s.enabled = o.enabled;
}

// The store checks the subscription's target on every write; a missing one is named as the target.
Error subscriptionWriteFailure(Error e, const EventSubscription& sub) {
  // Without this the message would not say which target is meant; with --target ops it reads
  // "event target ops not found". Other failures are not renamed.
  return notFoundAs(std::move(e), ErrEventTargetNotFound, fmt::format("event target {} not found", sub.targetName));
}

// The callbacks must agree on the two type arguments: the stored record and the edit values that
// the flags write to.
const ResourceDescription<EventSubscription, EventSubscriptionEdit> kEventSubscriptions{
    .noun = "event subscription",
    .word = "subscriptions",
    .groupText = "Manage event subscriptions",
    .example =
        "  acmewright events subscriptions list\n"
        "  acmewright events subscriptions add failures --target ops --event-type acmewright.job_failed",
    .placeholder = "<subscription>",
    .listText = "List event subscriptions",
    .showText = "Show one event subscription",
    .addText = "Add an event subscription",
    .updateText = "Update an event subscription",
    .deleteText = "Delete an event subscription",
    .list = listEventSubscriptions,
    .get = getEventSubscription,
    .insert = insertEventSubscription,
    .update = updateEventSubscription,
    .remove = deleteEventSubscription,
    .notFound = &ErrEventSubscriptionNotFound,
    .toJson = eventSubscriptionToJson,
    .printTable = printEventSubscriptions,
    .addEditFlags = addEventSubscriptionEditFlags,
    .applyEdit = applyEventSubscriptionEdit,
    .validate = validateEventSubscription,
    .writeFailure = subscriptionWriteFailure,
};

}  // namespace

std::unique_ptr<Command> newEventSubscriptionsCommand(AppOptions& opts) {
  return newResourceGroup(opts, kEventSubscriptions);
}

}  // namespace aw
