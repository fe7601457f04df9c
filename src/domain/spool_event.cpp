#include "domain/spool_event.hpp"

namespace aw {

Result<ojson> spoolEventToJSON(const SpoolEvent& ev) {
  ojson payload;
  try {
    payload = ojson::parse(ev.Payload);
  } catch (const ojson::exception& e) {
    return fail("json: invalid payload of event {}: {}", ev.EventID, e.what());
  }
  ojson out = ojson::object();
  out["event_id"] = ev.EventID;
  if (ev.JobID != 0) out["job_id"] = ev.JobID;
  out["job_name"] = ev.JobName;
  out["run_id"] = ev.RunID;
  out["event_type"] = ev.EventType;
  out["status"] = ev.Status;
  out["severity"] = ev.Severity;
  out["fingerprint"] = ev.Fingerprint;
  out["message"] = ev.Message;
  out["payload"] = std::move(payload);
  out["delivery_status"] = ev.DeliveryStatus;
  out["attempt_count"] = ev.AttemptCount;
  if (!ev.LastError.empty()) out["last_error"] = ev.LastError;
  out["created_at"] = formatTime(ev.CreatedAt);
  if (ev.DeliveredAt) out["delivered_at"] = formatTime(*ev.DeliveredAt);
  return out;
}

}  // namespace aw
