#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lego/lego_family.hpp"

namespace aw {

// Whether `text` (lego's output) holds the CA's refusal of an order that
// names the certificate it replaces: the problem type "alreadyReplaced", or
// "requester account did not request the certificate being replaced".
[[nodiscard]] bool isReplacementRefusal(std::string_view text);

// The longest of the texts `isReplacementRefusal` looks for, so that a
// watcher of output in pieces knows how much of a piece to keep.
[[nodiscard]] size_t replacementRefusalLongestText();

// `actionArgs` for one more attempt of a renewal by a lego of `family` that
// names no replaced certificate: without --ari-enable where the job turned
// lego's renewal information on (4.12 to 4.19), else with --ari-disable for
// the families that have it (4.20 and later, 5); unchanged before 4.19.
[[nodiscard]] std::vector<std::string> withoutReplacement(const std::vector<std::string>& actionArgs,
                                                          LegoFamily family);

}  // namespace aw
