#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/writer.hpp"
#include "run/run_log.hpp"

namespace aw {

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
// standard input empty, environment and working directory inherited, its
// standard output and error passed to `out` and `err` as they arrive. The
// child is killed when `ctx` ends. Fails with the start failure, with the
// exit status ("exit status 1") or signal, or with the first failed write.
[[nodiscard]] Result<void> runCommandWithWriters(const Context& ctx, const std::string& program,
                                                 const std::vector<std::string>& args, Writer& out, Writer& err);

// `runCommandWithWriters` into the child destinations of `log`, each line
// tagged with `runPrefix` and " stream=stdout | " or " stream=stderr | ".
[[nodiscard]] Result<void> runCommandWithContext(const Context& ctx, const std::string& program,
                                                 const std::vector<std::string>& args, std::string_view runPrefix,
                                                 RunLog& log = runLog());

}  // namespace aw
