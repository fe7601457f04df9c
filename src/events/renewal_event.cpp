/*
 * Turns a renewal window suggested by a CA into a warning event for the spool. Message,
 * fingerprint, event ID and raw details are all built from one request, then handed to
 * jobNoticeEvent with the job, its domains, the creation time and the source.
 */
#include "events/renewal_event.hpp"

#include <chrono>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "events/certificate_event.hpp"
#include "events/run_event.hpp"

namespace aw {

namespace {

// Rounds down to the whole second, so 08:15:30.9 is written as 08:15:30.
std::string seconds(SysTime t) { return formatTime(std::chrono::floor<std::chrono::seconds>(t)); }

}  // namespace

// The event ID hashes this text too, so a change of its format gives windows already announced new
// IDs.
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
  // Holds no window: later windows of the same job share this fingerprint, while their event IDs
  // tell them apart.
  ev.fingerprint = "acmewright:" + r.jobName + ":renewal";
  // The certificate and the window, in twelve hex digits each.
  ev.eventId = fmt::format("acmewright-{}-renewal-{}-{}", sanitizeEventName(r.jobName), r.sha256.substr(0, 12),
                           sha256Hex(renewalNoticeName(r.window)).substr(0, 12));
  const json raw = {{"certificate_id", r.certId},
                    {"chosen_at", r.chosenAt ? json(seconds(*r.chosenAt)) : json(nullptr)},
                    {"explanation_url", r.explanationUrl.empty() ? json(nullptr) : json(r.explanationUrl)},
                    {"path", r.path},
                    {"provider", r.provider},
                    {"serial_number", r.serialNumber},
                    {"sha256", r.sha256},
                    {"window_end", seconds(r.window.end)},
                    {"window_start", seconds(r.window.start)}};
  return jobNoticeEvent(std::move(ev), raw, r.jobId, r.jobName, r.domains, createdAt, sourceInstance);
}

}  // namespace aw
