#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "domain/provider.hpp"
#include "domain/renew_policy.hpp"

namespace aw {

using TextList = std::optional<std::vector<std::string>>;

// One certificate job as the program keeps and runs it: checked and
// normalised (see `normalizeJobForStore`), its closed sets typed. Lists and
// `enabled` may be absent (nullopt), which is distinct from empty; an absent
// `enabled` counts as enabled.
struct JobConfig {
  int64_t id = 0;
  std::string name;
  std::string email;
  Provider provider = Provider::Godaddy;
  TextList domains;
  TextList dnsResolvers;
  std::string httpWebroot;
  int64_t days = 0;
  TextList extraArgs;
  std::optional<bool> enabled;
  std::string schedule;
  std::string onCalendar;
  std::optional<PostHookOn> postHookOn;    // nullopt: the post_hook_on setting
  std::optional<RenewWindow> renewWindow;  // nullopt: the renew_window setting
  TextList verify;                         // endpoints that must serve the renewed certificate, "[NAME@]HOST:PORT"
  // The job's own hooks, shell commands: `preHook` runs before lego (empty:
  // none), `postHook` after it in place of the post_hook setting (empty: that setting).
  std::string preHook;
  std::string postHook;
  TextList unitReadWritePaths;  // directories its service may write to besides its own, absolute

  // Whether the job takes part in runs (absent counts as enabled).
  [[nodiscard]] bool isEnabled() const { return enabled.value_or(true); }

  bool operator==(const JobConfig&) const = default;
};

// A job as it was typed on the command line or written in an import file:
// every field as given, words not yet checked. `normalizeJobForStore` makes a
// `JobConfig` of it.
struct JobDraft {
  int64_t id = 0;
  std::string name;
  std::string email;
  std::string provider;  // a provider's name or alias; empty means godaddy
  TextList domains;
  TextList dnsResolvers;
  std::string httpWebroot;
  int64_t days = 0;
  TextList extraArgs;
  std::optional<bool> enabled;
  std::string schedule;
  std::string onCalendar;
  std::string postHookOn;   // "success" or "changed", any letter case; blank: the post_hook_on setting
  std::string renewWindow;  // "days" or "lifetime", any letter case; blank: the renew_window setting
  TextList verify;
  // The job's own hooks, as typed.
  std::string preHook;
  std::string postHook;
  TextList unitReadWritePaths;

  bool operator==(const JobDraft&) const = default;
};

// `job` as a draft, its words written out, for an edit that starts from the stored job.
[[nodiscard]] JobDraft draftOf(const JobConfig& job);

// The JSON form of `job`: eighteen keys in field order, `id` left out when 0,
// `post_hook_on` and `renew_window` empty when the job leaves them to the settings.
[[nodiscard]] ojson jobToJson(const JobConfig& job);

// Decodes one job object `v`; `where` names it in errors ("jobs[2]").
[[nodiscard]] Result<JobDraft> jobFromJson(const json& v, std::string_view where);

}  // namespace aw
