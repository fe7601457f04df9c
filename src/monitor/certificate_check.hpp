#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/timetext.hpp"
#include "config/config.hpp"
#include "domain/job.hpp"
#include "lego/inventory.hpp"
#include "monitor/certificate_judgement.hpp"
#include "monitor/renewal_watch.hpp"
#include "store/monitoring.hpp"
#include "store/state_db.hpp"
#include "tls/endpoint_check.hpp"

namespace aw {

// One enabled job and its certificate as `check` found them.
struct JobCertificateStatus {
  std::string job;  // the stored name
  int64_t jobId = 0;
  std::string provider;
  CertificateInfo certificate;  // the job's file below lego_path/certificates
  CertificateJudgement judgement;
  std::optional<JobRunTimes> runs;     // absent when the job has no finished run
  std::vector<ServedCheck> endpoints;  // what each of the job's endpoints serves, in the job's order

  // The CA's renewal information of the job's certificate, as refreshed by
  // this check; absent when none was ever asked for.
  std::optional<RenewalInfoRecord> renewalInfo;
};

// What one `check` found: every enabled job in job order, the worst state,
// the undelivered events and the events this check spooled.
struct CheckReport {
  std::vector<JobCertificateStatus> jobs;
  CheckState state = CheckState::Ok;
  int64_t eventsPending = 0;  // after this check's own events
  std::vector<std::string> spooledEventIds;
  std::optional<Error> spoolError;  // why this check's events could not be spooled (the judgement stands)
};

// Judges the certificate of every enabled job of `jobs` under the settings
// `cfg` at `now` (`judgeCertificate`), with the runs recorded in `state`, and
// spools in `state` one event per certificate and threshold it passed that no
// earlier check announced (for a host named `sourceInstance`). A certificate
// that cannot be read is a state of its job, never a failure; the store's
// failures are, except that events which cannot be spooled (a full disk)
// leave the judgement standing with `spoolError` set. With `renewalClient`,
// each certificate's renewal information that is due is asked from its CA
// and stored (see `refreshRenewalInfo`); the window judges the certificate too
// (`judgeRenewalWindow`), and each window that has opened is announced once.
[[nodiscard]] Result<CheckReport> checkCertificates(const AppConfig& cfg, std::span<const JobConfig> jobs,
                                                    StateDb& state, SysTime now, const std::string& sourceInstance,
                                                    const RenewalInfoClient& renewalClient = {});

// `checkCertificates`, then the Prometheus metrics of its report written to
// `textfile` (see `renderMetrics`, `writeMetricsTextfile`) unless that is blank.
// Renewal information is asked for over libcurl unless the renewal_info
// setting is off, with the extra roots of LEGO_CA_CERTIFICATES.
[[nodiscard]] Result<CheckReport> runCertificateCheck(const AppConfig& cfg, std::span<const JobConfig> jobs,
                                                      StateDb& state, SysTime now, const std::string& sourceInstance,
                                                      const std::string& textfile);

}  // namespace aw
