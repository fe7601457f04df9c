#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "cli/job_lego_checks.hpp"
#include "cli/jobs.hpp"
#include "domain/job_rules.hpp"
#include "lego/lego_dnshelp.hpp"
#include "store/errors.hpp"
#include "store/jobs.hpp"

namespace aw {

namespace {

struct ImportOptions {
  bool replace = false;
  bool overwrite = false;
};

// Checks and normalises every job of the file before anything is written, so
// that a file with one bad job leaves the store as it was.
Result<std::vector<JobConfig>> prepareImport(StateDb& db, const std::string& legoBin,
                                             const std::vector<JobDraft>& drafts, const ImportOptions& o,
                                             JobLegoCheck& lego) {
  std::vector<JobConfig> jobs;
  jobs.reserve(drafts.size());
  for (const auto& draft : drafts) {
    TRY_ASSIGN(JobConfig normalized, normalizeJobForStore(draft));
    TRY(checkProviderForStore(legoBin, normalized.provider, draft.provider));
    TRY(lego.check(normalized));
    JobConfig& job = jobs.emplace_back(std::move(normalized));
    if (!job.enabled) job.enabled = true;
    // The store updates a job by its current name, so overwriting through a
    // former name would reach no job; refuse it rather than fail half-way.
    // Under --replace every alias is gone before the first write.
    if (o.overwrite && !o.replace) {
      auto stored = getJob(db, job.name);
      if (stored && stored->name != job.name)
        return fail("job {} is an alias of job {}; import it under its current name", job.name, stored->name);
      if (!stored && !stored.error().is(ErrJobNotFound)) return fail(std::move(stored).error());
    }
  }
  return jobs;
}

}  // namespace

std::unique_ptr<Command> newJobsImportCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("import <file>", "Import jobs from a JSON file into SQLite");
  cmd->example =
      "  acmewright jobs import /etc/acmewright/config.json\n"
      "  acmewright jobs import jobs.json --overwrite\n"
      "  acmewright jobs import jobs.json --replace";
  cmd->args = ArgRule::exactly(1);
  auto o = std::make_shared<ImportOptions>();
  cmd->flag("replace", o->replace, "delete existing jobs before import");
  cmd->flag("overwrite", o->overwrite, "overwrite existing jobs with imported definitions");
  cmd->run = withSession(opts, [o](Session& session, const Args& args, CommandIo& io) -> Result<void> {
    StateDb& db = session.db;
    TRY_ASSIGN(ImportFile file, loadImportFile(args[0]));
    if (file.jobs.empty()) return fail("import file contains no jobs");
    JobLegoCheck lego(session.cfg, io.err);
    TRY_ASSIGN(auto jobs, prepareImport(db, session.cfg.global.legoBin, file.jobs, *o, lego));

    ImportMode mode = o->replace     ? ImportMode::Replace
                      : o->overwrite ? ImportMode::Overwrite
                                     : ImportMode::KeepExisting;
    TRY_ASSIGN(ImportCounts counts, importJobs(db, jobs, mode));
    io.out << fmt::format("imported {} job(s), skipped {} existing job(s)\n", counts.imported, counts.skipped);
    return {};
  });
  return cmd;
}

}  // namespace aw
