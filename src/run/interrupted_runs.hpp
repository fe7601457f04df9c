#pragma once

#include <string>
#include <string_view>

#include "run/runner.hpp"
#include "store/runs.hpp"

namespace aw {

// The error recorded for a run whose process ended before it finished the run.
inline constexpr std::string_view kRunInterruptedError = "interrupted: the run ended without finishing (killed?)";

// The kernel's boot ID (/proc/sys/kernel/random/boot_id); empty when it cannot be read.
[[nodiscard]] std::string currentBootId();

// This process as the owner of the runs it reserves: its PID, `currentBootId`
// and its start time.
[[nodiscard]] RunOwner currentRunOwner();

// Whether the process that `owner` names has provably ended, on a system
// whose boot ID is `bootId`: no process is recorded (a row of an older
// layout), the system was booted since, no process has the PID, it is a
// zombie, or the PID now belongs to a process started at another time. A
// process that cannot be looked at is taken as running.
[[nodiscard]] bool runOwnerGone(const RunOwner& owner, const std::string& bootId);

// Finishes, as failed with `kRunInterruptedError`, every run that the state
// database of `r` still shows in progress and whose process has provably
// ended (`runOwnerGone`), and spools each one's "acmewright.job_failed"
// event, logging one line per run. A run whose process still runs (another
// run that took another lock) is left alone. A failure is logged as a
// non-fatal line; the run goes on.
void finishInterruptedRuns(Runner& r);

}  // namespace aw
