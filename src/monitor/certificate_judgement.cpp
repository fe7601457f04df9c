/*
 * Turns a certificate's validity times and its job's run record into one state with a one-line
 * reason, and maps states to names, exit statuses and a rank. `judgeCertificate` settles missing
 * and unreadable certificates first, as they have no times to compute with, then measures what
 * remains against the lifetime. The last run's failure is added at the end, except for an
 * unreadable certificate, and can raise the state but not lower it.
 */
#include "monitor/certificate_judgement.hpp"

#include <chrono>

#include <fmt/format.h>

namespace aw {

namespace {

constexpr double kSecondsPerDay = 86400.0;

}  // namespace

std::string_view checkStateName(CheckState state) {
  switch (state) {
    case CheckState::Ok: return "OK";
    case CheckState::Warning: return "WARNING";
    case CheckState::Critical: return "CRITICAL";
    case CheckState::Unknown: return "UNKNOWN";
  }
  return "UNKNOWN";
}

int checkStateExitStatus(CheckState state) { return static_cast<int>(state); }

// Ranks on a scale of its own because the enum's values are the exit statuses: UNKNOWN is 3 there
// but ranks 2 here, below CRITICAL.
CheckState worseState(CheckState a, CheckState b) {
  auto rank = [](CheckState s) {
    switch (s) {
      case CheckState::Ok: return 0;
      case CheckState::Warning: return 1;
      case CheckState::Unknown: return 2;
      case CheckState::Critical: return 3;
    }
    return 2;
  };
  return rank(a) >= rank(b) ? a : b;
}

CertificateJudgement judgeCertificate(const CertificateInfo& info, const RunRecord& runs, SysTime now) {
  CertificateJudgement out;
  auto lastRunNote = [&](CertificateJudgement& j) {
    if (!runs.lastRunFailed) return;
    j.state = worseState(j.state, CheckState::Warning);
    j.reason += runs.lastRunError.empty() ? "; last run failed" : "; last run failed: " + runs.lastRunError;
  };

  // A missing file that also carries an error, such as a directory that could not be read, falls
  // through to UNKNOWN, because its absence is not established.
  if (info.missing && info.error.empty()) {
    out.state = runs.issuedBefore ? CheckState::Critical : CheckState::Ok;
    out.reason = runs.issuedBefore ? "certificate missing" : "no certificate issued yet";
    lastRunNote(out);
    return out;
  }
  if (!info.error.empty()) {
    out.state = CheckState::Unknown;
    out.reason = "certificate unreadable: " + info.error;
    return out;
  }

  // Milliseconds keep the boundaries exact for whole-second validity times
  // and leave room for lifetimes of centuries when multiplied by six.
  using namespace std::chrono;
  int64_t nowMs = duration_cast<milliseconds>(now.time_since_epoch()).count();
  int64_t notAfterMs = info.notAfterSeconds * 1000;
  int64_t lifetimeMs = (info.notAfterSeconds - info.notBeforeSeconds) * 1000;
  int64_t leftMs = notAfterMs - nowMs;
  out.daysLeft = static_cast<double>(leftMs) / 1000.0 / kSecondsPerDay;
  out.lifetimeDays = static_cast<double>(lifetimeMs) / 1000.0 / kSecondsPerDay;

  // The order matters: less than a sixth is also less than a third, so the sixth is tested first.
  // Of a 90-day lifetime, 14 days left is CRITICAL (14 * 6 = 84 < 90), 29 is WARNING (29 * 3 = 87
  // < 90) and 30 is OK (90 < 90 is false).
  if (leftMs <= 0) {
    out.state = CheckState::Critical;
    out.crossed = CertificateThreshold::Expired;
    out.reason = fmt::format("certificate expired at {}", info.notAfter);
  } else if (nowMs < info.notBeforeSeconds * 1000) {
    // Its days left would read as more than its lifetime: a certificate that
    // does not start yet is no good to serve, whatever remains of it.
    out.state = CheckState::Warning;
    // No threshold is set in this case, so `addNotices` makes no notice of it.
    out.reason = fmt::format("certificate not valid until {}", info.notBefore);
  } else if (leftMs * 6 < lifetimeMs) {
    out.state = CheckState::Critical;
    out.crossed = CertificateThreshold::Sixth;
    out.reason = fmt::format("{:.2f} days left, less than a sixth of {:.2f}", *out.daysLeft, *out.lifetimeDays);
  } else if (leftMs * 3 < lifetimeMs) {
    out.state = CheckState::Warning;
    out.crossed = CertificateThreshold::Third;
    out.reason = fmt::format("{:.2f} days left, less than a third of {:.2f}", *out.daysLeft, *out.lifetimeDays);
  } else {
    out.reason = fmt::format("{:.2f} days left of {:.2f}", *out.daysLeft, *out.lifetimeDays);
  }
  lastRunNote(out);
  return out;
}

}  // namespace aw
