#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/timetext.hpp"

namespace aw {

// Delivery state of a spooled event: never attempted, last attempt succeeded, last attempt failed.
enum class DeliveryStatus { Pending, Delivered, Failed };

// The stored and printed text of `status`: "pending", "delivered" or "failed".
[[nodiscard]] std::string_view deliveryStatusText(DeliveryStatus status);

// The state named by `text`; any other text is an error.
[[nodiscard]] Result<DeliveryStatus> parseDeliveryStatus(std::string_view text);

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
  DeliveryStatus deliveryStatus = DeliveryStatus::Pending;
  int64_t attemptCount = 0;
  std::string lastError;
  SysTime createdAt{};
  int createdAtOffsetMinutes = 0;  // the UTC offset created_at is written in (east of UTC; 0 is Z)
  std::optional<SysTime> deliveredAt;

  bool operator==(const SpoolEvent&) const = default;
};

// The JSON form of `ev`: keys in field order, `job_id`, `last_error` and
// `delivered_at` left out when 0, empty or absent, and `payload` as the JSON
// value itself; fails when the stored payload is not valid JSON.
[[nodiscard]] Result<ojson> spoolEventToJson(const SpoolEvent& ev);

}  // namespace aw
