#include "run/output_capture.hpp"

#include "sys/process.hpp"

namespace aw {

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
                                   Writer& out, Writer& err, const EnvVars& extraEnv) {
  if (auto e = ctx.err()) return fail(*e);
  ProcessSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = childEnvironment(extraEnv);
  spec.cancel = ctx;
  spec.ownProcessGroup = true;
  spec.dieWithParent = true;

  // Both pipes are drained by one poll loop: each chunk is handed on the
  // moment it is read, in the order the two streams deliver, exactly as two
  // copier threads would, without sharing the writers between threads. The
  // run log is where output goes, not what decides a run: a destination that
  // fails (a closed standard output, a full disk) loses the output and
  // nothing else, and the child is never left blocked on a full pipe.
  auto sink = [](Writer& w) { return [&w](std::string_view chunk) { (void)w.write(chunk); }; };
  TRY_ASSIGN(ExitStatus status, runProcessStreaming(spec, sink(out), sink(err)));
  if (!status.success()) return fail(status.text());
  return {};
}

Result<void> runCommandWithContext(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                                   std::string_view runPrefix, RunLog& log, const EnvVars& extraEnv, Writer* tap) {
  PrefixedLineWriter out(log.childStdout(), std::string(runPrefix) + " stream=stdout | ", log.clock());
  PrefixedLineWriter err(log.childStderr(), std::string(runPrefix) + " stream=stderr | ", log.clock());
  if (!tap) return runCommandWithWriters(ctx, program, args, out, err, extraEnv);
  FanOutWriter tappedOut(out, *tap);
  FanOutWriter tappedErr(err, *tap);
  return runCommandWithWriters(ctx, program, args, tappedOut, tappedErr, extraEnv);
}

}  // namespace aw
