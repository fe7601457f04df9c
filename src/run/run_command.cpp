#include "run/run_command.hpp"

#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/context.hpp"
#include "base/strings.hpp"
#include "config/config.hpp"
#include "run/credentials.hpp"
#include "run/interrupted_runs.hpp"
#include "run/run_job.hpp"
#include "run/run_lock.hpp"
#include "run/run_log.hpp"
#include "run/runner.hpp"
#include "store/job_ref.hpp"
#include "store/jobs.hpp"
#include "store/state_db.hpp"
#include "sys/env_file.hpp"
#include "sys/signals.hpp"

namespace aw {

namespace {

// The configuration, its state database and the stored jobs of a run.
struct RunInputs {
  AppConfig cfg;
  StateDb db;
  std::vector<JobConfig> jobs;
};

Result<RunInputs> loadRunInputs(const std::string& path) {
  TRY_ASSIGN(AppConfig cfg, loadConfigWithDefaults(path));
  StateDb db(cfg.global.stateDb);
  auto jobs = listJobs(db);
  if (!jobs) return failWrap(std::move(jobs).error(), "load jobs");
  return RunInputs{std::move(cfg), std::move(db), std::move(*jobs)};
}

// The warning that the jobs of `request` (the job `name`, or every enabled
// one of `jobs`) were not run because the run lock stayed held for
// `waitSeconds`; nullopt when there was no job to run.
std::optional<std::string> notRunWarning(const RunRequest& request, const std::vector<JobConfig>& jobs,
                                         const std::string& name, int64_t waitSeconds) {
  std::vector<std::string> names;
  if (request.jobRef) {
    names.push_back(quote(name));
  } else {
    for (const auto& job : jobs)
      if (job.isEnabled()) names.push_back(quote(job.name));
  }
  if (names.empty()) return std::nullopt;
  std::string_view done = request.action == LegoAction::Renew ? "renewed" : "issued";
  return fmt::format("WARN: {} {} {} not {}: another acmewright instance held the run lock for {} s",
                     names.size() == 1 ? "job" : "jobs", fmt::join(names, ", "), names.size() == 1 ? "was" : "were",
                     done, waitSeconds);
}

}  // namespace

Result<void> executeRunCommand(const RunRequest& request, RunStreams io) {
  if (request.jobRef && trim(*request.jobRef).empty()) return fail("missing job argument or --all");

  // From here on SIGTERM and SIGINT end the run in order: the run's context
  // ends, the child's group is ended, the run is recorded as interrupted and
  // the lock released.
  Context cancel;
  TRY_ASSIGN(InterruptWatch watch, InterruptWatch::install(cancel));

  auto loaded = loadRunInputs(request.configPath);
  if (!loaded) return failWrap(std::move(loaded).error(), "config load failed");
  const GlobalConfig& global = loaded->cfg.global;

  // Provider credentials from the file stay out of the process environment:
  // like stored secrets, they reach only the lego of a provider that needs them.
  EnvVars fileCredentials;
  if (auto env = loadEnvFile(global.envFile, providerCredentialVariables(), fileCredentials); !env)
    io.err << fmt::format("WARN: could not load env file {}: {}\n", escapeControl(global.envFile),
                          escapeControl(env.error().text()));

  std::string name;
  if (request.jobRef) {
    TRY_ASSIGN(JobConfig job, resolveJobRefForCommand(loaded->db, *request.jobRef));
    name = job.name;
  }

  StoredCredentials credentials;
  addEnvFileCredentials(fileCredentials, credentials);
  if (auto creds = loadCredentials(loaded->jobs, global.secretKeyFile, loaded->db, credentials); !creds)
    io.err << fmt::format("WARN: some credentials unavailable: {}\n", escapeControl(creds.error().text()));

  if (auto logger = setupLogger(global.logFile); !logger) {
    io.out << fmt::format("WARN: unable to configure file logger, using stdout only: {}\n",
                          escapeControl(logger.error().text()));
    io.out.flush();
  }

  Runner r(runSettingsFrom(global), std::move(loaded->db), std::move(credentials), RunSeams{.cancel = cancel});
  const int64_t waitSeconds = r.settings().lockWaitSeconds;
  auto held = r.lockWaiting([&] {
    r.log(fmt::format("lock_file={} wait_seconds={} event=lock_wait", quote(global.lockFile), waitSeconds));
  });
  if (!held) {
    if (held.error().is(errLockAlreadyHeld)) {
      r.log("another acmewright instance running; exit");
      if (waitSeconds > 0) {
        if (auto warning = notRunWarning(request, loaded->jobs, name, waitSeconds)) r.log(*warning);
      }
      return {};
    }
    // SIGTERM while waiting: nothing ran, nothing is recorded.
    if (held.error().is(errInterrupted)) return fail(std::move(held).error());
    return failWrap(std::move(held).error(), "lock setup failed");
  }
  finishInterruptedRuns(r);
  // `held` releases the lock when the call returns, whatever the outcome.
  Result<void> done = request.jobRef ? runOne(r, loaded->jobs, name, request.action)
                                     : runAll(r, loaded->jobs, request.action);
  if (!done) return failWrap(std::move(done).error(), "execution failed");
  r.log("completed");
  return {};
}

}  // namespace aw
