#include <gtest/gtest.h>

#include <string>

#include "base/strings.hpp"

namespace {

// Outside input shown in an error line keeps the line one line: every control
// character escaped, printable text (UTF-8 included) unchanged.
TEST(EscapeControl, ControlCharactersEscapedPrintableTextUnchanged) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text, 100% ok", "plain text, 100% ok"},
      {"a\nERROR: fake", "a\\nERROR: fake"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"esc\x1b[2J", "esc\\x1b[2J"},
      {"del\x7f", "del\\x7f"},
      {"b\xc3\xbc" "cher \xe2\x82\xac", "b\xc3\xbc" "cher \xe2\x82\xac"},
      {"c1 \xc2\x9b" "2J", "c1 \\u009b2J"},
      {"stray \xff byte", "stray \xff byte"},
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::escapeControl(c.in), c.want) << c.in;
}

}  // namespace
