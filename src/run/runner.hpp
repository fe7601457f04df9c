#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/timetext.hpp"
#include "config/config.hpp"
#include "domain/renew_policy.hpp"
#include "lego/lego.hpp"
#include "store/state_db.hpp"
#include "run/credentials.hpp"
#include "run/run_lock.hpp"
#include "run/run_log.hpp"

namespace aw {

// How a run pauses between renewal attempts; `sleepWithContext` unless a test replaces it.
using Sleeper = std::function<Result<void>(const Context& ctx, std::chrono::nanoseconds d)>;

// A clock that never steps back, for run durations.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Waits `d` or until `ctx` ends (SIGTERM or SIGINT under the run's signal
// watch end it too); a pause of zero or less returns at once. Fails with the
// context's error when it ended first.
[[nodiscard]] Result<void> sleepWithContext(const Context& ctx, std::chrono::nanoseconds d);

// What a run takes from the configuration, resolved once.
struct RunSettings {
  std::string legoBin;                            // the lego program
  std::string legoPath;                           // lego's data directory
  std::string postHook;                           // run by /bin/sh after each successful job; blank for none
  PostHookOn postHookOn = PostHookOn::Success;    // when the post hook runs, for a job without its own
  std::string defaultEmail;                       // the account address of a job without its own
  int64_t renewDays = 0;                          // lego's --days for a job without its own
  RenewWindow renewWindow = RenewWindow::Days;    // how the threshold is chosen, for a job without its own
  std::optional<int64_t> renewRetries;            // further renewal attempts; absent or negative: none
  int64_t renewRetryBackoffSeconds = 0;           // the pause after the first failed attempt, doubled after each
  int64_t renewRetryPropagationWaitSeconds = 0;   // the propagation wait of DNS retries
  std::string lockFile;                           // the run lock
  int64_t lockWaitSeconds = 0;                    // how long a run waits for another run's lock; 0: not at all
  int64_t verifyTimeoutSeconds = 30;              // how long a job's endpoints have to serve its new certificate
};

// How often a run that waits for the run lock tries it again.
inline constexpr std::chrono::milliseconds kLockRetryPause{250};

// The run settings of the configuration's `global` settings.
[[nodiscard]] RunSettings runSettingsFrom(const GlobalConfig& global);

// What a run reads the time from, pauses with and is ended by; each default is the real one.
struct RunSeams {
  RunLog* log = &runLog();                                       // the run log; its clock stamps lines and runs
  Sleeper sleep = sleepWithContext;                              // the pause between renewal attempts
  MonotonicClock monotonicNow = std::chrono::steady_clock::now;  // where run durations are measured
  Context cancel;                                                // ends the run's pauses, children and steps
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
  [[nodiscard]] const Context& context() const { return m_seams.cancel; }
  // Provider secrets from the store, handed only to the lego of a job of their provider.
  [[nodiscard]] const StoredCredentials& credentials() const { return m_credentials; }

  // The family of lego_bin, once learned (see `legoFamilyOf`); nullopt before.
  [[nodiscard]] const std::optional<LegoFamily>& legoFamily() const { return m_legoFamily; }
  // Keeps `family` as lego_bin's family for the rest of the run.
  void rememberLegoFamily(LegoFamily family) { m_legoFamily = family; }

  // Pauses `d` with the sleeper, ended early by the run's context.
  [[nodiscard]] Result<void> pause(std::chrono::nanoseconds d) const { return m_seams.sleep(m_seams.cancel, d); }
  // The wall-clock time of the run log.
  [[nodiscard]] SysTime now() const { return m_seams.log->clock()(); }
  // The monotonic time that run durations are measured on.
  [[nodiscard]] std::chrono::steady_clock::time_point monotonicNow() const { return m_seams.monotonicNow(); }

  // Writes `line` to the run log with its stamp.
  void log(std::string_view line) const { m_seams.log->log(line); }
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
  RunSeams m_seams;
  std::optional<LegoFamily> m_legoFamily;
};

}  // namespace aw
