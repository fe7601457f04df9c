#include "domain/job_state.hpp"

#include <cstdlib>

#include "domain/json_fields.hpp"

namespace aw {

namespace {

std::string zoneSuffix(int offsetMinutes) {
  if (offsetMinutes == 0) return "Z";
  int m = std::abs(offsetMinutes) % (100 * 60);  // parseZonedTime reads two digits of hours
  return {offsetMinutes < 0 ? '-' : '+',        static_cast<char>('0' + m / 600),
          static_cast<char>('0' + m / 60 % 10), ':',
          static_cast<char>('0' + m % 60 / 10), static_cast<char>('0' + m % 10)};
}

// formatTime writes UTC with "Z"; shifting the instant first and swapping the
// suffix gives the same text in the zone of `t`.
std::string format(const ZonedTime& t, SysTime instant) {
  std::string text = formatTime(instant + std::chrono::minutes(t.offsetMinutes));
  if (t.offsetMinutes == 0) return text;
  text.pop_back();
  return text += zoneSuffix(t.offsetMinutes);
}

}  // namespace

std::string formatZonedTime(const ZonedTime& t) { return format(t, t.utc); }

std::string formatZonedTimeSeconds(const ZonedTime& t) {
  // Offsets are whole minutes, so cutting the fraction off in UTC cuts it off locally too.
  return format(t, std::chrono::floor<std::chrono::seconds>(t.utc));
}

Result<ZonedTime> parseZonedTime(std::string_view s) {
  auto strict = parseRfc3339(s);
  if (!strict) {
    // A stored time an older release wrote under a clock far off reads as
    // the end of the range, so one bad row never breaks a listing.
    TRY_ASSIGN(SysTime end, parseStoredTime(s));
    return ZonedTime{end, 0};
  }
  ZonedTime t{*strict, 0};
  // parseRfc3339 accepted the text, so a zone other than Z is its last six characters "±hh:mm".
  if (char z = s.back(); z != 'Z' && z != 'z') {
    std::string_view zone = s.substr(s.size() - 6);
    int minutes = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60 + (zone[4] - '0') * 10 + (zone[5] - '0');
    t.offsetMinutes = zone[0] == '-' ? -minutes : minutes;
  }
  return t;
}

ojson jobStateToJson(const JobState& run) {
  ojson o = ojson::object();
  if (run.runId != 0) o["run_id"] = run.runId;
  if (run.jobId != 0) o["job_id"] = run.jobId;
  o["job_name"] = run.jobName;
  o["action"] = legoActionName(run.action);
  o["provider"] = providerName(run.provider);
  o["domains"] = textListJson(run.domains);
  o["started_at"] = formatZonedTime(run.startedAt);
  o["finished_at"] = formatZonedTime(run.finishedAt);
  o["duration_seconds"] = run.durationSeconds;
  o["success"] = run.success;
  if (!run.error.empty()) o["error"] = run.error;
  o["outcome"] = run.outcome ? ojson(runOutcomeName(*run.outcome)) : ojson(nullptr);
  return o;
}

}  // namespace aw
