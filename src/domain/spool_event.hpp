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
  std::string EventID;
  int64_t JobID = 0;
  std::string JobName;
  int64_t RunID = 0;
  std::string EventType;
  std::string Status;
  std::string Severity;
  std::string Fingerprint;
  std::string Message;
  std::string Payload;  // the JSON bytes that are signed and sent, never re-serialised
  std::string DeliveryStatus;
  int64_t AttemptCount = 0;
  std::string LastError;
  SysTime CreatedAt{};
  std::optional<SysTime> DeliveredAt;

  bool operator==(const SpoolEvent&) const = default;
};

// Delivery states of a spooled event.
inline constexpr const char* kDeliveryPending = "pending";
inline constexpr const char* kDeliveryDelivered = "delivered";
inline constexpr const char* kDeliveryFailed = "failed";

// The JSON form of `ev`: keys in field order, `job_id`, `last_error` and
// `delivered_at` left out when 0, empty or absent, and `payload` as the JSON
// value itself; fails when the stored payload is not valid JSON.
[[nodiscard]] Result<ojson> spoolEventToJSON(const SpoolEvent& ev);

}  // namespace aw
