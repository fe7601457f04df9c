/*
 * Converts delivery states to text and back, and builds the JSON form of a spooled event from its
 * fields and its stored payload text.
 */
#include "domain/spool_event.hpp"

namespace aw {

std::string_view deliveryStatusText(DeliveryStatus status) {
  switch (status) {
    case DeliveryStatus::Pending: return "pending";
    case DeliveryStatus::Delivered: return "delivered";
    case DeliveryStatus::Failed: return "failed";
  }
  return "pending";
}

Result<DeliveryStatus> parseDeliveryStatus(std::string_view text) {
  // The match is exact: "Pending" or a padded "pending" is an error, as nothing is trimmed or
  // lower-cased.
  for (auto s : {DeliveryStatus::Pending, DeliveryStatus::Delivered, DeliveryStatus::Failed})
    if (deliveryStatusText(s) == text) return s;
  return fail("unknown delivery status {}", quote(text));
}

// As deep as the configuration's readers take: our own payloads are a few
// levels deep, and an indented listing of a deeper one grows with the
// square of its depth.
constexpr size_t kMaxPayloadDepth = 64;

Result<ojson> spoolEventToJson(const SpoolEvent& ev) {
  ojson payload;
  // Depth is measured on the raw text, so a payload that is too deep is refused before any tree is
  // built. 64 levels pass, 65 fail.
  if (jsonNestingDepth(ev.payload) > kMaxPayloadDepth)
    return fail("json: invalid payload of event {}: nested deeper than {} levels", ev.eventId, kMaxPayloadDepth);
  // The parser throws on malformed text, an empty payload included; the catch turns that into an
  // error naming the event.
  try {
    payload = ojson::parse(ev.payload);
  } catch (const ojson::exception& e) {
    return fail("json: invalid payload of event {}: {}", ev.eventId, e.what());
  }
  ojson out = ojson::object();
  out["event_id"] = ev.eventId;
  if (ev.jobId != 0) out["job_id"] = ev.jobId;
  out["job_name"] = ev.jobName;
  out["run_id"] = ev.runId;
  out["event_type"] = ev.eventType;
  out["status"] = ev.status;
  out["severity"] = ev.severity;
  out["fingerprint"] = ev.fingerprint;
  out["message"] = ev.message;
  // This is a parsed copy, so printing it may differ in spacing from the stored bytes.
  // `ev.payload` stays unchanged and remains the text to sign and send.
  out["payload"] = std::move(payload);
  out["delivery_status"] = deliveryStatusText(ev.deliveryStatus);
  out["attempt_count"] = ev.attemptCount;
  if (!ev.lastError.empty()) out["last_error"] = ev.lastError;
  out["created_at"] = formatTime(ev.createdAt);
  if (ev.deliveredAt) out["delivered_at"] = formatTime(*ev.deliveredAt);
  return out;
}

}  // namespace aw
