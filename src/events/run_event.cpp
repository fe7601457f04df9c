#include "events/run_event.hpp"

#include <chrono>
#include <climits>
#include <unistd.h>

#include "base/json.hpp"
#include "base/strings.hpp"

namespace aw {

namespace {

// The simple lower-case mapping of `cp` where the result matters here: only
// code points that lower-case into [a-z] can survive sanitising, so every
// other one may stay as it is and is replaced afterwards.
char32_t lowerToASCII(char32_t cp) {
  if (cp >= U'A' && cp <= U'Z') return cp - U'A' + U'a';
  if (cp == 0x0130) return U'i';  // LATIN CAPITAL LETTER I WITH DOT ABOVE
  if (cp == 0x212A) return U'k';  // KELVIN SIGN
  return cp;
}

bool allowedInEventName(char32_t cp) {
  return (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9') || cp == U'.' || cp == U'_' || cp == U'-';
}

}  // namespace

std::string sanitizeEventName(std::string_view name) {
  if (name.empty()) return "job";
  std::string out;
  for (size_t i = 0; i < name.size();) {
    auto ch = decodeUtf8(name, i);
    // A byte that starts no valid sequence counts as one character of its own.
    char32_t cp = ch ? lowerToASCII(ch->cp) : 0xFFFD;
    i += ch ? ch->len : 1;
    out += allowedInEventName(cp) ? static_cast<char>(cp) : '-';
  }
  std::string_view trimmed = trimChars(out, "-.");
  return trimmed.empty() ? "job" : std::string(trimmed);
}

std::string hostnameOrUnknown(const std::optional<std::string>& raw) {
  if (!raw || trimView(*raw).empty()) return "unknown";
  return *raw;
}

std::string hostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return hostnameOrUnknown(std::nullopt);
  return hostnameOrUnknown(std::string(buf));
}

Result<SpoolEvent> newRunEventAt(const JobState& run, SysTime createdAt, const std::string& sourceInstance) {
  SpoolEvent ev;
  if (run.Success) {
    ev.EventType = run.Action == "renew" ? kEventJobRecovered : kEventJobSucceeded;
    ev.Status = "ok";
    ev.Severity = "info";
    ev.Message = fmt::format("acmewright {} succeeded for {}", run.Action, run.JobName);
  } else {
    ev.EventType = kEventJobFailed;
    ev.Status = "error";
    ev.Severity = "error";
    ev.Message = fmt::format("acmewright {} failed for {}", run.Action, run.JobName);
  }
  ev.Fingerprint = "acmewright:" + run.JobName;
  ev.EventID = fmt::format("acmewright-{}-{}", sanitizeEventName(run.JobName), run.RunID);

  // A plain object keeps its keys in byte order, which is the order receivers see and sign.
  json payload = {
      {"event_type", ev.EventType},
      {"fingerprint", ev.Fingerprint},
      {"message", ev.Message},
      {"occurred_at", formatZonedTimeSeconds(run.FinishedAt)},
      {"producer_event_id", ev.EventID},
      {"raw",
       {{"action", run.Action},
        {"duration_seconds", run.DurationSeconds},
        {"error", run.Success ? std::string() : run.Error},
        {"provider", run.Provider},
        {"run_id", run.RunID}}},
      {"severity", ev.Severity},
      {"source_instance", sourceInstance},
      {"source_system", "acmewright"},
      {"status", ev.Status},
      {"subject",
       {{"domains", run.Domains ? json(*run.Domains) : json(nullptr)}, {"kind", "job"}, {"name", run.JobName}}},
  };
  ev.Payload = compactJSON(payload);

  ev.JobID = run.JobID;
  ev.JobName = run.JobName;
  ev.RunID = run.RunID;
  ev.DeliveryStatus = kDeliveryPending;
  ev.AttemptCount = 0;
  ev.CreatedAt = createdAt;
  return ev;
}

Result<SpoolEvent> NewRunEvent(const JobState& run) {
  return newRunEventAt(run, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
                       hostname());
}

}  // namespace aw
