// The configuration file: decoded from a file as `--config` names it, then
// resolved into the settings a command runs with.
#include "config/config.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::string path = awfuzz::writeScratch("config.json", awfuzz::textOf(data, size));
  auto file = aw::loadConfigFile(path);
  if (file) (void)aw::resolveSettings(*file);
  return 0;
}
