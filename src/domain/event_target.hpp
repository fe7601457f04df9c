#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "domain/job_state.hpp"

namespace aw {

// Where a host's sendmail interface is when the configuration names none
// (the sendmail_path setting); mail targets hand their messages to it.
inline constexpr const char* kDefaultSendmailPath = "/usr/sbin/sendmail";

// One delivery target: a webhook, or a mail target whose URL is "mailto:ADDRESS[,ADDRESS...]".
struct EventTarget {
  std::string name;        // unique target name
  std::string url;         // the endpoint events are posted to
  std::string producerId;  // sent with every delivery
  std::string secretFile;  // path of the file holding the signing secret
  bool enabled = false;    // whether routing may use the target
  ZonedTime createdAt;
  ZonedTime updatedAt;

  bool operator==(const EventTarget&) const = default;
};

// One subscription of a target to event types; an empty list takes every type.
struct EventSubscription {
  std::string name;        // unique subscription name
  std::string targetName;  // the `name` of the target it delivers to
  std::vector<std::string> eventTypes;
  bool enabled = false;  // whether routing may use it
  ZonedTime createdAt;
  ZonedTime updatedAt;

  bool operator==(const EventSubscription&) const = default;
};

// The JSON form of `target`: every key in field order, times as RFC 3339 with fractional seconds.
[[nodiscard]] ojson eventTargetToJson(const EventTarget& target);

// The JSON form of `sub`: every key in field order, `event_types` an array (`[]` when empty).
[[nodiscard]] ojson eventSubscriptionToJson(const EventSubscription& sub);

}  // namespace aw
