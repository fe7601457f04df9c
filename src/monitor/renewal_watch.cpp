/*
 * Keeps each certificate's renewal information from its CA up to date and lets the suggested
 * window influence the judgement. `refreshRenewalInfo` asks only when a new answer is due and
 * returns the record to use and store, with any failure noted inside it instead of ending the
 * check. `judgeRenewalWindow` then adjusts a judgement that `judgeCertificate` has already made.
 * One getter, shared by the jobs of a check, remembers answers by URL.
 */
#include "monitor/renewal_watch.hpp"

#include "base/files.hpp"
#include "lego/lego_ca_options.hpp"
#include "lego/renewal_info_id.hpp"

namespace aw {

namespace {

// The most bytes of a certificate file read for its renewal information ID.
constexpr size_t kMaxCertificateBytes = 1024 * 1024;

std::string secondsText(SysTime t) { return formatTime(std::chrono::floor<std::chrono::seconds>(t)); }

}  // namespace

// Failures are remembered like answers, so a URL that failed for one job is not requested again
// for the next.
Result<HttpGetResponse> OnceGetter::get(const std::string& url) {
  if (auto it = m_answers.find(url); it != m_answers.end()) return it->second;
  return m_answers.emplace(url, m_inner.get(url)).first->second;
}

// An empty client stays empty, which `refreshRenewalInfo` takes as not to ask. The getter is made
// at the first call and held by a shared pointer, so copies of the returned function use the same
// remembered answers.
RenewalInfoClient askingEachUrlOnce(RenewalInfoClient client) {
  if (!client) return client;
  auto once = std::make_shared<std::unique_ptr<OnceGetter>>();
  return [client = std::move(client), once]() -> Result<HttpGetter*> {
    if (!*once) {
      TRY_ASSIGN(HttpGetter * inner, client());
      *once = std::make_unique<OnceGetter>(*inner);
    }
    return once->get();
  };
}

bool renewalInfoDue(const std::optional<RenewalInfoRecord>& stored, std::string_view sha256, SysTime now) {
  if (sha256.empty()) return false;
  if (!stored || stored->sha256 != sha256 || !stored->nextFetchAt) return true;
  return now >= *stored->nextFetchAt;
}

std::optional<RenewalInfoRecord> refreshRenewalInfo(const JobConfig& job, std::string_view acmeServer,
                                                    const CertificateInfo& cert,
                                                    const std::optional<RenewalInfoRecord>& stored,
                                                    const RenewalInfoClient& client, SysTime now, uint64_t random) {
  if (!cert.error.empty() || cert.missing) return stored;
  if (!client || !renewalInfoDue(stored, cert.sha256, now)) return stored;
  RenewalInfoRecord fresh;
  fresh.jobId = job.id;
  fresh.sha256 = cert.sha256;
  fresh.fetchedAt = now;
  // Set before the steps that can fail, so that each early return below carries a next time and
  // the CA is not asked anew at every check.
  fresh.nextFetchAt = renewalInfoNextFetch("", now);
  // What was known of the same certificate stands until the CA says otherwise.
  if (stored && stored->sha256 == cert.sha256) {
    fresh.offered = stored->offered;
    fresh.window = stored->window;
    fresh.chosenAt = stored->chosenAt;
    fresh.explanationUrl = stored->explanationUrl;
  }
  auto pem = readRegularFile(cert.path, kMaxCertificateBytes);
  if (!pem) {
    fresh.error = pem.error().text();
    return fresh;
  }
  auto id = renewalInfoCertificateId(*pem);
  if (!id) {
    fresh.error = "renewal information: " + id.error().text();
    return fresh;
  }
  fresh.certId = *id;
  auto http = client();
  if (!http) {
    fresh.error = http.error().text();
    return fresh;
  }
  auto fetched = fetchRenewalInfo(**http, jobAcmeDirectory(job, acmeServer), fresh.certId, now);
  if (!fetched) {
    fresh.error = fetched.error().text();
    return fresh;
  }
  fresh.nextFetchAt = fetched->nextFetchAt;
  fresh.offered = fetched->offered;
  // The request succeeded but brought no renewal information, so the window copied above is
  // dropped. After a failed request it is kept.
  if (!fetched->answer) {
    fresh.window.reset();
    fresh.chosenAt.reset();
    fresh.explanationUrl.clear();
    return fresh;
  }
  return mergeRenewalAnswer(stored, std::move(fresh), *fetched->answer, random);
}

void judgeRenewalWindow(CertificateJudgement& judgement, const std::optional<RenewalInfoRecord>& record,
                        std::string_view sha256, SysTime now) {
  if (!record || record->sha256 != sha256 || sha256.empty()) return;
  const RenewalWindowPhase phase = renewalWindowPhase(record, now);
  // The window only ever raises the state. A passed one overrides all but CRITICAL, whose reason
  // stays; an open one changes only OK, so a WARNING keeps its own reason. Both branches read
  // `record->window` unchecked and rely on these phases being given only to a record that has one.
  if (phase == RenewalWindowPhase::Passed && judgement.state != CheckState::Critical) {
    judgement.state = CheckState::Critical;
    judgement.reason = fmt::format("the CA's renewal window ended at {} and the certificate was not renewed",
                                   secondsText(record->window->end));
  } else if (phase == RenewalWindowPhase::Open && judgement.state == CheckState::Ok) {
    judgement.state = CheckState::Warning;
    judgement.reason = fmt::format("the CA's renewal window opened at {} and the certificate was not renewed",
                                   secondsText(record->window->start));
  }
}

}  // namespace aw
