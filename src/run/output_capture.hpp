#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/writer.hpp"
#include "sys/env.hpp"
#include "run/run_log.hpp"

namespace aw {

// Marks the failure of a child that ran past its time limit: "<program> timed out after <n> s".
extern const Sentinel errChildTimedOut;

// Tags every line passed through it with a UTC stamp and `prefix` before
// handing it to `dst`. One writer per stream and child; a line that arrives
// in several pieces is tagged once, at its first byte.
class PrefixedLineWriter final : public Writer {
public:
  // Writer tagging lines with `prefix` into `dst` (which must outlive it), stamps from `clock`.
  PrefixedLineWriter(Writer& dst, std::string prefix, Clock clock = systemNow);
  // Passes `data` on, each line start preceded by the stamp, a blank and the prefix.
  [[nodiscard]] Result<void> write(std::string_view data) override;

private:
  Writer& m_dst;
  std::string m_prefix;
  Clock m_clock;
  bool m_atLineStart = true;
};

// Runs `program` with `args` (no shell; a bare name is searched in PATH),
// standard input empty, working directory inherited, the process environment
// plus `extraEnv`, its standard output and error passed to `out` and `err` as
// they arrive. The child leads its own process group and is killed when this
// process dies or `ctx` is cancelled; when `ctx` ends with SIGTERM or SIGINT
// (see signals.hpp) its group is ended in order. The call returns when the child has exited (leftover output of
// background processes it started is read for two seconds more). Fails with
// the start failure, the exit status ("exit status 1") or signal, or the
// interruption. A failed write to `out` or `err` never changes the outcome.
// A `timeout` above 0 limits the child's time: when it is up the child's
// group is killed and the call fails with `errChildTimedOut`. The variables
// named in `hiddenEnv` are left out of the child's environment.
[[nodiscard]] Result<void> runCommandWithWriters(const Context& ctx, const std::string& program,
                                                 const std::vector<std::string>& args, Writer& out, Writer& err,
                                                 const EnvVars& extraEnv = {},
                                                 std::chrono::seconds timeout = std::chrono::seconds(0),
                                                 const std::vector<std::string>& hiddenEnv = {});

// Writers that also receive a child's streams as they are, best effort; either may be absent.
struct ChildTaps {
  Writer* out = nullptr;  // receives its standard output
  Writer* err = nullptr;  // receives its standard error
};

// `runCommandWithWriters` into the child destinations of `log`, each line
// tagged with `runPrefix` and " stream=stdout | " or " stream=stderr | ".
// `taps` also receive the streams as they are; `timeout` limits the child's time as there.
[[nodiscard]] Result<void> runCommandWithContext(const Context& ctx, const std::string& program,
                                                 const std::vector<std::string>& args, std::string_view runPrefix,
                                                 RunLog& log = runLog(), const EnvVars& extraEnv = {},
                                                 ChildTaps taps = {},
                                                 std::chrono::seconds timeout = std::chrono::seconds(0),
                                                 const std::vector<std::string>& hiddenEnv = {});

// Keeps the last line a child wrote to one stream (at most 400 bytes of it),
// for the reason of a failure: a hook's last word on standard error.
class LastLineTap final : public Writer {
public:
  [[nodiscard]] Result<void> write(std::string_view data) override;
  // The last line that is not blank, without surrounding white space and escaped; empty when there was none.
  [[nodiscard]] std::string lastLine() const;

private:
  std::string m_current;
  std::string m_last;
};

}  // namespace aw
