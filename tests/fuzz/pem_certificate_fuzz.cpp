// A certificate file in lego's layout, as the inventory reads it: the first
// PEM block found in the text, and the whole file judged as one entry.
#include <chrono>

#include "base/timetext.hpp"
#include "lego/certificate_fields.hpp"
#include "lego/inventory.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::string_view text = awfuzz::textOf(data, size);
  (void)aw::firstPemBlock(text);
  std::string path = awfuzz::writeScratch("certificates/fuzz.acmewright.test.crt", text);
  // A fixed moment, so that a crash replays the same judgement.
  aw::SysTime now{std::chrono::seconds(1767225600)};
  (void)aw::parseCertificateFile(path, "fuzz.acmewright.test.crt", now);
  return 0;
}
