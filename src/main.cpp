#include <exception>
#include <iostream>
#include <new>
#include <unistd.h>

#include "base/fd_stream.hpp"
#include "base/strings.hpp"
#include "cli/commands.hpp"
#include "cmdline/command.hpp"
#include "sys/signals.hpp"

namespace {

// Runs the command tree; every failure inside ends as a result or as one of
// the exceptions `main` turns into a line.
int run(int argc, char** argv) {
  aw::AppOptions opts;
  auto root = aw::newRootCommand(opts, aw::commandWordOf(argc, argv), aw::commandWordOf(argc, argv, 1));
  aw::FdOStream out(STDOUT_FILENO);
  aw::CommandIo io{out, std::cerr};
  int status = aw::executeTree(*root, argc, argv, io);
  // A run stopped by SIGTERM or SIGINT ends with the status a shell expects of it.
  if (int sig = aw::interruptSignal(); sig != 0) status = 128 + sig;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output is an error to handle (EPIPE), never a reason to die.
  aw::ignoreSigpipe();
  // No exception may end the program with an abort: each becomes one line and status 1.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "unexpected error: " << aw::escapeControl(e.what()) << "\n";
  } catch (...) {
    std::cerr << "unexpected error\n";
  }
  return 1;
}
