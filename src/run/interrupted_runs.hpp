#pragma once

#include <string_view>

#include "run/runner.hpp"

namespace aw {

// The error recorded for a run whose process ended before it finished the run.
inline constexpr std::string_view kRunInterruptedError = "interrupted: the run ended without finishing (killed?)";

// Finishes, as failed with `kRunInterruptedError`, every run that the state
// database of `r` still shows in progress, and spools each one's
// "acmewright.job_failed" event, logging one line per run. Call it only
// while holding the run lock: every run in progress is then one whose process
// died (killed, out of memory, power lost). A failure is logged as a
// non-fatal line; the run goes on.
void finishInterruptedRuns(Runner& r);

}  // namespace aw
