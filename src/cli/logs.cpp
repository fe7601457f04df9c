/*
 * Builds the `logs` command, which fetches the whole text through `readLogs` with the loaded
 * configuration and the flag values, then prints it in one piece.
 */
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "run/log_view.hpp"

namespace aw {

std::unique_ptr<Command> newLogsCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("logs", "Show recent acmewright log output");
  cmd->example =
      "  acmewright logs\n"
      "  acmewright logs --lines 400\n"
      "  acmewright logs --path /var/log/acmewright.log\n"
      "  acmewright logs --source journal --job web --since 2026-01-01T00:00:00Z";
  cmd->args = ArgRule::none();
  auto o = std::make_shared<LogViewOptions>();
  // Set before the flags are registered, since `--source` shows this value as its default.
  o->source = "file";
  cmd->option("lines", o->lines, "number of recent log lines to print");
  cmd->option("path", o->path, "log file path override");
  cmd->option("source", o->source, "log source: file or journal", o->source);
  cmd->option("job", o->job, "job name filter for journal source");
  cmd->option("since", o->since, "journal start time filter");
  cmd->option("until", o->until, "journal end time filter");
  cmd->run = withConfig(opts, [o](AppConfig& cfg, const Args&, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(std::string text, readLogs(cfg, *o));
    io.out << text;
    // Ends the output with a line break when the text lacks one; an empty log prints nothing at
    // all, not a blank line.
    if (!text.empty() && text.back() != '\n') io.out << '\n';
    return {};
  });
  return cmd;
}

}  // namespace aw
