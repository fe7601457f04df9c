#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/timetext.hpp"
#include "base/unique_fd.hpp"
#include "base/writer.hpp"

namespace aw {

// Where the current time comes from; replaceable so that stamps can be tested.
using Clock = std::function<SysTime()>;

// The system's current time.
[[nodiscard]] SysTime systemNow();

// Whether stamps show UTC or the local time.
enum class StampZone { Local, UTC };

// The run log's stamp of `t` in `zone`: "2026/07/08 21:48:05".
[[nodiscard]] std::string formatLogStamp(SysTime t, StampZone zone);

// `t` in local time as RFC 3339 with seconds: "2026-07-08T21:48:05+02:00", "Z" for a zero offset.
[[nodiscard]] std::string formatLocalRfc3339(SysTime t);

// Passes every piece to `first`, then to `second`, one caller at a time, so
// that concurrent writers never interleave differently in the two places.
// `first` is the record (the log file): its failure is returned. `second`
// is best effort (standard output): its failures are dropped, so that a
// closed or full standard output never costs the file a line.
class FanOutWriter final : public Writer {
public:
  // Fan-out to `first` then, best effort, `second`; both must outlive the writer.
  FanOutWriter(Writer& first, Writer& second) : m_first(first), m_second(second) {}
  [[nodiscard]] Result<void> write(std::string_view data) override;

private:
  std::mutex m_mu;
  Writer& m_first;
  Writer& m_second;
};

// The log file's writer over `file`. A write that fails (a full file
// system) may leave a partial line: the next write starts on a new line so
// that the two never read as one, and the first failure is said once on
// `warn` as a WARN line, since the file itself cannot tell of its gaps.
class LogFileWriter final : public Writer {
public:
  // Writer to `file`, warning on `warn`; both must outlive it.
  LogFileWriter(Writer& file, Writer& warn) : m_file(file), m_warn(warn) {}
  [[nodiscard]] Result<void> write(std::string_view data) override;

private:
  std::mutex m_mu;
  Writer& m_file;
  Writer& m_warn;
  bool m_broken = false;
  bool m_warned = false;
};

// The run log: the run logger's destination and stamps, and the two
// destinations of child output. Until `setup` the logger writes local-time
// stamped lines to standard error and child output goes to the process's own
// standard output and standard error.
class RunLog {
public:
  // The run log of the process's own standard output and standard error.
  RunLog();
  // A run log whose logger writes to `logDst` with `zone` stamps and whose
  // child output goes to `childOut` and `childErr` (all must outlive it).
  RunLog(Writer& logDst, StampZone zone, Writer& childOut, Writer& childErr);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  ~RunLog();

  // Opens (appends to) the log file at `path`, creating its directory 0700 and
  // the file 0600 (an existing file must be a regular file or a device such as
  // /dev/null; the open never blocks), and sends the logger and both child
  // destinations to that file plus standard output, with UTC stamps; then
  // logs the START line.
  [[nodiscard]] Result<void> setup(const std::string& path);

  // Writes `line` with a stamp and a line feed (unless it ends in one). Write failures are dropped.
  void log(std::string_view line);

  // Writes `line` and a line feed to standard output alone, without a stamp,
  // best effort as the log: what a run command tells at the terminal after the
  // runs. The log file never gets it.
  void tell(std::string_view line) const;

  // The destination of children's standard output.
  [[nodiscard]] Writer& childStdout() const { return *m_childOut; }
  // The destination of children's standard error.
  [[nodiscard]] Writer& childStderr() const { return *m_childErr; }

  // The time source of every stamp.
  [[nodiscard]] const Clock& clock() const { return m_clock; }
  // Replaces the time source with `clock`.
  void setClock(Clock clock) { m_clock = std::move(clock); }

private:
  Writer* m_logDst;
  StampZone m_zone;
  Writer* m_childOut;
  Writer* m_childErr;
  Clock m_clock;
  UniqueFd m_file;
  std::unique_ptr<FdWriter> m_fileWriter;
  std::unique_ptr<LogFileWriter> m_logFileWriter;
  std::unique_ptr<FanOutWriter> m_fanOut;
};

// The process's one run log.
[[nodiscard]] RunLog& runLog();

// Points the process's run log at the file `path` (see `RunLog::setup`).
[[nodiscard]] Result<void> setupLogger(const std::string& path);

// The last `count` lines (200 when `count` is 0 or less) of the run log file
// at `path`, read from its end, each ended by a line feed; empty for a file
// without text. A line longer than 64 KiB is cut there and ends in
// " [line cut at 65536 bytes]".
[[nodiscard]] Result<std::string> readLogTail(const std::string& path, int64_t count);

// The last `count` lines (200 when `count` is 0 or less) of the run log file
// at `path` that belong to the job named `job`: those whose run prefix, or a
// job's own line, names it (job="<name>"), cut as `readLogTail` cuts them.
[[nodiscard]] Result<std::string> readJobLogTail(const std::string& path, int64_t count, std::string_view job);

}  // namespace aw
