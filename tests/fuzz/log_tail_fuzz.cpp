// The end of the run log as `logs` prints it: the first byte of the input is
// the number of lines asked for, the rest the log file; read once with the
// command's own line limit and once with a short one, so that cut lines are
// reached by short inputs too.
#include "base/file_tail.hpp"
#include "run/run_log.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > awfuzz::kMaxInput) return 0;
  size_t count = data[0];
  std::string path = awfuzz::writeScratch("acmewright.log", awfuzz::textOf(data + 1, size - 1));
  (void)aw::readLogTail(path, static_cast<int64_t>(count));
  (void)aw::readLastLines(path, count, {16, " [cut]"});
  return 0;
}
