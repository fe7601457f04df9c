/*
 * Offers the command that renders systemd units for the stored jobs and lists them. A failed
 * render ends the command, while the checks that follow it only warn. Unit names go to standard
 * output; warnings and the line that enables the timers go to standard error.
 */
#include "cli/build_info.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "sys/env.hpp"
#include <fmt/ranges.h>

#include "base/strings.hpp"
#include "systemd/unit_text.hpp"
#include "systemd/units.hpp"

namespace aw {

namespace {

struct GenerateOptions {
  std::string unitsDir;
  // Also the default shown for the option, which is registered with the value held here.
  std::string binary{installedBinaryPath()};
  bool dryRun = false;
};

std::unique_ptr<Command> newSystemdGenerateCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("generate", "Generate per-job systemd service and timer units");
  cmd->example = fmt::format(
      "  acmewright systemd generate --units-dir /etc/systemd/system --binary {}\n"
      "  acmewright systemd generate --dry-run",
      installedBinaryPath());
  cmd->args = ArgRule::none();
  auto o = std::make_shared<GenerateOptions>();
  // Set before the option is registered, so that the environment replaces the built-in directory
  // as the default and the flag can still override both.
  o->unitsDir = getenv("ACMEWRIGHT_SYSTEMD_DIR", "/etc/systemd/system");
  cmd->option("units-dir", o->unitsDir, "output directory for unit files", o->unitsDir);
  cmd->option("binary", o->binary, "acmewright binary path", o->binary);
  cmd->flag("dry-run", o->dryRun, "only print paths without writing files");
  cmd->run = withSession(opts, Needs::Jobs, [&opts, o](Session& s, const Args&, CommandIo& io) -> Result<void> {
    // A dry run takes the same path, so it lists its units and gives the same warnings as a real
    // one.
    auto units = renderSystemdUnits(opts.cfgPath, o->unitsDir, o->binary,
                                    o->dryRun ? UnitWrite::DryRun : UnitWrite::Write, s.cfg, s.jobs);
    if (!units) return failWrap(std::move(units).error(), "render failed");
    if (!isExecutableFile(o->binary))
      io.err << fmt::format("WARN: binary {} is not an executable file; the generated services cannot start it\n",
                            o->binary);
    // The units are written all the same: the setting, not the units, is at fault.
    if (auto lock = privateTmpLockProblem(s.cfg.global)) io.err << "WARN: " << escapeControl(*lock) << "\n";
    for (const auto& u : *units) io.out << fmt::format("{} {}\n", u.name, u.timer);
    // Written units do nothing until their timers are enabled: the one line
    // that does it, on standard error so that scripts keep reading the lines above.
    if (!o->dryRun) {
      std::vector<std::string> timers;
      for (const auto& u : *units) timers.push_back(u.timer);
      // All timers go into one command: for a.timer and b.timer it reads "systemctl enable --now
      // a.timer b.timer".
      io.err << fmt::format("systemctl enable --now {}\n", fmt::join(timers, " "));
    }
    return {};
  });
  return cmd;
}

}  // namespace

std::unique_ptr<Command> newSystemdCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("systemd", "Manage generated systemd units");
  cmd->example =
      "  acmewright systemd generate\n"
      "  acmewright systemd generate --dry-run";
  cmd->add(newSystemdGenerateCommand(opts));
  return cmd;
}

}  // namespace aw
