// The environment file, read into variables without touching the environment.
#include "sys/env.hpp"
#include "sys/env_file.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::string path = awfuzz::writeScratch("acmewright.env", awfuzz::textOf(data, size));
  aw::EnvVars vars;
  (void)aw::readEnvFileVars(path, vars);
  return 0;
}
