#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace aw {

using TextList = std::optional<std::vector<std::string>>;

// One certificate job. Lists and `Enabled` may be absent (nullopt), which is
// distinct from empty; an absent `Enabled` counts as enabled.
struct JobConfig {
  int64_t id = 0;
  std::string name;
  std::string email;
  std::string provider;
  TextList domains;
  TextList dnsResolvers;
  std::string httpWebroot;
  int64_t days = 0;
  TextList extraArgs;
  std::optional<bool> enabled;
  std::string schedule;
  std::string onCalendar;
  std::string postHookOn;   // "success" or "changed"; empty: the post_hook_on setting
  std::string renewWindow;  // "days" or "lifetime"; empty: the renew_window setting
  TextList verify;          // endpoints that must serve the renewed certificate, "[NAME@]HOST:PORT"

  // Whether the job takes part in runs (absent counts as enabled).
  [[nodiscard]] bool isEnabled() const { return enabled.value_or(true); }

  bool operator==(const JobConfig&) const = default;
};

// The JSON form of `job`: fifteen keys in field order, `id` left out when 0.
[[nodiscard]] ojson jobToJson(const JobConfig& job);

// Decodes one job object `v`; `where` names it in errors ("jobs[2]").
[[nodiscard]] Result<JobConfig> jobFromJson(const json& v, std::string_view where);

}  // namespace aw
