#include "monitor/certificate_check.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <unordered_map>

#include "base/strings.hpp"
#include "domain/certificate_names.hpp"
#include "domain/job_rules.hpp"
#include "events/certificate_event.hpp"
#include "events/renewal_event.hpp"
#include "monitor/metrics_text.hpp"
#include "store/revocations.hpp"
#include "store/renewal_info.hpp"

namespace aw {

namespace {

// The notices of `status`'s certificate: the greatest threshold it passed
// with its event, and the lesser ones without, leaving out those in `known`.
void addNotices(const JobCertificateStatus& status, const JobConfig& job,
                const std::set<std::pair<std::string, std::string>>& known, SysTime now,
                const std::string& sourceInstance, std::vector<CertificateNotice>& out) {
  const auto& crossed = status.judgement.crossed;
  const auto& cert = status.certificate;
  if (!crossed || cert.sha256.empty()) return;
  // Runs from the greatest threshold down, and the comparison needs enumerators that rise from
  // Third to Expired. With Sixth crossed and nothing known, Expired is skipped, Sixth gets a
  // notice with an event and Third one without. When that certificate later expires, only Expired
  // is new.
  for (auto t : {CertificateThreshold::Expired, CertificateThreshold::Sixth, CertificateThreshold::Third}) {
    if (static_cast<int>(t) > static_cast<int>(*crossed)) continue;
    std::string name(certificateThresholdName(t));
    // The key holds the certificate's fingerprint, so a renewed certificate starts again with no
    // thresholds announced.
    if (known.contains({cert.sha256, name})) {
      // A greater threshold announced before: the lesser ones were recorded with it.
      if (t == *crossed) return;
      continue;
    }
    CertificateNotice notice{cert.sha256, name, status.jobId, status.job, std::nullopt};
    if (t == *crossed) {
      // The names in the certificate win over the configured ones. Both day counts are set
      // whenever a threshold was crossed, so the zeros are mere fallbacks.
      CertificateCrossing c{status.jobId,
                            status.job,
                            status.provider,
                            cert.domains ? cert.domains : job.domains,
                            t,
                            cert.path,
                            cert.sha256,
                            cert.serialNumber,
                            cert.notBefore,
                            cert.notAfter,
                            status.judgement.daysLeft.value_or(0),
                            status.judgement.lifetimeDays.value_or(0)};
      notice.event = newCertificateEventAt(c, now, sourceInstance);
    }
    out.push_back(std::move(notice));
  }
}

// The announcement of the CA's window for `status`'s certificate once it has
// opened, unless `known` holds it.
void addRenewalNotice(const JobCertificateStatus& status, const JobConfig& job,
                      const std::set<std::pair<std::string, std::string>>& known, SysTime now,
                      const std::string& sourceInstance, std::vector<CertificateNotice>& out) {
  const auto& info = status.renewalInfo;
  const auto& cert = status.certificate;
  if (!info || info->sha256 != cert.sha256 || cert.sha256.empty()) return;
  const RenewalWindowPhase phase = renewalWindowPhase(info, now);
  if (phase != RenewalWindowPhase::Open && phase != RenewalWindowPhase::Passed) return;
  std::string name = renewalNoticeName(*info->window);
  if (known.contains({cert.sha256, name})) return;
  RenewalRequest request{status.jobId,  status.job,     status.provider,     cert.domains ? cert.domains : job.domains,
                         cert.path,     cert.sha256,    cert.serialNumber,   info->certId,
                         *info->window, info->chosenAt, info->explanationUrl};
  out.push_back(
      {cert.sha256, name, status.jobId, status.job, newRenewalRequestedEventAt(request, now, sourceInstance)});
}

// Asks each endpoint of `job` which certificate it serves; one that serves
// another than the job's file, or none, makes the job CRITICAL. Nothing is
// asked without a readable certificate, whose state already says more.
void checkEndpoints(JobCertificateStatus& s, const JobConfig& job, const AppConfig& cfg) {
  if (!job.verify || job.verify->empty() || s.certificate.sha256.empty() || !s.certificate.error.empty()) return;
  // The smaller value wins: a configured timeout above `kServedAttemptTimeout` has no effect.
  const auto timeout = std::min<std::chrono::milliseconds>(
      std::chrono::seconds(cfg.global.verifyTimeoutSeconds.value_or(kDefaultVerifyTimeoutSeconds)),
      kServedAttemptTimeout);
  const std::vector<std::string> domains = job.domains.value_or(std::vector<std::string>{});
  for (const auto& endpoint : *job.verify) {
    ServedCheck served = checkServedOnce(endpoint, domains, s.certificate.sha256, timeout);
    // A job already CRITICAL, through expiry or an earlier endpoint, keeps its first reason, while
    // a lesser state's reason is replaced. `crossed` stays as it was, so an endpoint problem
    // creates no notice.
    if (served.state != ServedState::Matches && s.judgement.state != CheckState::Critical) {
      s.judgement.state = CheckState::Critical;
      s.judgement.reason = servedProblem(served, s.certificate.sha256, "current");
    }
    s.endpoints.push_back(std::move(served));
  }
}

// A certificate that lacks a name of `job`, or holds one the job no longer
// has, serves the wrong names: WARNING, unless its state says worse already.
void checkNames(JobCertificateStatus& s, const JobConfig& job) {
  if (!s.certificate.certificateNames || s.certificate.certificateNames->empty() || !job.domains) return;
  auto domains = normalizeDomains(*job.domains);
  if (!domains) return;
  NameDifference diff = compareCertificateNames(*domains, *s.certificate.certificateNames);
  if (diff.empty() || s.judgement.state != CheckState::Ok) return;
  s.judgement.state = CheckState::Warning;
  s.judgement.reason = "names differ: " + nameDifferenceText(diff);
}

}  // namespace

Result<CheckReport> checkCertificates(const AppConfig& cfg, std::span<const JobConfig> jobs, StateDb& state,
                                      SysTime now, const std::string& sourceInstance,
                                      const RenewalInfoClient& renewalClient) {
  CheckReport report;
  std::vector<JobConfig> enabled;
  for (const auto& job : jobs)
    if (job.isEnabled()) enabled.push_back(job);
  if (enabled.empty()) {
    TRY_ASSIGN(report.eventsPending, countUndeliveredEvents(state));
    return report;
  }

  CertificateInventory inventory = buildCertificateInventory(cfg.global.legoPath, enabled, now);
  std::unordered_map<int64_t, const CertificateInfo*> byJob;
  std::unordered_map<std::string, const CertificateInfo*> byName;
  for (const auto& c : inventory.certificates) {
    if (c.matchedJob.empty()) continue;
    if (c.matchedJobId != 0) byJob.emplace(c.matchedJobId, &c);
    byName.emplace(c.matchedJob, &c);
  }
  TRY_ASSIGN(auto runTimes, readJobRunTimes(state));
  TRY_ASSIGN(auto known, readCertificateNotices(state));
  TRY_ASSIGN(auto revoked, readRevokedCertificates(state));
  TRY_ASSIGN(auto renewalInfos, readRenewalInfos(state));
  std::optional<Error> renewalSaveError;
  const RenewalInfoClient onceClient = askingEachUrlOnce(renewalClient);
  std::random_device seed;
  std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());

  std::vector<CertificateNotice> notices;
  for (const auto& job : enabled) {
    JobCertificateStatus& s = report.jobs.emplace_back();
    s.job = job.name;
    s.jobId = job.id;
    s.provider = providerName(job.provider);
    const CertificateInfo* info = nullptr;
    if (auto it = byJob.find(job.id); job.id != 0 && it != byJob.end()) info = it->second;
    else if (auto n = byName.find(job.name); n != byName.end()) info = n->second;
    if (info) {
      s.certificate = *info;
    } else {
      // A job without domains gets no inventory entry; it has no file either.
      s.certificate.fileName = trim(job.name) + ".crt";
      s.certificate.missing = true;
    }
    // Without the directory no file can be told missing.
    if (s.certificate.missing && inventory.directoryError) s.certificate.error = inventory.directoryError->text();

    RunRecord record;
    if (auto it = runTimes.find(job.id); it != runTimes.end()) {
      s.runs = it->second;
      record.lastRunFailed = it->second.lastRunAt && !it->second.lastRunSuccess;
      record.lastRunError = it->second.lastRunError;
      record.issuedBefore = it->second.lastSuccessAt.has_value();
    }
    s.judgement = judgeCertificate(s.certificate, record, now);
    checkNames(s, job);
    {
      std::optional<RenewalInfoRecord> stored;
      if (auto it = renewalInfos.find(job.id); it != renewalInfos.end()) stored = it->second;
      s.renewalInfo = refreshRenewalInfo(job, cfg.global.acmeServer, s.certificate, stored, onceClient, now, random());
      // Like the events, what the CA said is worth less than the judgement: a
      // full disk leaves it unsaved, to be asked again by the next check.
      if (s.renewalInfo && s.renewalInfo->fetchedAt == now)
        if (auto saved = saveRenewalInfo(state, *s.renewalInfo); !saved && !renewalSaveError)
          renewalSaveError = std::move(saved).error();
      judgeRenewalWindow(s.judgement, s.renewalInfo, s.certificate.sha256, now);
    }
    // A revoked certificate still on disk is refused by clients whatever its days.
    if (!s.certificate.sha256.empty() && revoked.contains({job.id, s.certificate.sha256})) {
      s.judgement.state = CheckState::Critical;
      s.judgement.reason = "revoked";
    }
    checkEndpoints(s, job, cfg);
    report.state = worseState(report.state, s.judgement.state);
    addNotices(s, job, known, now, sourceInstance, notices);
    addRenewalNotice(s, job, known, now, sourceInstance, notices);
  }
  // The judgement and the metrics matter more than the events: a full disk
  // under the state database must not turn every certificate UNKNOWN.
  auto spooled = recordCertificateNotices(state, notices);
  if (spooled) report.spooledEventIds = std::move(*spooled);
  else report.spoolError = std::move(spooled).error();
  if (!report.spoolError && renewalSaveError) report.spoolError = std::move(renewalSaveError);
  TRY_ASSIGN(report.eventsPending, countUndeliveredEvents(state));
  return report;
}

Result<CheckReport> runCertificateCheck(const AppConfig& cfg, std::span<const JobConfig> jobs, StateDb& state,
                                        SysTime now, const std::string& sourceInstance, const std::string& textfile) {
  std::unique_ptr<CurlGetter> getter;
  RenewalInfoClient client;
  if (cfg.global.renewalInfo.value_or(true)) {
    client = [&getter]() -> Result<HttpGetter*> {
      if (!getter) {
        TRY_ASSIGN(getter, CurlGetter::create(legoExtraRootFiles()));
      }
      return getter.get();
    };
  }
  TRY_ASSIGN(CheckReport report, checkCertificates(cfg, jobs, state, now, sourceInstance, client));
  if (!trimView(textfile).empty()) TRY(writeMetricsTextfile(textfile, renderMetrics(report, now)));
  return report;
}

}  // namespace aw
