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
  int64_t ID = 0;
  std::string Name;
  std::string Email;
  std::string Provider;
  TextList Domains;
  TextList DnsResolvers;
  std::string HttpWebroot;
  int64_t Days = 0;
  TextList ExtraArgs;
  std::optional<bool> Enabled;
  std::string Schedule;
  std::string OnCalendar;

  // Whether the job takes part in runs (absent counts as enabled).
  [[nodiscard]] bool isEnabled() const { return Enabled.value_or(true); }

  bool operator==(const JobConfig&) const = default;
};

// The JSON form of `job`: twelve keys in field order, `id` left out when 0.
[[nodiscard]] ojson jobToJSON(const JobConfig& job);

// Decodes one job object `v`; `where` names it in errors ("jobs[2]").
[[nodiscard]] Result<JobConfig> jobFromJSON(const json& v, std::string_view where);

}  // namespace aw
