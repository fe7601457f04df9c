#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "run/runner.hpp"

namespace aw {

// How long one question to an endpoint may take at most; a longer
// verification asks again.
inline constexpr std::chrono::seconds kServedAttemptTimeout{10};
// The pause between two questions to an endpoint that did not serve the certificate yet.
inline constexpr std::chrono::seconds kServedRetryPause{1};

// What one endpoint serves compared with the certificate it should serve.
enum class ServedState { Matches, Differs, Unreachable };

// One endpoint's answer.
struct ServedCheck {
  std::string endpoint;  // the endpoint as stored ("[NAME@]HOST:PORT")
  std::string address;   // "HOST:PORT", as messages name it
  ServedState state = ServedState::Unreachable;
  std::string servedSha256;  // ServedState::Matches or Differs
  std::string detail;        // ServedState::Unreachable: why ("cannot connect: ...")
};

// "ok", "differs" or "unreachable".
[[nodiscard]] std::string_view servedStateName(ServedState state);

// Asks `endpoint` (stored form) once which certificate it serves, with the
// name it gives or else the job's default name from `domains`, and compares
// it with `expectedSha256` (empty: nothing to compare, an answer counts as
// Matches). An endpoint that does not parse is Unreachable with the reason.
[[nodiscard]] ServedCheck checkServedOnce(const std::string& endpoint, const std::vector<std::string>& domains,
                                          std::string_view expectedSha256, std::chrono::milliseconds timeout,
                                          const std::optional<Context>& cancel = std::nullopt);

// The message of a check that did not match: "served certificate at
// HOST:PORT is not the renewed one: served SHA-256 <s>, expected <e>", or
// "served certificate at HOST:PORT: <why it could not be read>".
[[nodiscard]] std::string servedProblem(const ServedCheck& check, std::string_view expectedSha256);

// The seams of `verifyServedCertificate`.
struct ServedSeams {
  Sleeper sleep = sleepWithContext;
  MonotonicClock now = std::chrono::steady_clock::now;
  Context cancel;
};

// Asks each of `endpoints` until it serves the certificate whose SHA-256 is
// `expectedSha256`, again every `kServedRetryPause`, all of them within
// `timeout` together, so that a reload still in progress has time to finish.
// Fails with `servedProblem` of the first endpoint still not serving it when
// the time is up, or with the context's error when it ends.
[[nodiscard]] Result<void> verifyServedCertificate(const std::vector<std::string>& endpoints,
                                                   const std::vector<std::string>& domains,
                                                   std::string_view expectedSha256, std::chrono::seconds timeout,
                                                   const ServedSeams& seams);

}  // namespace aw
