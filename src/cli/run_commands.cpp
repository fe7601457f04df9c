#include "base/strings.hpp"
#include "cli/commands.hpp"
#include "cli/session.hpp"
#include "sys/env_file.hpp"
#include "run/credentials.hpp"
#include "cli/job_ref.hpp"
#include "run/run_job.hpp"
#include "run/run_lock.hpp"
#include "run/run_log.hpp"
#include "sys/signals.hpp"

namespace aw {

namespace {

// The options of one run command.
struct RunOptions {
  std::string cfgPath;
  bool runAll = false;
  std::string jobName;
};

// Prepares a run (configuration, environment file, job, credentials, run log,
// run lock) and runs one job or all of them with `action`.
Result<void> executeRun(const RunOptions& o, LegoAction action, CommandIo& io) {
  if (o.runAll && !o.jobName.empty()) return fail("use either a job argument or --all, not both");
  if (!o.runAll && trim(o.jobName).empty()) return fail("missing job argument or --all");

  // From here on SIGTERM and SIGINT end the run in order: the child's group
  // is ended, the run is recorded as interrupted and the lock released.
  TRY_ASSIGN(InterruptWatch watch, InterruptWatch::install());

  auto loaded = loadConfigWithJobs(o.cfgPath);
  if (!loaded) return failWrap(std::move(loaded).error(), "config load failed");
  AppConfig& cfg = loaded->cfg;

  if (auto env = loadEnvFile(cfg.global.envFile); !env)
    io.err << fmt::format("WARN: could not load env file {}: {}\n", escapeControl(cfg.global.envFile),
                          escapeControl(env.error().text()));

  std::string name;
  if (!o.runAll) {
    TRY_ASSIGN(JobConfig job, resolveJobRefForCommand(loaded->db, o.jobName));
    name = job.name;
  }

  StoredCredentials credentials;
  if (auto creds = loadCredentials(cfg, loaded->db, credentials); !creds)
    io.err << fmt::format("WARN: some credentials unavailable: {}\n", escapeControl(creds.error().text()));

  if (auto logger = setupLogger(cfg.global.logFile); !logger) {
    io.out << fmt::format("WARN: unable to configure file logger, using stdout only: {}\n",
                          escapeControl(logger.error().text()));
    io.out.flush();
  }

  Runner r(std::move(cfg), std::move(loaded->db));
  r.credentials = std::move(credentials);
  auto held = r.lock();
  if (!held) {
    if (held.error().is(errLockAlreadyHeld)) {
      r.log("another acmewright instance running; exit");
      return {};
    }
    return failWrap(std::move(held).error(), "lock setup failed");
  }
  Result<void> done = o.runAll ? runAll(r, action) : runOne(r, name, action);
  if (!done) {
    held->release();
    return failWrap(std::move(done).error(), "execution failed");
  }
  r.log("completed");
  held->release();
  return {};
}

}  // namespace

std::unique_ptr<Command> newRunCommand(const std::string& word, LegoAction action, AppOptions& opts) {
  auto cmd = std::make_unique<Command>(
      word + " <job>", word == "renew" ? "Renew one configured certificate job" : "Issue certificates for one configured job");
  cmd->example = fmt::format("  acmewright {0} web\n  acmewright {0} --all", word);
  auto ro = std::make_shared<RunOptions>();
  cmd->flag("all", ro->runAll, "run all enabled jobs");
  cmd->args = ArgRule::custom([ro](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (ro->runAll) {
      if (!args.empty()) return fail("use either a job argument or --all, not both");
    } else if (args.size() != 1) {
      return fail("expected exactly one job argument or --all");
    }
    return {};
  });
  cmd->run = [ro, action, &opts](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    ro->cfgPath = opts.cfgPath;
    ro->jobName = args.empty() ? "" : args[0];
    return executeRun(*ro, action, io);
  };
  return cmd;
}

}  // namespace aw
