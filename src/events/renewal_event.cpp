#include "events/renewal_event.hpp"

#include <chrono>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "events/run_event.hpp"

namespace aw {

namespace {

std::string seconds(SysTime t) { return formatTime(std::chrono::floor<std::chrono::seconds>(t)); }

}  // namespace

std::string renewalNoticeName(const RenewalWindow& window) {
  return fmt::format("renewal:{}/{}", seconds(window.start), seconds(window.end));
}

SpoolEvent newRenewalRequestedEventAt(const RenewalRequest& r, SysTime createdAt, const std::string& sourceInstance) {
  SpoolEvent ev;
  ev.eventType = kEventRenewalRequested;
  ev.status = "warning";
  ev.severity = "warning";
  ev.message = fmt::format("acmewright: the CA asks for the certificate of {} to be renewed from {} to {}{}", r.jobName,
                           seconds(r.window.start), seconds(r.window.end),
                           r.explanationUrl.empty() ? std::string() : " (" + r.explanationUrl + ")");
  ev.fingerprint = "acmewright:" + r.jobName + ":renewal";
  // The certificate and the window, in twelve hex digits each.
  ev.eventId = fmt::format("acmewright-{}-renewal-{}-{}", sanitizeEventName(r.jobName), r.sha256.substr(0, 12),
                           sha256Hex(renewalNoticeName(r.window)).substr(0, 12));
  json payload = {
      {"event_type", ev.eventType},
      {"fingerprint", ev.fingerprint},
      {"message", ev.message},
      {"occurred_at", seconds(createdAt)},
      {"producer_event_id", ev.eventId},
      {"raw",
       {{"certificate_id", r.certId},
        {"chosen_at", r.chosenAt ? json(seconds(*r.chosenAt)) : json(nullptr)},
        {"explanation_url", r.explanationUrl.empty() ? json(nullptr) : json(r.explanationUrl)},
        {"path", r.path},
        {"provider", r.provider},
        {"serial_number", r.serialNumber},
        {"sha256", r.sha256},
        {"window_end", seconds(r.window.end)},
        {"window_start", seconds(r.window.start)}}},
      {"severity", ev.severity},
      {"source_instance", sourceInstance},
      {"source_system", "acmewright"},
      {"status", ev.status},
      {"subject", {{"domains", r.domains ? json(*r.domains) : json(nullptr)}, {"kind", "job"}, {"name", r.jobName}}},
  };
  ev.payload = compactJson(payload);
  ev.jobId = r.jobId;
  ev.jobName = r.jobName;
  ev.runId = 0;
  ev.deliveryStatus = DeliveryStatus::Pending;
  ev.createdAt = createdAt;
  return ev;
}

}  // namespace aw
