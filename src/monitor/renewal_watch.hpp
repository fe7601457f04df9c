#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/timetext.hpp"
#include "domain/job.hpp"
#include "domain/renewal_info.hpp"
#include "events/renewal_info_fetch.hpp"
#include "lego/inventory.hpp"
#include "monitor/certificate_judgement.hpp"

namespace aw {

// Where `check` gets an HTTP client for renewal information: made on first
// use, so a check with nothing to ask loads no libcurl; nullptr asks nothing.
using RenewalInfoClient = std::function<Result<HttpGetter*>()>;

// A getter that asks `inner` each URL once and answers it again from memory,
// failures included: one check asks a CA's directory once for all of its
// jobs, and a CA that cannot be reached costs one time-out, not one per job.
class OnceGetter final : public HttpGetter {
public:
  explicit OnceGetter(HttpGetter& inner) : m_inner(inner) {}
  [[nodiscard]] Result<HttpGetResponse> get(const std::string& url) override;

private:
  HttpGetter& m_inner;
  std::map<std::string, Result<HttpGetResponse>> m_answers;
};

// `client` with each URL asked once per check (`OnceGetter`); empty when `client` is.
[[nodiscard]] RenewalInfoClient askingEachUrlOnce(RenewalInfoClient client);

// Whether `stored` must be asked for again at `now` for the certificate whose leaf is `sha256`.
[[nodiscard]] bool renewalInfoDue(const std::optional<RenewalInfoRecord>& stored, std::string_view sha256, SysTime now);

// `stored` brought up to date for job `job` and its certificate `cert` at
// `now`: asked from the job's CA through `client` when due, else as it is. A
// failure is kept in the record's `error` (asked again after the default
// wait), never returned. `random` picks a new moment inside a new window.
[[nodiscard]] std::optional<RenewalInfoRecord> refreshRenewalInfo(const JobConfig& job, std::string_view acmeServer,
                                                                  const CertificateInfo& cert,
                                                                  const std::optional<RenewalInfoRecord>& stored,
                                                                  const RenewalInfoClient& client, SysTime now,
                                                                  uint64_t random);

// `judgement` of a certificate with `record` at `now`: WARNING once the CA's
// window has opened (the certificate is still the one it is about), CRITICAL
// once its end has passed, unless the judgement already says more.
void judgeRenewalWindow(CertificateJudgement& judgement, const std::optional<RenewalInfoRecord>& record,
                        std::string_view sha256, SysTime now);

}  // namespace aw
