/*
 * Turns a renewal information record into a JSON object that keeps the same keys throughout, with
 * null standing for an unknown time, an empty URL or an empty error.
 */
#include "cli/renewal_info_view.hpp"

#include <chrono>
#include <optional>

namespace aw {

namespace {

// Rounds down to the whole second, so 10:00:05.9 is shown as 10:00:05.
ojson timeOrNull(const std::optional<SysTime>& t) {
  if (!t) return nullptr;
  return formatTime(std::chrono::floor<std::chrono::seconds>(*t));
}

}  // namespace

ojson renewalInfoToJson(const RenewalInfoRecord& r, SysTime now) {
  ojson o = ojson::object();
  o["offered"] = r.offered;
  o["sha256"] = r.sha256;
  // Both ends come from one optional window, so they are null together.
  o["start"] = timeOrNull(r.window ? std::optional<SysTime>(r.window->start) : std::nullopt);
  o["end"] = timeOrNull(r.window ? std::optional<SysTime>(r.window->end) : std::nullopt);
  o["chosen_at"] = timeOrNull(r.chosenAt);
  o["explanation_url"] = r.explanationUrl.empty() ? ojson(nullptr) : ojson(r.explanationUrl);
  o["fetched_at"] = timeOrNull(r.fetchedAt);
  o["next_fetch_at"] = timeOrNull(r.nextFetchAt);
  o["phase"] = renewalWindowPhaseName(renewalWindowPhase(r, now));
  o["error"] = r.error.empty() ? ojson(nullptr) : ojson(r.error);
  return o;
}

}  // namespace aw
