#include "run/interrupted_runs.hpp"

#include <cerrno>
#include <csignal>
#include <sstream>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "events/run_event.hpp"
#include "store/runs.hpp"

namespace aw {

namespace {

// What /proc/<pid>/stat tells of a process.
struct ProcStat {
  char state = '?';
  int64_t startTicks = 0;
};

// The state and start time of process `pid`; nullopt when its stat cannot be read.
std::optional<ProcStat> readProcStat(int64_t pid) {
  auto text = readRegularFile(fmt::format("/proc/{}/stat", pid), 64 * 1024);
  if (!text) return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses itself:
  // the fields that follow start after the last ')'.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  ProcStat out;
  fields >> out.state;
  // The start time is the 22nd field; the state is the 3rd.
  std::string skip;
  for (int field = 4; field < 22 && fields >> skip; ++field) {
  }
  if (!(fields >> out.startTicks)) return std::nullopt;
  return out;
}

}  // namespace

std::string currentBootId() {
  auto text = readRegularFile("/proc/sys/kernel/random/boot_id", 4096);
  return text ? std::string(trim(*text)) : std::string();
}

RunOwner currentRunOwner() {
  RunOwner owner{::getpid(), currentBootId(), 0};
  if (auto stat = readProcStat(owner.pid)) owner.startTicks = stat->startTicks;
  return owner;
}

bool runOwnerGone(const RunOwner& owner, const std::string& bootId) {
  if (owner.pid <= 0) return true;
  // PIDs start afresh with each boot.
  if (!owner.bootId.empty() && !bootId.empty() && owner.bootId != bootId) return true;
  if (::kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH) return true;
  auto stat = readProcStat(owner.pid);
  if (!stat) return false;
  if (stat->state == 'Z' || stat->state == 'X') return true;
  return owner.startTicks != 0 && stat->startTicks != owner.startTicks;
}

void finishInterruptedRuns(Runner& r) {
  StateDb& db = r.db();
  const std::string bootId = currentBootId();
  // The row and its event change in one transaction: a run is never finished without its event.
  auto finished = finishRunsLeftInProgress(
      db, utcTime(r.now()), std::string(kRunInterruptedError),
      [&db](const JobState& run) { return enqueueRunEvent(db, run); },
      [&bootId](const RunOwner& owner) { return runOwnerGone(owner, bootId); });
  if (!finished) {
    r.log(fmt::format("non_fatal_error op=finish_interrupted_runs error={}", finished.error().text()));
    return;
  }
  for (const auto& run : *finished)
    r.log(fmt::format("run_id={} job={} action={} success=false event=run_interrupted", run.runId, quote(run.jobName),
                      legoActionName(run.action)));
}

}  // namespace aw
