#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/timetext.hpp"
#include "base/wait.hpp"
#include "config/config.hpp"
#include "domain/renew_policy.hpp"
#include "lego/lego.hpp"
#include "lego/lego_family.hpp"
#include "store/state_db.hpp"
#include "run/credentials.hpp"
#include "run/run_lock.hpp"
#include "run/run_log.hpp"

namespace aw {

// What a run takes from the configuration, resolved once.
struct RunSettings {
  std::string legoBin;                           // the lego program
  std::string legoPath;                          // lego's data directory
  std::string postHook;                          // run by /bin/sh after each successful job; blank for none
  PostHookOn postHookOn = PostHookOn::Success;   // when the post hook runs, for a job without its own
  std::string defaultEmail;                      // the account address of a job without its own
  int64_t renewDays = 0;                         // lego's --days for a job without its own
  RenewWindow renewWindow = RenewWindow::Days;   // how the threshold is chosen, for a job without its own
  std::optional<int64_t> renewRetries;           // further renewal attempts; absent or negative: none
  int64_t renewRetryBackoffSeconds = 0;          // the pause after the first failed attempt, doubled after each
  int64_t renewRetryPropagationWaitSeconds = 0;  // the propagation wait of DNS retries
  std::string lockFile;                          // the run lock
  int64_t lockWaitSeconds = 0;                   // how long a run waits for another run's lock; 0: not at all
  int64_t verifyTimeoutSeconds = 30;             // how long a job's endpoints have to serve its new certificate
  int64_t legoTimeoutSeconds = 3600;             // how long one lego may run; 0 or less: no limit
  int64_t postHookTimeoutSeconds = 600;          // how long the post hook may run; 0 or less: no limit
  std::string stagingServer;                     // the ACME directory of a dry run
  std::string acmeServer;                        // the ACME directory of jobs that name none; empty: lego's default
  std::string secretKeyFile;                     // the key of the secret store, for a job's EAB HMAC key
};

// How often a run that waits for the run lock tries it again.
inline constexpr std::chrono::milliseconds kLockRetryPause{250};

// The run settings of the configuration's `global` settings.
[[nodiscard]] RunSettings runSettingsFrom(const GlobalConfig& global);

// What a run writes to and reads the wall-clock time from, and how it waits
// (pauses between renewal attempts, run durations, the run's cancellation);
// each default is the real one.
struct RunSeams {
  RunLog* log = &runLog();  // the run log; its clock stamps lines and runs
  WaitSeams wait;           // the pauses, the monotonic clock and the token that ends the run's steps
};

// The object of one run command: its settings, the state database, the
// stored provider secrets and the seams. The work on jobs is done by free
// functions taking a `Runner&` (runJob, runAll, runOne, runLegoWithRenewRetries).
class Runner {
public:
  // A runner with `settings` over the state database `db` (already in use by
  // the command) that hands `credentials` to the lego of their provider and
  // works through `seams`.
  Runner(RunSettings settings, StateDb db, StoredCredentials credentials = {}, RunSeams seams = {});

  // The settings the runner was made with.
  [[nodiscard]] const RunSettings& settings() const { return m_settings; }
  // The state database of the run.
  [[nodiscard]] StateDb& db() { return m_db; }
  // The run log.
  [[nodiscard]] RunLog& logger() const { return *m_seams.log; }
  // The run's cancellation token.
  [[nodiscard]] const Context& context() const { return m_seams.wait.cancel; }
  // How the run waits: what a retry loop below the run engine takes.
  [[nodiscard]] const WaitSeams& waits() const { return m_seams.wait; }
  // Provider secrets from the store, handed only to the lego of a job of their provider.
  [[nodiscard]] const StoredCredentials& credentials() const { return m_credentials; }
  // What lego's help names for each lego DNS provider of the run's jobs.
  [[nodiscard]] const LegoProviderVariables& legoProviderVariables() const { return m_legoVars; }
  void setLegoProviderVariables(LegoProviderVariables vars) { m_legoVars = std::move(vars); }

  // Pauses `d` with the sleeper, ended early by the run's context.
  [[nodiscard]] Result<void> pause(std::chrono::nanoseconds d) const {
    return m_seams.wait.sleep(m_seams.wait.cancel, d);
  }
  // The wall-clock time of the run log.
  [[nodiscard]] SysTime now() const { return m_seams.log->clock()(); }
  // The monotonic time that run durations are measured on.
  [[nodiscard]] std::chrono::steady_clock::time_point monotonicNow() const { return m_seams.wait.monotonicNow(); }

  // Writes `line` to the run log with its stamp.
  void log(std::string_view line) const { m_seams.log->log(line); }

  // Keeps `line`, what the command tells of one job once the runs are over
  // (where its certificate is, see run_summary.hpp).
  void addSummary(std::string line) { m_summaries.push_back(std::move(line)); }
  // The lines of `addSummary`, in the order the jobs ran.
  [[nodiscard]] const std::vector<std::string>& summaries() const { return m_summaries; }
  // Takes the run lock at the configured lock_file; `errLockAlreadyHeld` when another process has it.
  [[nodiscard]] Result<RunLock> lock() const { return acquireRunLock(m_settings.lockFile); }
  // Takes the run lock, waiting while another process holds it for up to
  // `lockWaitSeconds` of the settings (trying again every `kLockRetryPause`);
  // `onWait` is called once when the wait begins. `errLockAlreadyHeld` when
  // the time is up, the context's error when it ends first (SIGTERM).
  [[nodiscard]] Result<RunLock> lockWaiting(const std::function<void()>& onWait) const;

private:
  RunSettings m_settings;
  StateDb m_db;
  StoredCredentials m_credentials;
  LegoProviderVariables m_legoVars;
  RunSeams m_seams;
  std::vector<std::string> m_summaries;
};

// The family of lego_bin of `r`, asked once (`identifyLego`) by the run
// command, which hands it to every job it runs; what a program file said is
// kept in the state database and not asked again while the file stays the
// same (`identifyLegoRemembered`). When neither --version nor
// --help tells, the oldest family is taken and the run log says so ("...
// event=lego_family_assumed"). Fails only when the run's context ends.
[[nodiscard]] Result<LegoFamily> learnLegoFamily(Runner& r);

}  // namespace aw
