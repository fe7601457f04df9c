#include "domain/unit_base.hpp"

#include "base/strings.hpp"

namespace aw {

std::string sanitizeUnitName(std::string_view name) {
  if (name.empty()) return "job";
  // Each character outside the set becomes one '-': a multi-byte UTF-8
  // character as a whole, and so does each byte that is not UTF-8 (which the
  // unit-name pattern would let through).
  std::string s;
  std::string lower = toLower(name);
  for (size_t i = 0; i < lower.size();) {
    char c = lower[i];
    auto ch = decodeUtf8(lower, i);
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    s += keep ? c : '-';
    i += ch ? ch->len : 1;
  }
  std::string out(trimChars(s, "-."));
  return out.empty() ? "job" : out;
}

std::string jobUnitBase(std::string_view jobName) {
  std::string base = sanitizeUnitName(jobName);
  // A generation gives the first job with the base of the delivery or check
  // units the next free base, which is this one.
  return base == kEventsFlushUnitBase || base == kCheckUnitBase ? base + "-2" : base;
}

}  // namespace aw
