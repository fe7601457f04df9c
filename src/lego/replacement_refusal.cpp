/*
 * Recognises a refused certificate replacement by either of two phrases in a text, and rewrites
 * lego's arguments so that the next run asks for none.
 */
#include "lego/replacement_refusal.hpp"

#include <algorithm>

namespace aw {

namespace {

constexpr std::string_view kAlreadyReplaced = "alreadyReplaced";
constexpr std::string_view kNotRequester = "requester account did not request the certificate being replaced";

}  // namespace

bool isReplacementRefusal(std::string_view text) {
  return text.find(kAlreadyReplaced) != std::string_view::npos || text.find(kNotRequester) != std::string_view::npos;
}

size_t replacementRefusalLongestText() { return std::max(kAlreadyReplaced.size(), kNotRequester.size()); }

std::vector<std::string> withoutReplacement(const std::vector<std::string>& actionArgs, LegoFamily family) {
  std::vector<std::string> out;
  bool removed = false;
  for (const auto& a : actionArgs) {
    if (a == "--ari-enable" || a.starts_with("--ari-enable=")) {
      removed = true;
      continue;
    }
    out.push_back(a);
  }
  // Dropping --ari-enable is enough where it was given, and V4Before419 never gets --ari-disable.
  // Otherwise that flag is added, once.
  if (removed || family == LegoFamily::V4Before419) return out;
  if (std::ranges::find(out, "--ari-disable") == out.end()) out.emplace_back("--ari-disable");
  return out;
}

}  // namespace aw
