#include "run/run_log.hpp"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/file_tail.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"

namespace aw {

namespace {

Writer& processStdout() {
  static FdWriter w(STDOUT_FILENO, "/dev/stdout");
  return w;
}

Writer& processStderr() {
  static FdWriter w(STDERR_FILENO, "/dev/stderr");
  return w;
}

std::tm brokenDown(SysTime t, StampZone zone) {
  // Floor rounds towards the past, so half a second before the epoch becomes -1, not 0.
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  if (zone == StampZone::UTC) ::gmtime_r(&secs, &tm);
  else ::localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

SysTime systemNow() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

std::string formatLogStamp(SysTime t, StampZone zone) {
  std::tm tm = brokenDown(t, zone);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string formatLocalRfc3339(SysTime t) {
  std::tm tm = brokenDown(t, StampZone::Local);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is kept apart and the magnitude divided: -12600 gives "-03:30".
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

Result<void> FanOutWriter::write(std::string_view data) {
  // One lock spans both writes, so concurrent lines keep the same order in both destinations.
  std::lock_guard lk(m_mu);
  // The first writer's result is the one returned; the second is written to even when the first
  // fails.
  auto first = m_first.write(data);
  (void)m_second.write(data);
  return first;
}

Result<void> LogFileWriter::write(std::string_view data) {
  std::lock_guard lk(m_mu);
  Result<void> r;
  if (m_broken) {
    std::string text = "\n";
    text += data;
    r = m_file.write(text);
  } else {
    r = m_file.write(data);
  }
  m_broken = !r;
  if (!r && !m_warned) {
    m_warned = true;
    (void)m_warn.write(fmt::format("WARN: the run log is missing lines: {}\n", r.error().text()));
  }
  return r;
}

RunLog::RunLog() : RunLog(processStderr(), StampZone::Local, processStdout(), processStderr()) {}

RunLog::RunLog(Writer& logDst, StampZone zone, Writer& childOut, Writer& childErr)
    : m_logDst(&logDst), m_zone(zone), m_childOut(&childOut), m_childErr(&childErr), m_clock(systemNow) {}

RunLog::~RunLog() = default;

Result<void> RunLog::setup(const std::string& path) {
  TRY(mkdirAll(dirName(path), 0700));
  auto refuse = [&] { return fail("open {}: not a regular file or device", escapeControl(path)); };
  if (struct stat before{}; ::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode) && !S_ISCHR(before.st_mode))
    return refuse();
  // Close-on-exec: lego and the post hook must not hold the log open.
  // Non-blocking: a FIFO put in its place meanwhile fails at once instead of waiting for a reader.
  // Never through a link or into a file of another user: the log may sit in a directory others can write.
  TRY_ASSIGN(UniqueFd fd, openOwnFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0600));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return refuse();
  // Writes to the file itself may block as writes to a file do.
  ::fcntl(fd.get(), F_SETFL, O_APPEND);
  auto fileWriter = std::make_unique<FdWriter>(fd.get(), path);
  auto logFileWriter = std::make_unique<LogFileWriter>(*fileWriter, processStderr());
  auto fanOut = std::make_unique<FanOutWriter>(*logFileWriter, processStdout());

  m_file = std::move(fd);
  m_fileWriter = std::move(fileWriter);
  m_logFileWriter = std::move(logFileWriter);
  m_fanOut = std::move(fanOut);
  m_logDst = m_fanOut.get();
  m_childOut = m_fanOut.get();
  m_childErr = m_fanOut.get();
  m_zone = StampZone::UTC;
  log("START " + formatLocalRfc3339(m_clock()));
  return {};
}

void RunLog::tell(std::string_view line) const {
  std::string text(line);
  text += '\n';
  (void)processStdout().write(text);
}

void RunLog::log(std::string_view line) {
  std::string text = formatLogStamp(m_clock(), m_zone);
  text += ' ';
  text += line;
  // The stamp and space keep the text from being empty, so back() is valid even for an empty line.
  if (text.back() != '\n') text += '\n';
  (void)m_logDst->write(text);
}

RunLog& runLog() {
  static RunLog log;
  return log;
}

Result<void> setupLogger(const std::string& path) { return runLog().setup(path); }

namespace {

// A line longer than this is cut: one line without a line feed (a runaway
// child, a broken write) could otherwise fill memory and the terminal.
constexpr size_t kMaxLogLineBytes = 64 * 1024;
constexpr int64_t kDefaultLogLines = 200;

LineLimit logLineLimit() { return {kMaxLogLineBytes, fmt::format(" [line cut at {} bytes]", kMaxLogLineBytes)}; }

}  // namespace

Result<std::string> readLogTail(const std::string& path, int64_t count) {
  if (trimView(path).empty()) return fail("log file path is not configured");
  // The run log is never rotated and grows for years: only its end is read.
  auto text = readLastLines(path, static_cast<size_t>(count <= 0 ? kDefaultLogLines : count), logLineLimit());
  if (!text) return failWrap(std::move(text).error(), "read log file {}", path);
  return text;
}

Result<std::string> readJobLogTail(const std::string& path, int64_t count, std::string_view job) {
  if (trimView(path).empty()) return fail("log file path is not configured");
  // Every line of a job's run carries its prefix: run_id=<n> job="<name>" action=...
  const std::string tag = "job=" + quote(job);
  auto belongs = [&](std::string_view line) {
    for (size_t at = line.find(tag); at != std::string_view::npos; at = line.find(tag, at + 1)) {
      const size_t after = at + tag.size();
      if ((at == 0 || line[at - 1] == ' ') && (after == line.size() || line[after] == ' ')) return true;
    }
    return false;
  };
  auto text =
      readLastLinesWhere(path, static_cast<size_t>(count <= 0 ? kDefaultLogLines : count), logLineLimit(), belongs);
  if (!text) return failWrap(std::move(text).error(), "read log file {}", path);
  return text;
}

}  // namespace aw
