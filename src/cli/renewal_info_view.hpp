#pragma once

#include "base/json.hpp"
#include "base/timetext.hpp"
#include "domain/renewal_info.hpp"

namespace aw {

// The JSON form of a job's renewal information as `status` and `jobs show`
// print it, with the window's phase at `now`: `offered`, `sha256` of the
// certificate it is about, `start`, `end`, `chosen_at`, `explanation_url`,
// `fetched_at`, `next_fetch_at` (null when unknown), `phase` and `error`.
[[nodiscard]] ojson renewalInfoToJson(const RenewalInfoRecord& record, SysTime now);

}  // namespace aw
