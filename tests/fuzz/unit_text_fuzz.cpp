// A service unit read back: the command line its ExecStart= starts and the
// job it runs, from text and from a units directory as `systemd` commands scan it.
#include "systemd/job_units.hpp"
#include "systemd/unit_text.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::string_view text = awfuzz::textOf(data, size);
  (void)aw::execStartArgv(text);
  (void)aw::execStartProgram(text);
  (void)aw::serviceJobRef(text);
  awfuzz::writeScratch("units/acmewright-fuzz.service", text);
  auto services = aw::scanJobServices(awfuzz::scratchDir() + "/units");
  (void)aw::findJobUnits(awfuzz::scratchDir() + "/units", services, "fuzz");
  return 0;
}
