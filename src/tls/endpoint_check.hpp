#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"

namespace aw {

// How long one question to an endpoint may take at most; a longer
// verification asks again.
inline constexpr std::chrono::seconds kServedAttemptTimeout{10};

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
// HOST:PORT is not the `which` one: served SHA-256 <s>, expected <e>", or
// "served certificate at HOST:PORT: <why it could not be read>". `which`
// names the expected certificate: "renewed" after a run, "current" for a check.
[[nodiscard]] std::string servedProblem(const ServedCheck& check, std::string_view expectedSha256,
                                        std::string_view which = "renewed");

}  // namespace aw
