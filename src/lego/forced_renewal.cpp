/*
 * Rewrites a renewal's arguments so that the remaining lifetime no longer decides, with the
 * family's force flag or, lacking one, a huge day threshold.
 */
#include "lego/forced_renewal.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace aw {

std::vector<std::string> legoForcedRenewalArgs(std::vector<std::string> renewArgs, LegoFamily family) {
  const LegoFamilyTraits& traits = legoFamilyTraits(family);
  if (!traits.renewForceFlag.empty()) {
    if (std::ranges::find(renewArgs, traits.renewForceFlag) == renewArgs.end())
      renewArgs.emplace_back(traits.renewForceFlag);
    return renewArgs;
  }
  // The bound skips a flag in last place, which has no value to replace.
  for (size_t i = 0; i + 1 < renewArgs.size(); ++i)
    if (renewArgs[i] == traits.renewDaysFlag) renewArgs[i + 1] = fmt::format("{}", kAlwaysDueDays);
  return renewArgs;
}

}  // namespace aw
