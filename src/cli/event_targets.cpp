/*
 * Describes event delivery targets, HTTP or mail, for the command group that newResourceGroup
 * builds. The table at the end supplies help texts, store functions and the local callbacks that
 * add flags, apply them to a target and print the list. Flag values are collected in an
 * EventTargetEdit first, so that a change can be limited to the flags that were given.
 */
#include "base/strings.hpp"
#include "base/table.hpp"
#include "cli/commands.hpp"
#include "cli/resource_group.hpp"
#include "events/target_rules.hpp"
#include "store/errors.hpp"
#include "store/event_targets.hpp"

namespace aw {

namespace {

// Values of the target edit flags; only the ones given on the command line count.
struct EventTargetEdit {
  std::string url;
  std::string producerId;
  std::string secretFile;
  bool enabled = true;
};

// A value of blanks alone counts as empty. Any other value is returned as it is, with its outer
// blanks.
std::string orDash(const std::string& s) { return trimView(s).empty() ? "-" : s; }

void printEventTargets(std::ostream& out, const std::vector<EventTarget>& targets) {
  TableWriter tw(out);
  tw.write("NAME\tENABLED\tURL\tPRODUCER\tSECRET_FILE\tUPDATED\n");
  // The URL is shown without its user info and query values, as these can hold passwords or tokens
  // and a table is easily copied elsewhere.
  for (const auto& t : targets)
    tw.row({t.name, t.enabled ? "true" : "false", redactUrlQueryValues(redactUrlUserInfo(t.url)), orDash(t.producerId),
            orDash(t.secretFile), formatZonedTimeSeconds(t.updatedAt)});
  tw.flush();
}

void addEventTargetEditFlags(Command& cmd, EventTargetEdit& o) {
  cmd.option("url", o.url, "event target HTTP URL, or mailto:ADDRESS[,ADDRESS...] for mail");
  cmd.option("producer-id", o.producerId, "producer ID sent with delivered events");
  cmd.option("secret-file", o.secretFile, "HMAC secret file for delivered events");
  cmd.flag("enabled", o.enabled, "enable this event target");
}

// Goes by whether a flag was given, not by its value. Thus --producer-id "" clears the producer,
// while leaving the flag out keeps it. The same test keeps the default true of "enabled" from
// switching a disabled target on during an unrelated update.
void applyEventTargetEdit(const Command& cmd, EventTarget& t, const EventTargetEdit& o) {
  if (cmd.changed("url")) t.url = trim(o.url);
  if (cmd.changed("producer-id")) t.producerId = trim(o.producerId);
  if (cmd.changed("secret-file")) t.secretFile = trim(o.secretFile);
  if (cmd.changed("enabled")) t.enabled = o.enabled;
}

// Sets no writeFailure, which subscriptions need because they refer to another record.
const ResourceDescription<EventTarget, EventTargetEdit> kEventTargets{
    .noun = "event target",
    .word = "targets",
    .groupText = "Manage event delivery targets",
    .example =
        "  acmewright events targets list\n"
        "  acmewright events targets add ops --url https://hooks.example.com/acmewright --producer-id "
        "acmewright --secret-file /etc/acmewright/ops.secret\n"
        "  acmewright events targets add mail --url mailto:admin@example.com",
    .placeholder = "<target>",
    .listText = "List event delivery targets",
    .showText = "Show one event delivery target",
    .addText = "Add an event delivery target",
    .updateText = "Update an event delivery target",
    .deleteText = "Delete an event delivery target and its subscriptions",
    .list = listEventTargets,
    .get = getEventTarget,
    .insert = insertEventTarget,
    .update = updateEventTarget,
    .remove = deleteEventTarget,
    .notFound = &ErrEventTargetNotFound,
    .toJson = eventTargetToJson,
    .printTable = printEventTargets,
    .addEditFlags = addEventTargetEditFlags,
    .applyEdit = applyEventTargetEdit,
    .validate = validateEventTarget,
};

}  // namespace

std::unique_ptr<Command> newEventTargetsCommand(AppOptions& opts) { return newResourceGroup(opts, kEventTargets); }

}  // namespace aw
