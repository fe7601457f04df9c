#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/timetext.hpp"
#include "lego/leaf_certificate.hpp"

namespace aw {

// What the one line a run command prints of a job after its run tells.
struct RunSummary {
  std::string job;
  std::string outcome;  // the outcome's word, as in the history
  std::string certFile;
  std::string keyFile;
  std::optional<LeafCertificate> certificate;  // the job's certificate after the run
  std::string installed;                       // its installed copies, "fullchain /path, key /path"; empty: none
};

// The line of `summary` at `now`: "web: renewed; certificate <file>, key <file>,
// valid until 2027-04-04T10:44:07Z (89 days)"; the validity is left out when
// the certificate cannot be read; then "; installed fullchain <file>, key
// <file>" when the job installs copies. Outside text is escaped.
[[nodiscard]] std::string runSummaryLine(const RunSummary& summary, SysTime now);

}  // namespace aw
