#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/timetext.hpp"
#include "events/certificate_event.hpp"
#include "lego/inventory.hpp"

namespace aw {

// The states of a monitoring plugin, in rising order of concern except
// UNKNOWN, which ranks between WARNING and CRITICAL when the worst is chosen.
enum class CheckState { Ok, Warning, Critical, Unknown };

// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
[[nodiscard]] std::string_view checkStateName(CheckState state);

// The plugin exit status of `state`: 0, 1, 2 or 3.
[[nodiscard]] int checkStateExitStatus(CheckState state);

// The state of `a` and `b` that concerns more: CRITICAL, then UNKNOWN (the
// plugin guidelines rank it below CRITICAL), then WARNING, then OK.
[[nodiscard]] CheckState worseState(CheckState a, CheckState b);

// What is known of a job's runs when its certificate is judged.
struct RunRecord {
  bool lastRunFailed = false;  // its latest finished run failed
  std::string lastRunError;    // that run's error
  bool issuedBefore = false;   // it has a successful run on record
};

// One job's certificate judged at one moment.
struct CertificateJudgement {
  CheckState state = CheckState::Ok;
  std::optional<double> daysLeft;               // negative once expired; absent without a readable certificate
  std::optional<double> lifetimeDays;           // not_after - not_before
  std::optional<CertificateThreshold> crossed;  // the greatest threshold passed
  std::string reason;                           // one short lower-case line
};

// Judges the certificate `info` of a job whose runs are `runs` at `now`:
// WARNING when it is not valid yet, less than a third of its lifetime remains
// or the last run failed; CRITICAL when less than a sixth remains, it has expired, or it is
// missing although the job issued one before; UNKNOWN when it cannot be read.
// Exactly a third (a sixth) left is not less.
[[nodiscard]] CertificateJudgement judgeCertificate(const CertificateInfo& info, const RunRecord& runs, SysTime now);

}  // namespace aw
