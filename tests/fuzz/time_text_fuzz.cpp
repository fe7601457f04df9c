// Time texts: RFC 3339 as the import file and the command line give it, and
// the stored form of the database. A time that is read must be written as a
// text that reads back as the same time.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/timetext.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

void checkWrittenReadsBack(aw::SysTime t, std::string_view input) {
  std::string written = aw::formatTime(t);
  auto again = aw::parseRfc3339(written);
  if (!again || *again != t) {
    std::fprintf(stderr, "time read from \"%.*s\" is written as \"%s\", which does not read back\n",
                 static_cast<int>(input.size()), input.data(), written.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No time text is longer than a line.
  if (size > 256) return 0;
  std::string_view text = awfuzz::textOf(data, size);
  if (auto t = aw::parseRfc3339(text)) checkWrittenReadsBack(*t, text);
  if (auto t = aw::parseDbTime(text)) checkWrittenReadsBack(*t, text);
  return 0;
}
