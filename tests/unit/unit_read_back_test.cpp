#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "systemd/unit_text.hpp"

namespace {

using aw::UnitValueEnd;

// What systemd would read otherwise than written is refused: bytes that are
// not UTF-8 anywhere, a final backslash only where the value ends its line bare.
TEST(CheckSystemdReadsBack, NotUtf8AnywhereAndAFinalBackslashWhereBare) {
  struct Case {
    std::string value;
    UnitValueEnd end;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases{
      {"daily", UnitValueEnd::Bare, ""},
      {"", UnitValueEnd::Bare, ""},
      {"/etc/caf\xc3\xa9 \xe2\x80\xa8.env", UnitValueEnd::Bare, ""},
      {"/etc/back\\slash", UnitValueEnd::Bare, ""},
      {"daily\\", UnitValueEnd::Bare, "invalid systemd unit v: ends with a backslash"},
      {"daily\\\\", UnitValueEnd::Bare, "invalid systemd unit v: ends with a backslash"},
      {"/srv/www\\", UnitValueEnd::Quoted, ""},
      {"/opt/bin\xff/acmewright", UnitValueEnd::Quoted, "invalid systemd unit v: not valid UTF-8"},
      {"/etc/conf\xc3.json", UnitValueEnd::Bare, "invalid systemd unit v: not valid UTF-8"},
      {"\xed\xa0\x80", UnitValueEnd::Quoted, "invalid systemd unit v: not valid UTF-8"},  // a surrogate
      {"\xc0\xaf", UnitValueEnd::Quoted, "invalid systemd unit v: not valid UTF-8"},      // an overlong "/"
      {"/x\xff\\", UnitValueEnd::Bare, "invalid systemd unit v: not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = aw::checkSystemdReadsBack("v", c.value, c.end);
    EXPECT_EQ(r ? "" : r.error().text(), c.error) << testing::PrintToString(c.value);
  }
}

}  // namespace
