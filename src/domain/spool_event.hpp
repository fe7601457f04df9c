#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/timetext.hpp"

namespace aw {

// One spooled event: the webhook payload of one run and its delivery state.
struct SpoolEvent {
  std::string eventId;
  int64_t jobId = 0;
  std::string jobName;
  int64_t runId = 0;
  std::string eventType;
  std::string status;
  std::string severity;
  std::string fingerprint;
  std::string message;
  std::string payload;  // the JSON bytes that are signed and sent, never re-serialised
  std::string deliveryStatus;
  int64_t attemptCount = 0;
  std::string lastError;
  SysTime createdAt{};
  std::optional<SysTime> deliveredAt;

  bool operator==(const SpoolEvent&) const = default;
};

// Delivery states of a spooled event.
inline constexpr const char* kDeliveryPending = "pending";
inline constexpr const char* kDeliveryDelivered = "delivered";
inline constexpr const char* kDeliveryFailed = "failed";

// The JSON form of `ev`: keys in field order, `job_id`, `last_error` and
// `delivered_at` left out when 0, empty or absent, and `payload` as the JSON
// value itself; fails when the stored payload is not valid JSON.
[[nodiscard]] Result<ojson> spoolEventToJson(const SpoolEvent& ev);

}  // namespace aw
