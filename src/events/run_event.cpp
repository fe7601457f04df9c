#include "events/run_event.hpp"

#include <chrono>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "domain/renew_policy.hpp"
#include "store/event_spool.hpp"
#include "sys/host.hpp"

namespace aw {

namespace {

// The simple lower-case mapping of `cp` where the result matters here: only
// code points that lower-case into [a-z] can survive sanitising, so every
// other one may stay as it is and is replaced afterwards.
char32_t lowerToAscii(char32_t cp) {
  if (cp >= U'A' && cp <= U'Z') return cp - U'A' + U'a';
  if (cp == 0x0130) return U'i';  // LATIN CAPITAL LETTER I WITH DOT ABOVE
  if (cp == 0x212A) return U'k';  // KELVIN SIGN
  return cp;
}

bool allowedInEventName(char32_t cp) {
  return (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9') || cp == U'.' || cp == U'_' || cp == U'-';
}

// A failed run is "failed" whatever was recorded; a successful one carries its
// recorded outcome, null when it has none.
json runOutcomeJson(const JobState& run) {
  if (!run.success) return runOutcomeName(RunOutcomeKind::Failed);
  return run.outcome ? json(runOutcomeName(*run.outcome)) : json(nullptr);
}

}  // namespace

std::string sanitizeEventName(std::string_view name) {
  if (name.empty()) return "job";
  std::string out;
  for (size_t i = 0; i < name.size();) {
    auto ch = decodeUtf8(name, i);
    // A byte that starts no valid sequence counts as one character of its own.
    char32_t cp = ch ? lowerToAscii(ch->cp) : 0xFFFD;
    i += ch ? ch->len : 1;
    out += allowedInEventName(cp) ? static_cast<char>(cp) : '-';
  }
  std::string_view trimmed = trimChars(out, "-.");
  return trimmed.empty() ? "job" : std::string(trimmed);
}

Result<SpoolEvent> newRunEventAt(const JobState& run, SysTime createdAt, const std::string& sourceInstance,
                                 const std::optional<RunCertificate>& certificate) {
  SpoolEvent ev;
  if (run.success) {
    ev.eventType = run.action == LegoAction::Renew ? kEventJobRecovered : kEventJobSucceeded;
    ev.status = "ok";
    ev.severity = "info";
    ev.message = fmt::format("acmewright {} succeeded for {}", legoActionName(run.action), run.jobName);
    // A revoked certificate must be replaced before clients meet it.
    if (run.action == LegoAction::Revoke) {
      ev.eventType = kEventJobRevoked;
      ev.severity = "warning";
    }
  } else {
    ev.eventType = kEventJobFailed;
    ev.status = "error";
    ev.severity = "error";
    ev.message = fmt::format("acmewright {} failed for {}", legoActionName(run.action), run.jobName);
  }
  ev.fingerprint = "acmewright:" + run.jobName;
  ev.eventId = fmt::format("acmewright-{}-{}", sanitizeEventName(run.jobName), run.runId);

  // A plain object keeps its keys in byte order, which is the order receivers see and sign.
  json payload = {
      {"event_type", ev.eventType},
      {"fingerprint", ev.fingerprint},
      {"message", ev.message},
      {"occurred_at", formatZonedTimeSeconds(run.finishedAt)},
      {"producer_event_id", ev.eventId},
      {"raw",
       {{"action", legoActionName(run.action)},
        {"duration_seconds", run.durationSeconds},
        {"error", run.success ? std::string() : run.error},
        {"outcome", runOutcomeJson(run)},
        {"provider", providerName(run.provider)},
        {"run_id", run.runId}}},
      {"severity", ev.severity},
      {"source_instance", sourceInstance},
      {"source_system", "acmewright"},
      {"status", ev.status},
      {"subject",
       {{"domains", run.domains ? json(*run.domains) : json(nullptr)}, {"kind", "job"}, {"name", run.jobName}}},
  };
  if (certificate) {
    json& raw = payload["raw"];
    raw["sha256"] = certificate->sha256;
    raw["not_after"] = certificate->notAfter == SysTime{} ? json(nullptr) : json(formatTime(certificate->notAfter));
  }
  ev.payload = compactJson(payload);

  ev.jobId = run.jobId;
  ev.jobName = run.jobName;
  ev.runId = run.runId;
  ev.deliveryStatus = DeliveryStatus::Pending;
  ev.attemptCount = 0;
  ev.createdAt = createdAt;
  return ev;
}

Result<SpoolEvent> newRunEvent(const JobState& run, const std::optional<RunCertificate>& certificate) {
  return newRunEventAt(run, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
                       hostname(), certificate);
}

Result<void> enqueueRunEvent(StateDb& state, const JobState& run, const std::optional<RunCertificate>& certificate) {
  TRY_ASSIGN(SpoolEvent ev, newRunEvent(run, certificate));
  return insertEvent(state, ev);
}

}  // namespace aw
