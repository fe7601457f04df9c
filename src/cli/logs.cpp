#include "base/strings.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "run/run_log.hpp"
#include "systemd/journal.hpp"

namespace aw {

namespace {

// The flag values of the log viewer.
struct LogViewOptions {
  int64_t lines = 200;  // lines to show; 0 or less means 200
  std::string path;     // log file override
  std::string source;   // "file" (or empty) or "journal"
  std::string job;      // the job whose lines (file) or service (journal) to show
  std::string since;    // journal: start time filter
  std::string until;    // journal: end time filter
};

// The end of the run log chosen by `o`: the log file (`o.path` or the
// configured one) or the journal of the generated services.
Result<std::string> readLogs(const AppConfig& cfg, const LogViewOptions& o) {
  std::string source = trim(o.source);
  if (source.empty() || source == "file") {
    std::string path = trim(o.path);
    const std::string file = path.empty() ? cfg.global.logFile : path;
    const std::string job = trim(o.job);
    return job.empty() ? readLogTail(file, o.lines) : readJobLogTail(file, o.lines, job);
  }
  if (source == "journal") {
    TRY_ASSIGN(auto units, journalUnits(cfg.global.systemdDir, o.job));
    return readJournalLogs(o.lines, units, o.since, o.until);
  }
  return fail("unknown log source {}", quote(source));
}

}  // namespace

std::unique_ptr<Command> newLogsCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("logs", "Show recent acmewright log output");
  cmd->example =
      "  acmewright logs\n"
      "  acmewright logs --lines 400\n"
      "  acmewright logs --job web\n"
      "  acmewright logs --path /var/log/acmewright.log\n"
      "  acmewright logs --source journal --job web --since 2026-01-01T00:00:00Z";
  cmd->args = ArgRule::none();
  auto o = std::make_shared<LogViewOptions>();
  o->source = "file";
  cmd->option("lines", o->lines, "number of recent log lines to print");
  cmd->option("path", o->path, "log file path override");
  cmd->option("source", o->source, "log source: file or journal", o->source);
  cmd->option("job", o->job, "show only this job's lines (file) or its service's journal");
  cmd->option("since", o->since, "journal start time filter");
  cmd->option("until", o->until, "journal end time filter");
  cmd->run = withConfig(opts, [o](AppConfig& cfg, const Args&, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(std::string text, readLogs(cfg, *o));
    io.out << text;
    if (!text.empty() && text.back() != '\n') io.out << '\n';
    return {};
  });
  return cmd;
}

}  // namespace aw
