// The DER decoding of one certificate into the fields the inventory shows.
#include "lego/certificate_fields.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  (void)aw::parseCertificateDer(awfuzz::textOf(data, size));
  return 0;
}
