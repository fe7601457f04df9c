#include <memory>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/table.hpp"
#include "cli/commands.hpp"
#include "cli/session.hpp"
#include "events/target_rules.hpp"
#include "store/errors.hpp"
#include "store/event_targets.hpp"

namespace aw {

namespace {

// Values of the target edit flags; only the ones given on the command line count.
struct EventTargetEditOptions {
  std::string url;
  std::string producerId;
  std::string secretFile;
  bool enabled = true;
};

// Values of the subscription edit flags.
struct EventSubscriptionEditOptions {
  std::string targetName;
  std::vector<std::string> eventTypes;
  bool enabled = true;
  bool allEvents = false;
};

Result<Session> loadTargetsSession(const AppOptions& opts) {
  auto session = loadSession(opts.cfgPath);
  if (!session) return failWrap(std::move(session).error(), "config load failed");
  return session;
}

Error targetNotFoundText(Error e, const std::string& name) {
  if (e.is(ErrEventTargetNotFound)) return Error(fmt::format("event target {} not found", name));
  return e;
}

Error subscriptionNotFoundText(Error e, const std::string& name) {
  if (e.is(ErrEventSubscriptionNotFound)) return Error(fmt::format("event subscription {} not found", name));
  return e;
}

std::string orDash(const std::string& s) { return trimView(s).empty() ? "-" : s; }

void printEventTargets(std::ostream& out, const std::vector<EventTarget>& targets) {
  TableWriter tw(out);
  tw.write("NAME\tENABLED\tURL\tPRODUCER\tSECRET_FILE\tUPDATED\n");
  for (const auto& t : targets)
    tw.write(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", t.name, t.enabled, t.url, orDash(t.producerId),
                         orDash(t.secretFile), formatZonedTimeSeconds(t.updatedAt)));
  tw.flush();
}

void printEventSubscriptions(std::ostream& out, const std::vector<EventSubscription>& subs) {
  TableWriter tw(out);
  tw.write("NAME\tENABLED\tTARGET\tEVENT_TYPES\tUPDATED\n");
  for (const auto& s : subs)
    tw.write(fmt::format("{}\t{}\t{}\t{}\t{}\n", s.name, s.enabled, s.targetName,
                         s.eventTypes.empty() ? std::string("*") : fmt::format("{}", fmt::join(s.eventTypes, ",")),
                         formatZonedTimeSeconds(s.updatedAt)));
  tw.flush();
}

void addEventTargetEditFlags(Command& cmd, EventTargetEditOptions& o) {
  cmd.option("url", o.url, "event target HTTP URL");
  cmd.option("producer-id", o.producerId, "producer ID sent with delivered events");
  cmd.option("secret-file", o.secretFile, "HMAC secret file for delivered events");
  cmd.flag("enabled", o.enabled, "enable this event target");
}

void applyEventTargetEditFlags(const Command& cmd, EventTarget& t, const EventTargetEditOptions& o) {
  if (cmd.changed("url")) t.url = trim(o.url);
  if (cmd.changed("producer-id")) t.producerId = trim(o.producerId);
  if (cmd.changed("secret-file")) t.secretFile = trim(o.secretFile);
  if (cmd.changed("enabled")) t.enabled = o.enabled;
}

void addEventSubscriptionEditFlags(Command& cmd, EventSubscriptionEditOptions& o) {
  cmd.option("target", o.targetName, "event target name");
  cmd.optionList("event-type", o.eventTypes, "event type to subscribe to; repeat for multiple types");
  cmd.flag("all-events", o.allEvents, "subscribe to all event types");
  cmd.flag("enabled", o.enabled, "enable this event subscription");
}

void applyEventSubscriptionEditFlags(const Command& cmd, EventSubscription& s, const EventSubscriptionEditOptions& o) {
  if (cmd.changed("target")) s.targetName = trim(o.targetName);
  if (cmd.changed("event-type")) s.eventTypes = cleanEventTypes(o.eventTypes);
  if (o.allEvents) s.eventTypes.clear();
  if (cmd.changed("enabled")) s.enabled = o.enabled;
}

// --- targets -------------------------------------------------------------

std::unique_ptr<Command> newEventTargetsListCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("list", "List event delivery targets");
  cmd->args = ArgRule::none();
  auto asJson = std::make_shared<bool>(false);
  cmd->flag("json", *asJson, "print JSON");
  cmd->run = [&opts, asJson](const std::vector<std::string>&, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(Session session, loadTargetsSession(opts));
    TRY_ASSIGN(auto targets, listEventTargets(session.db));
    if (!*asJson) {
      printEventTargets(io.out, targets);
      return {};
    }
    ojson list = ojson::array();
    for (const auto& t : targets) list.push_back(eventTargetToJson(t));
    return writeJson(io.out, list);
  };
  return cmd;
}

std::unique_ptr<Command> newEventTargetsShowCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("show <target>", "Show one event delivery target");
  cmd->args = ArgRule::exactly(1);
  auto asJson = std::make_shared<bool>(false);
  cmd->flag("json", *asJson, "print JSON");
  cmd->run = [&opts, asJson](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(Session session, loadTargetsSession(opts));
    auto target = getEventTarget(session.db, args[0]);
    if (!target) return fail(targetNotFoundText(std::move(target).error(), args[0]));
    if (*asJson) return writeJson(io.out, eventTargetToJson(*target));
    printEventTargets(io.out, {*target});
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newEventTargetsAddCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("add <target>", "Add an event delivery target");
  cmd->args = ArgRule::exactly(1);
  auto o = std::make_shared<EventTargetEditOptions>();
  addEventTargetEditFlags(*cmd, *o);
  const Command* self = cmd.get();
  cmd->run = [&opts, o, self](const std::vector<std::string>& args, CommandIo&) -> Result<void> {
    TRY_ASSIGN(Session session, loadTargetsSession(opts));
    EventTarget target;
    target.name = trim(args[0]);
    target.enabled = o->enabled;
    applyEventTargetEditFlags(*self, target, *o);
    TRY(validateEventTarget(target));
    auto existing = getEventTarget(session.db, target.name);
    if (existing) return fail("event target {} already exists", target.name);
    if (!existing.error().is(ErrEventTargetNotFound)) return fail(std::move(existing).error());
    return insertEventTarget(session.db, target);
  };
  return cmd;
}

std::unique_ptr<Command> newEventTargetsUpdateCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("update <target>", "Update an event delivery target");
  cmd->args = ArgRule::exactly(1);
  auto o = std::make_shared<EventTargetEditOptions>();
  addEventTargetEditFlags(*cmd, *o);
  const Command* self = cmd.get();
  cmd->run = [&opts, o, self](const std::vector<std::string>& args, CommandIo&) -> Result<void> {
    TRY_ASSIGN(Session session, loadTargetsSession(opts));
    auto target = getEventTarget(session.db, args[0]);
    if (!target) return fail(targetNotFoundText(std::move(target).error(), args[0]));
    applyEventTargetEditFlags(*self, *target, *o);
    TRY(validateEventTarget(*target));
    return updateEventTarget(session.db, *target);
  };
  return cmd;
}

std::unique_ptr<Command> newEventTargetsDeleteCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("delete <target>", "Delete an event delivery target and its subscriptions");
  cmd->args = ArgRule::exactly(1);
  auto yes = std::make_shared<bool>(false);
  cmd->flag("yes", *yes, "confirm deletion");
  cmd->run = [&opts, yes](const std::vector<std::string>& args, CommandIo&) -> Result<void> {
    if (!*yes) return fail("refusing to delete without --yes");
    TRY_ASSIGN(Session session, loadTargetsSession(opts));
    auto deleted = deleteEventTarget(session.db, args[0]);
    if (!deleted) return fail(targetNotFoundText(std::move(deleted).error(), args[0]));
    return {};
  };
  return cmd;
}

// --- subscriptions -------------------------------------------------------

std::unique_ptr<Command> newEventSubscriptionsListCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("list", "List event subscriptions");
  cmd->args = ArgRule::none();
  auto asJson = std::make_shared<bool>(false);
  cmd->flag("json", *asJson, "print JSON");
  cmd->run = [&opts, asJson](const std::vector<std::string>&, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(Session session, loadTargetsSession(opts));
    TRY_ASSIGN(auto subs, listEventSubscriptions(session.db));
    if (!*asJson) {
      printEventSubscriptions(io.out, subs);
      return {};
    }
    ojson list = ojson::array();
    for (const auto& s : subs) list.push_back(eventSubscriptionToJson(s));
    return writeJson(io.out, list);
  };
  return cmd;
}

std::unique_ptr<Command> newEventSubscriptionsShowCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("show <subscription>", "Show one event subscription");
  cmd->args = ArgRule::exactly(1);
  auto asJson = std::make_shared<bool>(false);
  cmd->flag("json", *asJson, "print JSON");
  cmd->run = [&opts, asJson](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(Session session, loadTargetsSession(opts));
    auto sub = getEventSubscription(session.db, args[0]);
    if (!sub) return fail(subscriptionNotFoundText(std::move(sub).error(), args[0]));
    if (*asJson) return writeJson(io.out, eventSubscriptionToJson(*sub));
    printEventSubscriptions(io.out, {*sub});
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newEventSubscriptionsAddCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("add <subscription>", "Add an event subscription");
  cmd->args = ArgRule::exactly(1);
  auto o = std::make_shared<EventSubscriptionEditOptions>();
  addEventSubscriptionEditFlags(*cmd, *o);
  const Command* self = cmd.get();
  cmd->run = [&opts, o, self](const std::vector<std::string>& args, CommandIo&) -> Result<void> {
    TRY_ASSIGN(Session session, loadTargetsSession(opts));
    EventSubscription sub;
    sub.name = trim(args[0]);
    sub.enabled = o->enabled;
    applyEventSubscriptionEditFlags(*self, sub, *o);
    TRY(validateEventSubscription(sub));
    auto existing = getEventSubscription(session.db, sub.name);
    if (existing) return fail("event subscription {} already exists", sub.name);
    if (!existing.error().is(ErrEventSubscriptionNotFound)) return fail(std::move(existing).error());
    auto inserted = insertEventSubscription(session.db, sub);
    if (!inserted) return fail(targetNotFoundText(std::move(inserted).error(), sub.targetName));
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newEventSubscriptionsUpdateCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("update <subscription>", "Update an event subscription");
  cmd->args = ArgRule::exactly(1);
  auto o = std::make_shared<EventSubscriptionEditOptions>();
  addEventSubscriptionEditFlags(*cmd, *o);
  const Command* self = cmd.get();
  cmd->run = [&opts, o, self](const std::vector<std::string>& args, CommandIo&) -> Result<void> {
    TRY_ASSIGN(Session session, loadTargetsSession(opts));
    auto sub = getEventSubscription(session.db, args[0]);
    if (!sub) return fail(subscriptionNotFoundText(std::move(sub).error(), args[0]));
    applyEventSubscriptionEditFlags(*self, *sub, *o);
    TRY(validateEventSubscription(*sub));
    auto updated = updateEventSubscription(session.db, *sub);
    if (!updated) return fail(targetNotFoundText(std::move(updated).error(), sub->targetName));
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newEventSubscriptionsDeleteCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("delete <subscription>", "Delete an event subscription");
  cmd->args = ArgRule::exactly(1);
  auto yes = std::make_shared<bool>(false);
  cmd->flag("yes", *yes, "confirm deletion");
  cmd->run = [&opts, yes](const std::vector<std::string>& args, CommandIo&) -> Result<void> {
    if (!*yes) return fail("refusing to delete without --yes");
    TRY_ASSIGN(Session session, loadTargetsSession(opts));
    auto deleted = deleteEventSubscription(session.db, args[0]);
    if (!deleted) return fail(subscriptionNotFoundText(std::move(deleted).error(), args[0]));
    return {};
  };
  return cmd;
}

}  // namespace

std::unique_ptr<Command> newEventTargetsCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("targets", "Manage event delivery targets");
  cmd->example =
      "  acmewright events targets list\n"
      "  acmewright events targets add ops --url https://hooks.example.com/acmewright --producer-id acmewright "
      "--secret-file /etc/acmewright/ops.secret";
  cmd->add(newEventTargetsListCommand(opts));
  cmd->add(newEventTargetsShowCommand(opts));
  cmd->add(newEventTargetsAddCommand(opts));
  cmd->add(newEventTargetsUpdateCommand(opts));
  cmd->add(newEventTargetsDeleteCommand(opts));
  return cmd;
}

std::unique_ptr<Command> newEventSubscriptionsCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("subscriptions", "Manage event subscriptions");
  cmd->example =
      "  acmewright events subscriptions list\n"
      "  acmewright events subscriptions add failures --target ops --event-type acmewright.job_failed";
  cmd->add(newEventSubscriptionsListCommand(opts));
  cmd->add(newEventSubscriptionsShowCommand(opts));
  cmd->add(newEventSubscriptionsAddCommand(opts));
  cmd->add(newEventSubscriptionsUpdateCommand(opts));
  cmd->add(newEventSubscriptionsDeleteCommand(opts));
  return cmd;
}

}  // namespace aw
