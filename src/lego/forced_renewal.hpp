#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lego/lego_family.hpp"

namespace aw {

// A renewal threshold in days that every certificate has reached: lego 4
// renews when the whole days left are at most the threshold.
inline constexpr int64_t kAlwaysDueDays = 365 * 1000;

// `renewArgs` (a renewal's action arguments, as `legoActionArgs` builds
// them) changed so that lego of `family` renews whatever the threshold says:
// lego 5 gets --renew-force, 4.x its --days raised to `kAlwaysDueDays`.
[[nodiscard]] std::vector<std::string> legoForcedRenewalArgs(std::vector<std::string> renewArgs, LegoFamily family);

}  // namespace aw
