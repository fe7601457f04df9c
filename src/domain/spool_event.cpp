#include "domain/spool_event.hpp"

namespace aw {

Result<ojson> spoolEventToJson(const SpoolEvent& ev) {
  ojson payload;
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
  out["payload"] = std::move(payload);
  out["delivery_status"] = ev.deliveryStatus;
  out["attempt_count"] = ev.attemptCount;
  if (!ev.lastError.empty()) out["last_error"] = ev.lastError;
  out["created_at"] = formatTime(ev.createdAt);
  if (ev.deliveredAt) out["delivered_at"] = formatTime(*ev.deliveredAt);
  return out;
}

}  // namespace aw
