#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"
#include "domain/job.hpp"
#include "domain/provider.hpp"
#include "run/renew_now.hpp"
#include "run/dry_run.hpp"
#include "run/revoke_job.hpp"
#include "store/state_db.hpp"

namespace aw {

// What a run command (`run` or `renew`) was asked to do.
struct RunRequest {
  LegoAction action = LegoAction::Run;  // the command word's action
  std::optional<std::string> jobRef;    // the job named on the command line; nullopt: every enabled job (--all)
  RunFlags flags;                       // what the command's flags ask beyond the action (`--force`)
  std::optional<RevokeRequest> revoke;  // `revoke`: with LegoAction::Revoke and the job named
  std::optional<DryRunRequest> dryRun;  // `--dry-run`: with the job named
};

// What a run command starts from, loaded by the command framework.
struct RunInputs {
  const AppConfig& cfg;                // the settings
  StateDb db;                          // their state database, handed over to the run
  const std::vector<JobConfig>& jobs;  // the stored jobs
};

// Where a run command writes besides the run log. Both must outlive the call.
struct RunStreams {
  std::ostream& out;  // the warning that the log file could not be set up
  std::ostream& err;  // the warnings of the environment file and the stored credentials
};

// Carries out `request` on `inputs`, writing its warnings to `io`: watches
// SIGTERM and SIGINT, loads the environment file, resolves the named job,
// loads the stored credentials and sets up the run log file; takes the run lock ("lock setup failed: ..."), waiting for
// another holder up to lock_wait_seconds (one log line when the wait begins;
// a holder that outlasts it is logged, with a warning naming the jobs not run
// when there was a wait, and is no error; SIGTERM ends the wait with the
// interruption); finishes the runs that killed processes left in progress
// (`finishInterruptedRuns`); runs the job or every enabled job ("execution
// failed: ...") and logs "completed", then tells one line on standard output
// per job that ran well (run_summary.hpp); a revocation (`revokeJob`) and a dry
// run (`dryRunJob`) print their line on `io.out`. The lock is released on every path.
[[nodiscard]] Result<void> executeRunCommand(const RunRequest& request, RunInputs inputs, RunStreams io);

}  // namespace aw
