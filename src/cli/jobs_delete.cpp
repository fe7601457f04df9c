#include "base/strings.hpp"
#include "cli/build_info.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "cli/jobs.hpp"
#include "domain/job_rules.hpp"
#include "lego/certificate_files.hpp"
#include "lego/lego.hpp"
#include "store/errors.hpp"
#include "store/job_ref.hpp"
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

// Registers --units-dir on `cmd`, its default taken from ACMEWRIGHT_SYSTEMD_DIR;
// empty leaves the choice to the configuration (`unitsDirFor`).
void addUnitsDirFlag(Command& cmd, std::string& unitsDir) {
  // Assigned before the option is registered, because the same value is passed as the option's
  // default text.
  unitsDir = getenv("ACMEWRIGHT_SYSTEMD_DIR", "");
  cmd.option("units-dir", unitsDir, "systemd unit directory override", unitsDir);
}

// Whether `name` is the name or an alias of the job `id` in the store of `s`.
bool isNameOfJob(Session& s, const std::string& name, int64_t id) {
  auto job = getJob(s.db, name);
  return job && job->id == id;
}

struct DeleteOptions {
  std::string unitsDir;
  bool skipSystemd = false;
  bool purge = false;  // also remove the job's files from lego's directory
};

// `jobs delete --purge`, once the job is deleted: removes its files from
// lego's directory and names each one removed.
Result<void> purgeJobFiles(const AppConfig& cfg, const JobConfig& job, CommandIo& io) {
  const std::string name = trim(job.name);
  auto removed = removeLegoCertificateFiles(cfg.global.legoPath, name);
  if (!removed)
    return failWrap(std::move(removed).error(),
                    "job {} deleted, but not all of its files were removed (acmewright certificates delete {} --yes "
                    "removes the rest)",
                    job.name, name);
  for (const auto& path : *removed) io.out << fmt::format("removed {}\n", escapeControl(path));
  if (removed->empty())
    io.out << fmt::format("job {} had no files in {}\n", job.name,
                          escapeControl(legoCertificatesDir(cfg.global.legoPath)));
  return {};
}

struct RenameOptions {
  std::string unitsDir;
  // The path written into regenerated units unless --binary replaces it.
  std::string binary{installedBinaryPath()};
  bool skipSystemd = false;
};

// `jobs rename`: the store step, then the unit step with the program `binary` says.
Result<void> renameWithUnits(const std::string& cfgPath, const RenameOptions& o, RenameBinary binary, Session& s,
                             const Args& args, CommandIo& io) {
  TRY_ASSIGN(JobConfig oldJob, resolveJobRefForCommand(s.db, args[0], JobRefTexts::Removal));
  std::string newName = trim(args[1]);
  if (!fullMatch(newName, jobPatterns().name)) return fail("invalid job name {} (use [A-Za-z0-9._-])", quote(newName));
  TRY_ASSIGN(JobConfig newJob, renameJob(s.db, oldJob.id, newName));
  // The same rename again, after one that stopped between its store step
  // and its unit step: the name typed is a former name of the job now.
  std::string shownOld = oldJob.name;
  if (std::string typed = trim(args[0]);
      newJob.name == oldJob.name && typed != oldJob.name && isNameOfJob(s, typed, oldJob.id))
    shownOld = typed;
  if (!o.skipSystemd) {
    const std::string unitsDir = unitsDirFor(o.unitsDir, s.cfg);
    // Units that still run a former name of the job are its old units too.
    std::vector<std::string> formerNames;
    for (auto& ref : jobRefsOfUnits(unitsDir))
      if (ref != oldJob.name && ref != newJob.name && isNameOfJob(s, ref, oldJob.id))
        formerNames.push_back(std::move(ref));
    auto r = syncRenamedSystemdUnits(cfgPath, unitsDir, o.binary, s.cfg, s.jobs, oldJob, newJob, binary, formerNames);
    if (!r) io.err << fmt::format("WARN: systemd unit sync failed after rename: {}\n", r.error().text());
  }
  io.out << fmt::format("renamed job {} to {}\n", shownOld, newJob.name);
  return {};
}

}  // namespace

std::unique_ptr<Command> newJobsDeleteCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("delete <job-or-id>", "Delete a configured certificate job");
  cmd->example =
      "  acmewright jobs delete web --yes\n"
      "  acmewright jobs delete web --yes --skip-systemd\n"
      "  acmewright jobs delete web --yes --purge";
  cmd->args = ArgRule::exactly(1);
  auto o = std::make_shared<DeleteOptions>();
  // --yes is the first of the flags.
  cmd->run = refuseWithoutYes(*cmd, withSession(opts, [o](Session& s, const Args& args, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(JobConfig job, resolveJobRefForCommand(s.db, args[0], JobRefTexts::Removal));
    if (!o->skipSystemd) {
      if (auto r = removeSystemdUnitsForJob(unitsDirFor(o->unitsDir, s.cfg), job); !r)
        return failWrap(std::move(r).error(), "remove systemd units for job {}", job.name);
    }
    TRY(notFoundAs(deleteJob(s.db, job.name), ErrJobNotFound, jobNotFoundText(args[0], JobRefTexts::Removal)));
    if (o->purge) TRY(purgeJobFiles(s.cfg, job, io));
    return {};
  }));
  addUnitsDirFlag(*cmd, o->unitsDir);
  cmd->flag("skip-systemd", o->skipSystemd, "do not remove generated systemd units");
  cmd->flag("purge", o->purge, "also remove the job's certificate, key and other files from lego_path");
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
  addUnitsDirFlag(*cmd, o->unitsDir);
  cmd->option("binary", o->binary, "acmewright binary path for regenerated units", o->binary);
  cmd->flag("skip-systemd", o->skipSystemd, "do not remove or regenerate systemd units");
  const Command* self = cmd.get();
  cmd->run = withSession(opts, Needs::Jobs, [&opts, o, self](Session& s, const Args& args, CommandIo& io) {
    // Without --binary each unit keeps the program it starts.
    return renameWithUnits(opts.cfgPath, *o, self->changed("binary") ? RenameBinary::Given : RenameBinary::KeepEach, s,
                           args, io);
  });
  return cmd;
}

}  // namespace aw
