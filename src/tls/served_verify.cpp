#include "tls/served_verify.hpp"

#include <algorithm>

namespace aw {

Result<void> verifyServedCertificate(const std::vector<std::string>& endpoints, const std::vector<std::string>& domains,
                                     std::string_view expectedSha256, std::chrono::seconds timeout,
                                     const WaitSeams& seams) {
  using std::chrono::milliseconds;
  const auto deadline = seams.monotonicNow() + timeout;
  for (const auto& endpoint : endpoints) {
    for (;;) {
      if (auto err = seams.cancel.err()) return fail(*err);
      auto left = std::chrono::duration_cast<milliseconds>(deadline - seams.monotonicNow());
      // Even past the time a last question is asked, so that every endpoint
      // is looked at once however long the ones before it took.
      milliseconds attempt = std::clamp(left, milliseconds(1000), milliseconds(kServedAttemptTimeout));
      ServedCheck check = checkServedOnce(endpoint, domains, expectedSha256, attempt, seams.cancel);
      if (check.state == ServedState::Matches) break;
      if (auto err = seams.cancel.err()) return fail(*err);
      if (seams.monotonicNow() + kServedRetryPause >= deadline) return fail(servedProblem(check, expectedSha256));
      TRY(seams.sleep(seams.cancel, kServedRetryPause));
    }
  }
  return {};
}

}  // namespace aw
