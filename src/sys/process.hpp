#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace aw {

// How a child ended: an exit code, or the signal that killed it.
struct ExitStatus {
  int code = 0;    // exit code when `signal` is 0
  int signal = 0;  // terminating signal, 0 when the child exited

  [[nodiscard]] bool success() const { return signal == 0 && code == 0; }
  // "exit status 3" or "signal: killed".
  [[nodiscard]] std::string text() const;
};

// A child process to start from an argument vector (never through a shell).
struct ProcessSpec {
  std::vector<std::string> argv;                // argv[0]: a path, or a bare name searched in PATH
  std::optional<std::vector<std::string>> env;  // NAME=value entries; nullopt inherits
  std::optional<std::string> stdinData;         // fed to standard input, else /dev/null
  std::string cwd;                              // empty: the current directory
  std::optional<Context> cancel;                // when it ends, the child is ended (see runProcessStreaming)
  bool ownProcessGroup = false;                 // the child leads a process group of its own, ended as a whole
  bool dieWithParent = false;                   // the child is killed (SIGKILL) when this process dies
  std::chrono::milliseconds timeout{0};         // above 0: the child is killed after this long
  std::chrono::milliseconds drainGrace{2000};   // how long its pipes are still read after it exited
};

// Receives output chunks as they arrive.
using ChunkSink = std::function<void(std::string_view)>;

// Starts `spec`, hands its standard output and error to `onOut` and `onErr`
// as they arrive, waits for the child itself (not for the end of its pipes,
// which a background grandchild may keep open), reads what is left in the
// pipes for at most `drainGrace`, and returns how it ended. A child that
// cannot be started is an error ("start <argv0>: ..."); when exec refused a
// file that exists, it says why in words (its #! line ends with a carriage
// return or names an interpreter that does not exist, it is not executable,
// its arguments are longer than the system takes). When `cancel` ends
// with a signal (SIGTERM or SIGINT under an `InterruptWatch`), the child (its
// group) gets SIGTERM, SIGKILL two seconds later, and the call fails with the
// context's `interruptedError`; no child starts once that has happened. When
// `cancel` ends otherwise, the child is killed at once (SIGKILL) and the call
// returns how it ended. A child that outlives `timeout` is killed: "<argv0>
// timed out after <n> ms".
[[nodiscard]] Result<ExitStatus> runProcessStreaming(const ProcessSpec& spec, const ChunkSink& onOut,
                                                     const ChunkSink& onErr);

// The whole captured output of a finished child.
struct ProcessOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs `spec` to completion, capturing both output streams.
[[nodiscard]] Result<ProcessOutput> runProcess(const ProcessSpec& spec);

// Where `program` would be started from: a name with "/" names the file
// itself, a bare name is searched in PATH, or when PATH is unset or empty in the
// system's default path (never the current directory); nullopt when no
// executable file is found.
[[nodiscard]] std::optional<std::string> lookPath(const std::string& program);

}  // namespace aw
