#include "base/strings.hpp"
#include "cli/build_info.hpp"
#include "cli/commands.hpp"
#include "cli/job_ref.hpp"
#include "cli/jobs.hpp"
#include "cli/session.hpp"
#include "domain/job_rules.hpp"
#include "store/errors.hpp"
#include "store/jobs.hpp"
#include "sys/env.hpp"
#include "systemd/units.hpp"

namespace aw {

namespace {

// The unit directory of `jobs delete` and `jobs rename`: the flag (or its
// variable), else the configuration's `systemd_dir`.
std::string unitsDirFor(const std::string& flag, const AppConfig& cfg) {
  return flag.empty() ? cfg.global.systemdDir : flag;
}

// `ref` for an error line: control characters shown as \xNN, so that the
// message stays one line whatever was typed.
std::string shownRef(std::string_view ref) {
  std::string out;
  for (char c : ref) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) out += fmt::format("\\x{:02x}", u);
    else out += c;
  }
  return out;
}

Result<JobConfig> findJob(StateDb& db, const std::string& ref) {
  auto job = resolveJobRef(db, ref);
  if (!job && job.error().is(ErrJobNotFound)) return fail("job {} not found", shownRef(ref));
  return job;
}

struct DeleteOptions {
  bool yes = false;
  std::string unitsDir;
  bool skipSystemd = false;
};

struct RenameOptions {
  std::string unitsDir;
  std::string binary{installedBinaryPath()};
  bool skipSystemd = false;
};

}  // namespace

std::unique_ptr<Command> newJobsDeleteCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("delete <job-or-id>", "Delete a configured certificate job");
  cmd->example =
      "  acmewright jobs delete web --yes\n"
      "  acmewright jobs delete web --yes --skip-systemd";
  cmd->args = ArgRule::exactly(1);
  auto o = std::make_shared<DeleteOptions>();
  o->unitsDir = getenv("ACMEWRIGHT_SYSTEMD_DIR", "");
  cmd->flag("yes", o->yes, "confirm deletion");
  cmd->option("units-dir", o->unitsDir, "systemd unit directory override", o->unitsDir);
  cmd->flag("skip-systemd", o->skipSystemd, "do not remove generated systemd units");
  cmd->run = [&opts, o](const std::vector<std::string>& args, CommandIo&) -> Result<void> {
    if (!o->yes) return fail("refusing to delete without --yes");
    auto session = loadSession(opts.cfgPath);
    if (!session) return failWrap(std::move(session).error(), "config load failed");
    TRY_ASSIGN(JobConfig job, findJob(session->db, args[0]));
    if (!o->skipSystemd) {
      if (auto r = removeSystemdUnitsForJob(unitsDirFor(o->unitsDir, session->cfg), job); !r)
        return failWrap(std::move(r).error(), "remove systemd units for job {}", job.name);
    }
    auto r = deleteJob(session->db, job.name);
    if (!r && r.error().is(ErrJobNotFound)) return fail("job {} not found", shownRef(args[0]));
    return r;
  };
  return cmd;
}

std::unique_ptr<Command> newJobsRenameCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("rename <job-or-id> <new-name>",
                                       "Rename a configured certificate job while preserving history");
  cmd->example =
      "  acmewright jobs rename web web-main\n"
      "  acmewright jobs rename 3 web-main --skip-systemd";
  cmd->args = ArgRule::exactly(2);
  auto o = std::make_shared<RenameOptions>();
  o->unitsDir = getenv("ACMEWRIGHT_SYSTEMD_DIR", "");
  cmd->option("units-dir", o->unitsDir, "systemd unit directory override", o->unitsDir);
  cmd->option("binary", o->binary, "acmewright binary path for regenerated units", o->binary);
  cmd->flag("skip-systemd", o->skipSystemd, "do not remove or regenerate systemd units");
  cmd->run = [&opts, o](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    auto session = loadConfigWithJobs(opts.cfgPath);
    if (!session) return failWrap(std::move(session).error(), "config load failed");
    TRY_ASSIGN(JobConfig oldJob, findJob(session->db, args[0]));
    std::string newName = trim(args[1]);
    if (!fullMatch(newName, jobPatterns().name)) return fail("invalid job name {} (use [A-Za-z0-9._-])", quote(newName));
    TRY_ASSIGN(JobConfig newJob, renameJob(session->db, oldJob.id, newName));
    if (!o->skipSystemd) {
      auto r = syncRenamedSystemdUnits(opts.cfgPath, unitsDirFor(o->unitsDir, session->cfg), o->binary, session->cfg,
                                       oldJob, newJob);
      if (!r) io.err << fmt::format("WARN: systemd unit sync failed after rename: {}\n", r.error().text());
    }
    io.out << fmt::format("renamed job {} to {}\n", oldJob.name, newJob.name);
    return {};
  };
  return cmd;
}

}  // namespace aw
