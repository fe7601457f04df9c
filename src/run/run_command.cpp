#include "run/run_command.hpp"

#include <fmt/format.h>

#include "base/context.hpp"
#include "base/strings.hpp"
#include "config/config.hpp"
#include "run/credentials.hpp"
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
  auto held = r.lock();
  if (!held) {
    if (held.error().is(errLockAlreadyHeld)) {
      r.log("another acmewright instance running; exit");
      return {};
    }
    return failWrap(std::move(held).error(), "lock setup failed");
  }
  // `held` releases the lock when the call returns, whatever the outcome.
  Result<void> done = request.jobRef ? runOne(r, loaded->jobs, name, request.action)
                                     : runAll(r, loaded->jobs, request.action);
  if (!done) return failWrap(std::move(done).error(), "execution failed");
  r.log("completed");
  return {};
}

}  // namespace aw
