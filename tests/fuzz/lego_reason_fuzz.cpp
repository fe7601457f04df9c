// What a failed lego printed: the text before the input's first NUL byte is
// its standard output, the rest its standard error, each handed to the watch
// in pieces cut where the input has a 0x01 byte. The reason found must stay
// within its bounds, whatever the output.
#include <cstdlib>

#include "lego/lego_reason.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

void feed(aw::Writer& w, std::string_view text) {
  while (!text.empty()) {
    size_t cut = text.find('\x01');
    (void)w.write(text.substr(0, cut));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::string_view text = awfuzz::textOf(data, size);
  size_t nul = text.find('\0');
  aw::LegoOutputWatch watch;
  feed(watch.out(), text.substr(0, nul));
  if (nul != std::string_view::npos) feed(watch.err(), text.substr(nul + 1));
  aw::LegoReason reason = watch.reason();
  if (reason.lines.size() > aw::kLegoReasonLines || reason.problems.size() > aw::kLegoReasonLines) std::abort();
  // Escaping may write a byte as four; the cut mark adds three.
  for (const auto& line : reason.lines)
    if (line.size() > 4 * aw::kLegoReasonLineBytes + 3 || line.find('\n') != std::string::npos) std::abort();
  (void)aw::legoReasonSuffix(reason);
  (void)reason.validationProblem();
  return 0;
}
