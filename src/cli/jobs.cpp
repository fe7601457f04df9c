/*
 * Builds the `jobs` command group and its list, show, add and update members. Each builder fills
 * in a Command whose `run` closure is called later with an open session, so flag values are read
 * at that point and not while the tree is built. Add and update share one path: the flags are laid
 * over a JobDraft, which is normalised into a JobConfig, checked for provider and lego, and only
 * then written to the store. Add starts from an empty draft, update from the stored job.
 */
#include "cli/jobs.hpp"

#include "base/json.hpp"
#include "base/strings.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "cli/job_edit.hpp"
#include "cli/job_record.hpp"
#include "cli/job_lego_checks.hpp"
#include "cli/job_views.hpp"
#include "domain/job_rules.hpp"
#include "lego/lego_dnshelp.hpp"
#include "store/errors.hpp"
#include "store/job_ref.hpp"
#include "store/jobs.hpp"
#include "store/runs.hpp"

namespace aw {

std::unique_ptr<Command> newJobsCommand(AppOptions& opts, std::string_view only) {
  auto cmd = std::make_unique<Command>("jobs", "Manage configured certificate jobs");
  cmd->example =
      "  acmewright jobs list\n"
      "  acmewright jobs show web\n"
      "  acmewright jobs add web --provider http --domain example.com --http-webroot /var/www/html "
      "--email admin@example.com --schedule 03:15\n"
      "  acmewright jobs import /etc/acmewright/config.json --overwrite";
  // Each name is also the first word of the use line its builder sets, as with "show" and `show
  // <job-or-id>`, so the two have to change together.
  static constexpr GroupMember kMembers[] = {
      {"list", newJobsListCommand},     {"show", newJobsShowCommand},     {"add", newJobsAddCommand},
      {"update", newJobsUpdateCommand}, {"rename", newJobsRenameCommand}, {"delete", newJobsDeleteCommand},
      {"import", newJobsImportCommand},
  };
  addGroupMembers(*cmd, opts, only, kMembers);
  return cmd;
}

std::unique_ptr<Command> newJobsListCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("list", "List configured jobs and latest local result");
  cmd->example =
      "  acmewright jobs list\n"
      "  acmewright jobs list --json";
  cmd->args = ArgRule::none();
  auto asJson = addJsonFlag(*cmd);
  // `asJson` is captured as a handle and dereferenced inside the closure, because the flag has no
  // parsed value yet when the builder returns.
  cmd->run = withSession(opts, Needs::JobStore, [asJson](Session& s, const Args&, CommandIo& io) -> Result<void> {
    if (auto r = printStoredJobs(io.out, s.db, *asJson); !r) return failWrap(std::move(r).error(), "list failed");
    return {};
  });
  return cmd;
}

std::unique_ptr<Command> newJobsShowCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("show <job-or-id>", "Show one configured job");
  cmd->example =
      "  acmewright jobs show web\n"
      "  acmewright jobs show 3 --json";
  cmd->args = ArgRule::exactly(1);
  auto asJson = addJsonFlag(*cmd);
  // The store is opened up front, so that a database that cannot be opened
  // reads as for every command that loads the jobs.
  cmd->run = withSession(opts, Needs::JobStore, [asJson](Session& s, const Args& args, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(auto job, resolveJobRefForCommand(s.db, args[0], JobRefTexts::Edit));
    // The JSON is the stored job itself; the text shows every field and the latest run.
    if (*asJson) return writeJson(io.out, jobToJson(job));
    // Looked up by the stored name, since the argument may be an ID such as 3. The JSON branch has
    // returned by now, so a failure to read the state affects the text form only.
    auto last = readJobState(s.db, job.name);
    if (!last) return failWrap(std::move(last).error(), "job {} state", job.name);
    printJobRecord(io.out, job, *last);
    return {};
  });
  return cmd;
}

std::unique_ptr<Command> newJobsAddCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("add <job>", "Add a configured certificate job");
  cmd->namesNew = true;
  cmd->example =
      "  acmewright jobs add web --provider http --domain example.com --http-webroot /var/www/html "
      "--email admin@example.com --schedule 03:15\n"
      "  acmewright jobs add dns --provider godaddy --domain example.com --domain '*.example.com' "
      "--email admin@example.com --schedule 02:30";
  cmd->args = ArgRule::exactly(1);
  // Shared with the closure because the flags write into this object after the builder has
  // returned.
  auto edit = std::make_shared<JobEditOptions>();
  addJobEditFlags(*cmd, *edit, true);
  // A raw pointer is enough: the closure is held by this same Command, whose address stays the
  // same when the unique_ptr is handed to the caller.
  const Command* self = cmd.get();
  cmd->run = withSession(opts, [edit, self](Session& s, const Args& args, CommandIo& io) -> Result<void> {
    std::string name = trim(args[0]);
    // The lookup matches aliases as well as current names, so a former name of another job counts
    // as taken.
    auto existing = getJob(s.db, name);
    if (existing) return fail("job {} already exists", escapeControl(name));
    // Only "not found" means that the name is free. Another store failure ends the command here
    // instead of passing for a free name.
    if (!existing.error().is(ErrJobNotFound)) return fail(std::move(existing).error());

    JobDraft draft;
    draft.name = name;
    draft.enabled = edit->enabled;
    applyJobEditFlags(*self, draft, *edit);
    // An absent domain list and an empty one are refused alike. This and the provider test come
    // before normalisation, so that the message names the flag to give.
    if (!draft.domains || draft.domains->empty()) return fail("at least one --domain is required");
    if (trim(draft.provider).empty()) return fail("--provider is required");
    TRY_ASSIGN(JobConfig job, normalizeJobForStore(draft));
    TRY(checkProviderForStore(s.cfg.global.legoBin, job.provider, draft.provider));
    // Has to come before the insert, so that a job refused here leaves no row behind.
    TRY(JobLegoCheck(s.cfg, io.err).check(job));
    TRY(insertJob(s.db, job));
    // The line names the job as stored, with the ID the store gave it.
    TRY_ASSIGN(JobConfig stored, getJob(s.db, job.name));
    io.out << jobAddedLine(stored) << "\n";
    return {};
  });
  return cmd;
}

std::unique_ptr<Command> newJobsUpdateCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("update <job-or-id>", "Update a configured certificate job");
  cmd->example =
      "  acmewright jobs update web --schedule 04:20\n"
      "  acmewright jobs update dns --dns-resolver 1.1.1.1:53 --dns-resolver 8.8.8.8:53\n"
      "  acmewright jobs update web --enabled=false";
  cmd->args = ArgRule::exactly(1);
  auto edit = std::make_shared<JobEditOptions>();
  addJobEditFlags(*cmd, *edit, false);
  const Command* self = cmd.get();
  cmd->run = withSession(opts, [edit, self](Session& s, const Args& args, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(JobConfig stored, resolveJobRefForCommand(s.db, args[0], JobRefTexts::Edit));
    // Starting from the stored job lets every field that no flag touches keep its value:
    // `--schedule 04:20` alone leaves the domains as they were.
    JobDraft draft = draftOf(stored);
    applyJobEditFlags(*self, draft, *edit);
    TRY_ASSIGN(JobConfig job, normalizeJobForStore(draft));
    // Skipped unless --provider was given, so a change to another field does not depend on this
    // check.
    if (self->changed("provider")) TRY(checkProviderForStore(s.cfg.global.legoBin, job.provider, draft.provider));
    // The update addresses the row by the name it is stored under; renaming is not an update.
    job.name = stored.name;
    TRY(JobLegoCheck(s.cfg, io.err).check(job));
    TRY(updateJob(s.db, job));
    // The update went by name; the ID is filled in afterwards for the line printed below.
    job.id = stored.id;
    io.out << jobUpdatedLine(stored, job) << "\n";
    // Compares the extra arguments before and after the update, with an absent list counting as
    // empty. It runs once the row is written, so it cannot hold the update back.
    warnDroppedServer(io.err, job.name, stored.extraArgs.value_or(std::vector<std::string>{}),
                      job.extraArgs.value_or(std::vector<std::string>{}),
                      jobAcmeDirectory(job, s.cfg.global.acmeServer));
    return {};
  });
  return cmd;
}

}  // namespace aw
