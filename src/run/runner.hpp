#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "lego/lego.hpp"
#include "store/state_db.hpp"
#include "run/credentials.hpp"
#include "run/run_lock.hpp"
#include "run/run_log.hpp"

namespace aw {

// How a run pauses between renewal attempts; `sleepWithContext` unless a test replaces it.
using Sleeper = std::function<Result<void>(const Context& ctx, std::chrono::nanoseconds d)>;

// Waits `d` or until `ctx` ends or SIGTERM/SIGINT arrives (see signals.hpp); a
// pause of zero or less returns at once. Fails with the context's error or
// with `interruptedError()` when one of those came first.
[[nodiscard]] Result<void> sleepWithContext(const Context& ctx, std::chrono::nanoseconds d);

// The object of one run command: its context, the loaded configuration with
// jobs, the state database and the run log. The work on jobs is done by free functions taking a
// `runner&` (runJob, runAll, runOne, runLegoWithRenewRetries).
struct Runner {
  // A runner over `config` and its state database that logs to `log` (the process's run log by default).
  explicit Runner(AppConfig config, RunLog& log = runLog())
      : cfg(std::move(config)), db(cfg.global.stateDb), logger(&log) {}
  // A runner over `config` and the state database `stateDb`, already in use by the command.
  Runner(AppConfig config, StateDb stateDb, RunLog& log = runLog())
      : cfg(std::move(config)), db(std::move(stateDb)), logger(&log) {}

  Context ctx;
  AppConfig cfg;
  StateDb db;
  RunLog* logger;
  Sleeper sleep = sleepWithContext;
  // Provider secrets from the store, handed only to the lego of a job of their provider.
  StoredCredentials credentials;
  // The retry options lego_bin accepts, learned from its --help on the first attempt that needs them.
  std::optional<LegoRetryOptions> legoRetryOptions;
  // Where run durations are measured: a clock that never steps back.
  std::function<std::chrono::steady_clock::time_point()> monotonicNow = std::chrono::steady_clock::now;

  // Writes `line` to the run log with its stamp.
  void log(std::string_view line) const { logger->log(line); }
  // Takes the run lock at the configured lock_file; `errLockAlreadyHeld` when another process has it.
  [[nodiscard]] Result<RunLock> lock() const { return acquireRunLock(cfg.global.lockFile); }
};

}  // namespace aw
