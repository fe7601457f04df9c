// The leaf of a job's certificate that a run compares with what an endpoint
// serves: from text, and from a file as the run reads it.
#include "lego/leaf_certificate.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::string_view text = awfuzz::textOf(data, size);
  (void)aw::leafCertificateOf(text);
  (void)aw::readLeafCertificate(awfuzz::writeScratch("leaf.crt", text));
  return 0;
}
