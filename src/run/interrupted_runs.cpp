#include "run/interrupted_runs.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "events/run_event.hpp"
#include "store/runs.hpp"

namespace aw {

void finishInterruptedRuns(Runner& r) {
  StateDb& db = r.db();
  // The row and its event change in one transaction: a run is never finished without its event.
  auto finished = finishRunsLeftInProgress(db, utcTime(r.now()), std::string(kRunInterruptedError),
                                           [&db](const JobState& run) { return enqueueRunEvent(db, run); });
  if (!finished) {
    r.log(fmt::format("non_fatal_error op=finish_interrupted_runs error={}", finished.error().text()));
    return;
  }
  for (const auto& run : *finished)
    r.log(fmt::format("run_id={} job={} action={} success=false event=run_interrupted", run.runId, quote(run.jobName),
                      legoActionName(run.action)));
}

}  // namespace aw
