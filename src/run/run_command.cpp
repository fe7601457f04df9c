#include "run/run_command.hpp"

#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/context.hpp"
#include "base/strings.hpp"
#include "config/config.hpp"
#include "events/run_event.hpp"
#include "run/credentials.hpp"
#include "run/interrupted_runs.hpp"
#include "run/run_job.hpp"
#include "run/run_lock.hpp"
#include "run/run_log.hpp"
#include "run/runner.hpp"
#include "store/job_ref.hpp"
#include "store/runs.hpp"
#include "store/state_db.hpp"
#include "sys/env_file.hpp"
#include "sys/signals.hpp"

namespace aw {

namespace {

// The jobs a run would have run: the named `job`, or every enabled one of `jobs`.
std::vector<const JobConfig*> jobsToRun(const std::vector<JobConfig>& jobs, const std::optional<JobConfig>& job) {
  std::vector<const JobConfig*> out;
  if (job) {
    out.push_back(&*job);
  } else {
    for (const auto& stored : jobs)
      if (stored.isEnabled()) out.push_back(&stored);
  }
  return out;
}

// The warning that the jobs `notRun` of a run with `action` were not run
// because the run lock stayed held for `waitSeconds`; nullopt when there was
// no job to run.
std::optional<std::string> notRunWarning(const std::vector<const JobConfig*>& notRun, LegoAction action,
                                         int64_t waitSeconds) {
  std::vector<std::string> names;
  for (const JobConfig* j : notRun) names.push_back(quote(j->name));
  if (names.empty()) return std::nullopt;
  std::string_view done = action == LegoAction::Renew ? "renewed" : action == LegoAction::Revoke ? "revoked" : "issued";
  return fmt::format("WARN: {} {} {} not {}: another acmewright instance held the run lock for {} s",
                     names.size() == 1 ? "job" : "jobs", fmt::join(names, ", "), names.size() == 1 ? "was" : "were",
                     done, waitSeconds);
}

// Records each of the jobs `notRun` of a run with `action`, kept out because
// the run lock stayed held for `waitSeconds`, as a failed run with its event,
// so that `status` and the event targets see it; a failure to record is
// logged and the next job is recorded all the same.
void recordNotRun(Runner& r, const std::vector<const JobConfig*>& notRun, LegoAction action, int64_t waitSeconds) {
  for (const JobConfig* j : notRun) {
    JobState run;
    run.jobId = j->id;
    run.jobName = j->name;
    run.action = action;
    run.provider = j->provider;
    run.domains = j->domains;
    run.startedAt = utcTime(r.now());
    run.finishedAt = run.startedAt;
    run.success = false;
    run.outcome = RunOutcomeKind::Failed;
    run.error = fmt::format("not run: another run held the run lock for {} s", waitSeconds);
    auto id = writeJobState(r.db(), run);
    if (id) {
      run.runId = *id;
      if (auto e = enqueueRunEvent(r.db(), run); !e) id = fail(std::move(e).error());
    }
    if (!id)
      r.log(fmt::format("job={} non_fatal_error op=record_not_run error={}", quote(j->name),
                        escapeControl(id.error().text())));
  }
}

}  // namespace

Result<void> executeRunCommand(const RunRequest& request, RunInputs inputs, RunStreams io) {
  // From here on SIGTERM and SIGINT end the run in order: the run's context
  // ends, the child's group is ended, the run is recorded as interrupted and
  // the lock released.
  Context cancel;
  TRY_ASSIGN(InterruptWatch watch, InterruptWatch::install(cancel));

  const GlobalConfig& global = inputs.cfg.global;

  // Provider credentials from the file stay out of the process environment:
  // like stored secrets, they reach only the lego of a provider that needs them.
  // The variables of the lego DNS providers in use are lego's own, which its help names.
  LegoProviderVariables legoVars;
  auto legoVarsAsked = askLegoProviderVariables(global.legoBin, inputs.jobs, legoVars);
  std::set<std::string> withheld = providerCredentialVariables();
  withheld.merge(legoProviderVariableNames(legoVars));
  EnvVars fileCredentials;
  if (auto env = loadEnvFile(global.envFile, withheld, fileCredentials); !env)
    io.err << fmt::format("WARN: could not load env file {}: {}\n", escapeControl(global.envFile),
                          escapeControl(env.error().text()));

  std::optional<JobConfig> job;
  if (request.jobRef) {
    TRY_ASSIGN(JobConfig found, resolveJobRefForCommand(inputs.db, *request.jobRef));
    job = std::move(found);
  }

  StoredCredentials credentials;
  if (auto creds =
          loadCredentials(inputs.jobs, fileCredentials, global.secretKeyFile, inputs.db, credentials, legoVars);
      !creds)
    io.err << fmt::format("WARN: some credentials unavailable: {}\n", escapeControl(creds.error().text()));
  if (!legoVarsAsked)
    io.err << fmt::format("WARN: some credentials unavailable: {}\n", escapeControl(legoVarsAsked.error().text()));

  if (auto logger = setupLogger(global.logFile); !logger) {
    io.out << fmt::format("WARN: unable to configure file logger, using stdout only: {}\n",
                          escapeControl(logger.error().text()));
    io.out.flush();
  }

  Runner r(runSettingsFrom(global), std::move(inputs.db), std::move(credentials), RunSeams{.wait = {.cancel = cancel}});
  r.setLegoProviderVariables(std::move(legoVars));
  const int64_t waitSeconds = r.settings().lockWaitSeconds;
  auto held = r.lockWaiting(
      [&] { r.log(fmt::format("lock_file={} wait_seconds={} event=lock_wait", quote(global.lockFile), waitSeconds)); });
  if (!held) {
    if (held.error().is(errLockAlreadyHeld)) {
      r.log("another acmewright instance running; exit");
      // A revocation asked for at the terminal must not end as if it had been done.
      if (request.revoke)
        return fail("another acmewright instance held the run lock for {} s: nothing was revoked", waitSeconds);
      if (request.dryRun)
        return fail("another acmewright instance held the run lock for {} s: no dry run", waitSeconds);
      if (waitSeconds > 0) {
        const std::vector<const JobConfig*> notRun = jobsToRun(inputs.jobs, job);
        if (auto warning = notRunWarning(notRun, request.action, waitSeconds)) r.log(*warning);
        recordNotRun(r, notRun, request.action, waitSeconds);
      }
      return {};
    }
    // SIGTERM while waiting: nothing ran, nothing is recorded.
    if (held.error().is(errInterrupted)) return fail(std::move(held).error());
    return failWrap(std::move(held).error(), "lock setup failed");
  }
  finishInterruptedRuns(r);
  // `held` releases the lock when the call returns, whatever the outcome.
  Result<void> done;
  if (request.revoke && job) {
    auto revoked = revokeJob(r, *job, *request.revoke);
    if (revoked) {
      io.out << *revoked;
      io.out.flush();
    } else {
      done = fail(std::move(revoked).error());
    }
  } else if (request.dryRun && job) {
    auto family = learnLegoFamily(r);
    auto tried = family ? dryRunJob(r, *job, *family, *request.dryRun) : fail(std::move(family).error());
    if (tried) {
      io.out << *tried;
      io.out.flush();
    } else {
      done = fail(std::move(tried).error());
    }
  } else {
    done = job ? runOne(r, *job, request.action, request.flags) : runAll(r, inputs.jobs, request.action, request.flags);
  }
  if (done) r.log("completed");
  // One line per job that ran well: where its certificate is and until when
  // it holds. Like the run log on standard output, it is told best effort: a
  // closed or full standard output changes nothing of the runs or the status.
  for (const auto& line : r.summaries()) r.logger().tell(line);
  if (!done) return failWrap(std::move(done).error(), "execution failed");
  return {};
}

}  // namespace aw
