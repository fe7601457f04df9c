/*
 * Builds the spool event that announces a certificate crossing a threshold. The threshold decides
 * type, status, severity and message; the job, threshold and digest give the fingerprint and ID;
 * the certificate's details become the raw part. The shared second step then serializes all this
 * into the payload and adds the job, time and delivery state. That step copies the event's fields
 * into the payload, so they must be set before it runs.
 */
#include "events/certificate_event.hpp"

#include <chrono>
#include <cmath>

#include "base/json.hpp"
#include "events/run_event.hpp"

namespace aw {

std::string_view certificateThresholdName(CertificateThreshold threshold) {
  switch (threshold) {
    case CertificateThreshold::Third: return "third";
    case CertificateThreshold::Sixth: return "sixth";
    case CertificateThreshold::Expired: return "expired";
  }
  // Reached only by a value outside the enumerators.
  return "third";
}

// Without `domains` the subject carries null, which stays distinct from an empty list. The
// payload's time is cut to whole seconds, while `createdAt` in the event is stored as given.
SpoolEvent jobNoticeEvent(SpoolEvent ev, json raw, int64_t jobId, const std::string& jobName,
                          const std::optional<std::vector<std::string>>& domains, SysTime createdAt,
                          const std::string& sourceInstance) {
  // A plain object keeps its keys in byte order, as in a run's event.
  json payload = {
      {"event_type", ev.eventType},
      {"fingerprint", ev.fingerprint},
      {"message", ev.message},
      {"occurred_at", formatTime(std::chrono::floor<std::chrono::seconds>(createdAt))},
      {"producer_event_id", ev.eventId},
      {"raw", std::move(raw)},
      {"severity", ev.severity},
      {"source_instance", sourceInstance},
      {"source_system", "acmewright"},
      {"status", ev.status},
      {"subject", {{"domains", domains ? json(*domains) : json(nullptr)}, {"kind", "job"}, {"name", jobName}}},
  };
  // The payload is a finished text from here on: a later change to the type, message or ID of `ev`
  // would not reach it.
  ev.payload = compactJson(payload);
  ev.jobId = jobId;
  ev.jobName = jobName;
  ev.runId = 0;
  ev.deliveryStatus = DeliveryStatus::Pending;
  ev.createdAt = createdAt;
  return ev;
}

SpoolEvent newCertificateEventAt(const CertificateCrossing& c, SysTime createdAt, const std::string& sourceInstance) {
  SpoolEvent ev;
  std::string_view threshold = certificateThresholdName(c.threshold);
  // The message gives the end time here, as the days left are negative by now.
  if (c.threshold == CertificateThreshold::Expired) {
    ev.eventType = kEventCertificateExpired;
    ev.status = "error";
    ev.severity = "critical";
    ev.message = fmt::format("acmewright certificate of {} expired at {}", c.jobName, c.notAfter);
  } else {
    ev.eventType = kEventCertificateExpiring;
    ev.status = "warning";
    // Only the severity rises from a third to a sixth; the status stays "warning" for both.
    ev.severity = c.threshold == CertificateThreshold::Sixth ? "critical" : "warning";
    ev.message = fmt::format("acmewright certificate of {} expires in {:.2f} days, less than a {} of its {:.2f}",
                             c.jobName, c.daysLeft, threshold, c.lifetimeDays);
  }
  // Holds neither threshold nor digest, so all certificate notices of one job share it while their
  // event IDs differ.
  ev.fingerprint = "acmewright:" + c.jobName + ":certificate";
  // Twelve hex digits tell certificates of one job apart; the notice table keeps the whole digest.
  ev.eventId =
      fmt::format("acmewright-{}-certificate-{}-{}", sanitizeEventName(c.jobName), threshold, c.sha256.substr(0, 12));

  // Rounded to the two decimals the message shows: 9.876 becomes 987.6, then 988, then 9.88.
  const json raw = {{"days_left", std::round(c.daysLeft * 100) / 100},
                    {"lifetime_days", std::round(c.lifetimeDays * 100) / 100},
                    {"not_after", c.notAfter},
                    {"not_before", c.notBefore},
                    {"path", c.path},
                    {"provider", c.provider},
                    {"serial_number", c.serialNumber},
                    {"sha256", c.sha256},
                    {"threshold", threshold}};
  return jobNoticeEvent(std::move(ev), raw, c.jobId, c.jobName, c.domains, createdAt, sourceInstance);
}

}  // namespace aw
