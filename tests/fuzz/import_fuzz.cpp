// The job import file: its jobs read as `jobs import` reads them, each then
// checked and written out as a stored job would be.
#include "base/json.hpp"
#include "config/config.hpp"
#include "domain/job.hpp"
#include "domain/job_rules.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::string path = awfuzz::writeScratch("import.json", awfuzz::textOf(data, size));
  auto file = aw::loadImportFile(path);
  if (!file) return 0;
  for (const auto& draft : file->jobs) {
    auto job = aw::normalizeJobForStore(draft);
    if (job) (void)aw::indentJson(aw::jobToJson(*job));
  }
  return 0;
}
