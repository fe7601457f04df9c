#include "run/output_capture.hpp"

#include <optional>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "sys/process.hpp"

namespace aw {

const Sentinel errChildTimedOut{"child timed out"};

PrefixedLineWriter::PrefixedLineWriter(Writer& dst, std::string prefix, Clock clock)
    : m_dst(dst), m_prefix(std::move(prefix)), m_clock(std::move(clock)) {}

Result<void> PrefixedLineWriter::write(std::string_view data) {
  // The tagged piece goes out in one write, so that a line of one stream is
  // never split by a line of the other stream sharing the destination.
  std::string out;
  out.reserve(data.size() + 64);
  for (char c : data) {
    if (m_atLineStart) {
      out += formatLogStamp(m_clock(), StampZone::UTC);
      out += ' ';
      out += m_prefix;
      m_atLineStart = false;
    }
    out += c;
    if (c == '\n') m_atLineStart = true;
  }
  if (out.empty()) return {};
  return m_dst.write(out);
}

Result<void> runCommandWithWriters(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                                   Writer& out, Writer& err, const EnvVars& extraEnv, std::chrono::seconds timeout,
                                   const std::vector<std::string>& hiddenEnv) {
  if (auto e = ctx.err()) return fail(*e);
  ProcessSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = childEnvironment(extraEnv, hiddenEnv);
  spec.cancel = ctx;
  spec.ownProcessGroup = true;
  spec.dieWithParent = true;
  // The process layer kills the child's whole group when the time is up.
  if (timeout.count() > 0) spec.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  const auto started = std::chrono::steady_clock::now();

  // Both pipes are drained by one poll loop: each chunk is handed on the
  // moment it is read, in the order the two streams deliver, exactly as two
  // copier threads would, without sharing the writers between threads. The
  // run log is where output goes, not what decides a run: a destination that
  // fails (a closed standard output, a full disk) loses the output and
  // nothing else, and the child is never left blocked on a full pipe.
  auto sink = [](Writer& w) { return [&w](std::string_view chunk) { (void)w.write(chunk); }; };
  auto status = runProcessStreaming(spec, sink(out), sink(err));
  // Only the time limit fails a child that started after that long without
  // the context having ended: the run then says which limit it was.
  if (!status && timeout.count() > 0 && !ctx.done() && std::chrono::steady_clock::now() - started >= timeout)
    return fail(
        Error(fmt::format("{} timed out after {} s", escapeControl(program), timeout.count())).with(errChildTimedOut));
  if (!status) return fail(std::move(status).error());
  if (!status->success()) return fail(status->text());
  return {};
}

Result<void> runCommandWithContext(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                                   std::string_view runPrefix, RunLog& log, const EnvVars& extraEnv, ChildTaps taps,
                                   std::chrono::seconds timeout, const std::vector<std::string>& hiddenEnv) {
  PrefixedLineWriter out(log.childStdout(), std::string(runPrefix) + " stream=stdout | ", log.clock());
  PrefixedLineWriter err(log.childStderr(), std::string(runPrefix) + " stream=stderr | ", log.clock());
  std::optional<FanOutWriter> tappedOut, tappedErr;
  if (taps.out) tappedOut.emplace(out, *taps.out);
  if (taps.err) tappedErr.emplace(err, *taps.err);
  return runCommandWithWriters(ctx, program, args, tappedOut ? static_cast<Writer&>(*tappedOut) : out,
                               tappedErr ? static_cast<Writer&>(*tappedErr) : err, extraEnv, timeout, hiddenEnv);
}

namespace {
constexpr size_t kLastLineBytes = 400;
}  // namespace

Result<void> LastLineTap::write(std::string_view data) {
  for (char c : data) {
    if (c == '\n') {
      if (!trimView(m_current).empty()) m_last = std::move(m_current);
      m_current.clear();
    } else if (m_current.size() < kLastLineBytes + 4) {
      m_current += c;  // a few bytes more, so that the cut can end on a whole character
    }
  }
  return {};
}

std::string LastLineTap::lastLine() const {
  std::string_view line = trimView(m_current).empty() ? std::string_view(m_last) : std::string_view(m_current);
  return escapeControl(utf8Prefix(trimView(line), kLastLineBytes));
}

}  // namespace aw
