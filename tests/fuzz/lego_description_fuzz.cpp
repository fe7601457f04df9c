// What lego tells of itself: the text before the input's first NUL byte is
// the output of `lego --version`, the rest that of `lego --help`; the whole
// input is also the program file searched for the DNS providers it links.
// The help is also read for the certificate options it lists, as the help of
// each command of each family. Nothing is started: the answers are given as text.
#include "domain/provider.hpp"
#include "lego/lego_ca_options.hpp"
#include "lego/lego_family.hpp"
#include "lego/lego_probe.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::string_view text = awfuzz::textOf(data, size);
  size_t cut = text.find('\0');
  std::string_view version = text.substr(0, cut);
  std::string_view help = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  (void)aw::detectLegoFamily(version, help);
  for (aw::LegoFamily f : {aw::LegoFamily::V4Before419, aw::LegoFamily::V4From419, aw::LegoFamily::V5})
    (void)aw::legoCertOptionSupportFromHelp(f, help, help, help);
  std::string path = awfuzz::writeScratch("lego", text);
  for (aw::Provider p : {aw::Provider::Godaddy, aw::Provider::LiquidWeb, aw::Provider::Http}) {
    (void)aw::legoBinaryHasProvider(path, p);
  }
  return 0;
}
