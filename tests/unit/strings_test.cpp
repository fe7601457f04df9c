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
      {"b\xc3\xbc"
       "cher \xe2\x82\xac",
       "b\xc3\xbc"
       "cher \xe2\x82\xac"},
      {"c1 \xc2\x9b"
       "2J",
       "c1 \\u009b2J"},
      {"stray \xff byte", "stray \xff byte"},
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::escapeControl(c.in), c.want) << c.in;
}

// A table cell: every C0 character (tab and line feed too) and DEL as \xNN,
// C1 and the bidirectional overrides and isolates as \uNNNN, a byte that is
// not UTF-8 as \xNN; other text, escapes already written included, unchanged.
TEST(EscapeCell, ControlAndBidirectionalCharactersEscaped) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\nFAKE\ttrue", "a\\x0aFAKE\\x09true"},
      {"esc\x1b]0;t\x07 del\x7f", "esc\\x1b]0;t\\x07 del\\x7f"},
      {"c1 \xc2\x80 \xc2\x9b"
       "2J \xc2\xa0",
       "c1 \\u0080 \\u009b2J \xc2\xa0"},
      {"\xe2\x80\xaa \xe2\x80\xae \xe2\x81\xa6 \xe2\x81\xa9 \xe2\x80\xaf \xe2\x81\xa5",
       "\\u202a \\u202e \\u2066 \\u2069 \xe2\x80\xaf \xe2\x81\xa5"},
      {"stray \xff \x9b byte", "stray \\xff \\x9b byte"},
      {"b\xc3\xbc"
       "cher \\x0a",
       "b\xc3\xbc"
       "cher \\x0a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::escapeCell(c.in), c.want) << c.in;
}

}  // namespace
