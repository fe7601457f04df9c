// A job's verify endpoints ("[NAME@]HOST:PORT"), one per input line: each
// parsed and written back, and the whole list cleaned as a job stores it.
// Nothing is connected to.
#include "domain/verify_endpoint.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::vector<std::string> lines = awfuzz::linesOf(awfuzz::textOf(data, size));
  for (const auto& line : lines) {
    auto endpoint = aw::parseVerifyEndpoint(line);
    if (!endpoint) continue;
    (void)aw::formatVerifyEndpoint(*endpoint);
    (void)aw::verifyEndpointAddress(*endpoint);
  }
  (void)aw::normalizeVerifyEndpoints(lines);
  (void)aw::defaultVerifyName(lines);
  return 0;
}
