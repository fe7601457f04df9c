#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/wait.hpp"
#include "tls/endpoint_check.hpp"

namespace aw {

// The pause between two questions to an endpoint that did not serve the certificate yet.
inline constexpr std::chrono::seconds kServedRetryPause{1};

// Asks each of `endpoints` until it serves the certificate whose SHA-256 is
// `expectedSha256`, again every `kServedRetryPause`, all of them within
// `timeout` together, so that a reload still in progress has time to finish.
// Fails with `servedProblem` of the first endpoint still not serving it when
// the time is up, or with the context's error when it ends.
[[nodiscard]] Result<void> verifyServedCertificate(const std::vector<std::string>& endpoints,
                                                   const std::vector<std::string>& domains,
                                                   std::string_view expectedSha256, std::chrono::seconds timeout,
                                                   const WaitSeams& seams);

}  // namespace aw
