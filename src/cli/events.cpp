#include "base/json.hpp"
#include "base/table.hpp"
#include "cli/commands.hpp"
#include "cli/session.hpp"
#include "domain/job_state.hpp"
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
    tw.write(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", ev.runId, ev.eventId, ev.jobName, ev.eventType,
                         ev.status, deliveryStatusText(ev.deliveryStatus), ev.attemptCount, formatZonedTimeSeconds(utcTime(ev.createdAt)),
                         ev.lastError));
  tw.flush();
}

std::unique_ptr<Command> newEventsListCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("list", "List spooled events");
  cmd->example = "  acmewright events list\n  acmewright events list --pending --limit 100\n  acmewright events list --json";
  cmd->args = ArgRule::none();
  auto o = std::make_shared<EventsListOptions>();
  cmd->flag("json", o->json, "print JSON");
  cmd->flag("pending", o->pending, "show only undelivered events");
  cmd->option("limit", o->limit, "maximum events to show");
  cmd->run = [o, &opts](const std::vector<std::string>&, CommandIo& io) -> Result<void> {
    auto session = loadSession(opts.cfgPath);
    if (!session) return failWrap(std::move(session).error(), "config load failed");
    SqliteRepository repo(session->db);
    auto events = repo.list(o->pending ? EventFilter::PendingOnly : EventFilter::All, o->limit);
    if (!events) return failWrap(std::move(events).error(), "events list failed");
    if (!o->json) {
      printEvents(io.out, events->value_or(std::vector<SpoolEvent>{}));
      return {};
    }
    if (!*events) return writeJson(io.out, nullptr);
    ojson list = ojson::array();
    for (const auto& ev : **events) {
      TRY_ASSIGN(ojson v, spoolEventToJson(ev));
      list.push_back(std::move(v));
    }
    return writeJson(io.out, list);
  };
  return cmd;
}

}  // namespace

std::unique_ptr<Command> newEventsCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("events", "Manage local event spool");
  cmd->example = "  acmewright events list --pending";
  cmd->add(newEventsListCommand(opts));
  return cmd;
}

}  // namespace aw
