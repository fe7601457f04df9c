/*
 * Provides the events command group: listing, showing, delivering, retrying and deleting events in
 * the local spool, with the target and subscription groups as further members. Each builder
 * creates a command whose handler runs within a session and works on its state database. Commands
 * that take one event first resolve the typed reference, an event id or a run id, and then act on
 * the event found. Option values live in shared pointers that the handlers copy, since parsing and
 * running happen after the builder has returned.
 */
#include <algorithm>
#include <chrono>

#include "base/json.hpp"
#include "base/table.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "cli/retention.hpp"
#include "domain/job_state.hpp"
#include "events/delivery.hpp"
#include "events/delivery_waits.hpp"
#include "events/routing.hpp"
#include "store/errors.hpp"
#include "store/event_spool.hpp"

namespace aw {

namespace {

struct EventsListOptions {
  bool json = false;
  bool pending = false;
  int64_t limit = 50;
};

// Writes `events` as the spool table.
void printEvents(std::ostream& out, const std::vector<SpoolEvent>& events) {
  TableWriter tw(out);
  tw.write("RUN_ID\tEVENT_ID\tJOB\tTYPE\tSTATUS\tDELIVERY\tATTEMPTS\tCREATED\tERROR\n");
  for (const auto& ev : events)
    tw.row({std::to_string(ev.runId), ev.eventId, ev.jobName, ev.eventType, ev.status,
            deliveryStatusText(ev.deliveryStatus), std::to_string(ev.attemptCount),
            formatZonedTimeSeconds(ZonedTime{ev.createdAt, ev.createdAtOffsetMinutes}), ev.lastError});
  tw.flush();
}

// A missing event becomes "event <ref> not found" with the reference as typed; other failures pass unchanged.
Error eventNotFoundText(Error e, const std::string& ref) {
  return notFoundAs(std::move(e), ErrEventNotFound, fmt::format("event {} not found", ref));
}

void printCounts(std::ostream& out, const DeliveryCounts& counts) {
  out << fmt::format("delivered {} event(s), failed {} event(s)\n", counts.delivered, counts.failed);
}

// What a flush or a retry prints: the counts, a line when another process was
// delivering, nothing when no target is set up.
void printDeliveryReport(std::ostream& out, const DeliveryReport& report) {
  // Counts are printed only for Done. The other two outcomes are not failures, so the caller still
  // ends with success.
  switch (report.run) {
    case DeliveryRun::NothingConfigured: return;
    case DeliveryRun::AnotherRunning: out << "another events flush is running; exit\n"; return;
    case DeliveryRun::Done: printCounts(out, report.counts); return;
  }
}

// After a flush's counts: how many events wait for a next attempt after
// failed ones, and when the first is due, so that "delivered 0" is not
// read as "nothing to do".
Result<void> printDeliveryWaits(std::ostream& out, StateDb& db) {
  // The clock's own precision differs between platforms; the cast gives the nanosecond time point
  // that is passed on.
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  TRY_ASSIGN(DeliveryWaits waits, waitingDeliveries(db, now));
  if (waits.events == 0) return {};
  // The due time is cut to whole seconds, so the event may in fact be due up to a second after the
  // time shown.
  out << fmt::format("{} event(s) wait for a next attempt; the first is due at {}\n", waits.events,
                     formatTime(std::chrono::floor<std::chrono::seconds>(waits.firstDue)));
  return {};
}

std::unique_ptr<Command> newEventsListCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("list", "List spooled events");
  cmd->example =
      "  acmewright events list\n  acmewright events list --pending --limit 100\n  acmewright events list --json";
  cmd->args = ArgRule::none();
  auto o = std::make_shared<EventsListOptions>();
  cmd->flag("json", o->json, "print JSON");
  cmd->flag("pending", o->pending, "show only undelivered events");
  cmd->option("limit", o->limit, "maximum events to show");
  cmd->run = withSession(opts, [o](Session& session, const Args&, CommandIo& io) -> Result<void> {
    auto events = listEvents(session.db, o->pending ? EventFilter::PendingOnly : EventFilter::All, o->limit);
    // There are two layers to tell apart: the outer one is a failed query, the inner one a query
    // that gave no list.
    if (!events) return failWrap(std::move(events).error(), "events list failed");
    if (!o->json) {
      printEvents(io.out, events->value_or(std::vector<SpoolEvent>{}));
      return {};
    }
    // No list is written as null, a list without events as []. The table shows just its header for
    // both.
    if (!*events) return writeJson(io.out, nullptr);
    ojson list = ojson::array();
    for (const auto& ev : **events) {
      // An event that cannot be converted ends the command here, before any output, so no partial
      // array is written.
      TRY_ASSIGN(ojson v, spoolEventToJson(ev));
      list.push_back(std::move(v));
    }
    return writeJson(io.out, list);
  });
  return cmd;
}

std::unique_ptr<Command> newEventsShowCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("show <event-id-or-run-id>", "Show one spooled event");
  cmd->example = "  acmewright events show acmewright-web-42";
  cmd->args = ArgRule::exactly(1);
  cmd->run = withSession(opts, [](Session& session, const Args& args, CommandIo& io) -> Result<void> {
    auto ev = resolveEventRef(session.db, args[0]);
    // Only a missing event gets the text with the reference as typed; the last argument gives the
    // context for the failure.
    if (!ev)
      return fail(notFoundAs(std::move(ev).error(), ErrEventNotFound, fmt::format("event {} not found", args[0]),
                             "events show failed"));
    TRY_ASSIGN(ojson v, spoolEventToJson(*ev));
    return writeJson(io.out, v);
  });
  return cmd;
}

std::unique_ptr<Command> newEventsFlushCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("flush", "Deliver pending spooled events");
  cmd->example =
      "  acmewright events flush\n  acmewright events flush --limit 100\n  acmewright events flush --seconds 60";
  cmd->args = ArgRule::none();
  auto limit = std::make_shared<int64_t>(0);
  cmd->option("limit", *limit,
              "maximum pending events to deliver to each target (default: as many as --seconds allows)");
  auto seconds = std::make_shared<int64_t>(kFlushSeconds.count());
  cmd->option("seconds", *seconds, "start no delivery after this many seconds");
  // A plain pointer is enough: the handler belongs to this command, and the command stays at its
  // address when the unique_ptr is moved out. A shared owner inside the handler would keep the
  // command alive through itself.
  const Command* self = cmd.get();
  cmd->run = withSession(opts, [limit, seconds, self](Session& session, const Args&, CommandIo& io) -> Result<void> {
    // Checked before any delivery starts, so a wrong value changes nothing in the spool.
    if (*seconds < 1) return fail("invalid --seconds {}: must be positive", *seconds);
    // Without --limit the budget keeps its own default limit, which is why the code asks whether
    // the option was given instead of testing for 0.
    DeliveryBudget budget;
    // --limit as before: given, it caps each target's events; 0 or less is the old default of 50.
    if (self->changed("limit")) budget.limit = *limit > 0 ? *limit : 50;
    // Larger values are cut to kMaxSettingSeconds rather than refused.
    budget.time = std::chrono::seconds(std::min(*seconds, kMaxSettingSeconds));
    budget.concurrency = session.cfg.global.deliveryConcurrency.value_or(kDefaultDeliveryConcurrency);
    TRY_ASSIGN(DeliveryReport report, flushEvents(session.db, budget, io.err, session.cfg.global.sendmailPath));
    printDeliveryReport(io.out, report);
    // Waiting events are reported only after a flush of our own; if another process is delivering,
    // the numbers could change at once.
    if (report.run == DeliveryRun::Done) TRY(printDeliveryWaits(io.out, session.db));
    // Runs for each outcome of the report, even when nothing was delivered. It is skipped if one
    // of the steps above fails, as those return early.
    pruneForService(session, ServiceRows::Events, io.err);
    return {};
  });
  return cmd;
}

std::unique_ptr<Command> newEventsRetryCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("retry <event-id-or-run-id>", "Retry delivery for one spooled event");
  cmd->example = "  acmewright events retry acmewright-web-42";
  cmd->args = ArgRule::exactly(1);
  cmd->run = withSession(opts, [](Session& session, const Args& args, CommandIo& io) -> Result<void> {
    auto ev = resolveEventRef(session.db, args[0]);
    if (!ev) return fail(eventNotFoundText(std::move(ev).error(), args[0]));
    // The event can vanish between the lookup and the retry, so a missing event is given the same
    // text at both places.
    auto report = retryEventDelivery(session.db, *ev, io.err, session.cfg.global.sendmailPath);
    if (!report) return fail(eventNotFoundText(std::move(report).error(), args[0]));
    printDeliveryReport(io.out, *report);
    return {};
  });
  return cmd;
}

std::unique_ptr<Command> newEventsDeleteCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("delete <event-id-or-run-id>", "Delete one local spooled event");
  cmd->example = "  acmewright events delete acmewright-web-42 --yes";
  cmd->args = ArgRule::exactly(1);
  cmd->run =
      refuseWithoutYes(*cmd, withSession(opts, [](Session& session, const Args& args, CommandIo&) -> Result<void> {
        auto ev = resolveEventRef(session.db, args[0]);
        if (!ev) return fail(eventNotFoundText(std::move(ev).error(), args[0]));
        // Deletes by the id of the event found, not by the argument, which may have been a run id.
        auto deleted = deleteEvent(session.db, ev->eventId);
        if (!deleted) return fail(eventNotFoundText(std::move(deleted).error(), args[0]));
        return {};
      }));
  return cmd;
}

std::unique_ptr<Command> newEventsPurgeCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("purge", "Delete local spooled events without delivering them");
  cmd->example =
      "  acmewright events purge --delivered --yes\n  acmewright events purge --yes\n"
      "  acmewright events purge --older-than 90 --yes";
  cmd->args = ArgRule::none();
  auto delivered = std::make_shared<bool>(false);
  cmd->flag("delivered", *delivered, "delete only delivered events");
  auto olderThan = std::make_shared<int64_t>(0);
  cmd->option("older-than", *olderThan, "delete only events delivered more than this many days ago");
  const Command* self = cmd.get();
  cmd->run = refuseWithoutYes(
      *cmd,
      withSession(
          opts,
          [delivered, olderThan, self](Session& session, const Args&, CommandIo& io) -> Result<void> {
            int64_t removed = 0;
            // Once --older-than is given it decides alone, even with the value 0, which is also
            // its default; hence the test for "given" and not for the value.
            if (self->changed("older-than")) {
              // The retention rule by hand: delivered events only, however --delivered is set.
              if (*olderThan < 0) return fail("invalid --older-than {}: must be non-negative", *olderThan);
              auto now = std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now());
              // The cutoff is now minus the days: 90 reaches back 90 days, and 0 puts the cutoff
              // at the present moment. Day counts above kMaxRenewDays are cut to it before the
              // subtraction.
              TRY_ASSIGN(PruneCount pruned,
                         pruneDeliveredEvents(session.db, now - std::chrono::days(std::min(*olderThan, kMaxRenewDays)),
                                              kWholePruneBudget));
              removed = pruned.removed;
            } else {
              // Without --delivered this removes pending events as well, and those are then not
              // delivered to anyone.
              TRY_ASSIGN(removed, purgeEvents(session.db, *delivered ? PurgeScope::DeliveredOnly : PurgeScope::All));
            }
            // Both branches have set the count by now; a failure in either has returned before
            // this line.
            io.out << fmt::format("deleted {} event(s)\n", removed);
            return {};
          }),
      "purge");
  return cmd;
}

}  // namespace

// Builds the group from a table of names and builder functions. The members' order is kept in the
// table, and a new subcommand needs an entry there to be reachable. The value of "only" is handed
// to addGroupMembers unchanged.
std::unique_ptr<Command> newEventsCommand(AppOptions& opts, std::string_view only) {
  auto cmd = std::make_unique<Command>("events", "Manage local event spool");
  cmd->example =
      "  acmewright events list --pending\n"
      "  acmewright events show acmewright-web-42\n"
      "  acmewright events flush\n"
      "  acmewright events retry acmewright-web-42";
  static constexpr GroupMember kMembers[] = {
      {"list", newEventsListCommand},      {"show", newEventsShowCommand},
      {"flush", newEventsFlushCommand},    {"retry", newEventsRetryCommand},
      {"delete", newEventsDeleteCommand},  {"purge", newEventsPurgeCommand},
      {"targets", newEventTargetsCommand}, {"subscriptions", newEventSubscriptionsCommand},
  };
  addGroupMembers(*cmd, opts, only, kMembers);
  return cmd;
}

}  // namespace aw
