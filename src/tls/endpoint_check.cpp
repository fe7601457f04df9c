/*
 * Asks an endpoint which certificate it serves and turns the answer into a state and a message.
 * `checkServedOnce` parses, fetches and compares; `servedProblem` then words a result that is not
 * a match, from the fields filled for its state.
 */
#include "tls/endpoint_check.hpp"

#include <fmt/format.h>

#include "domain/verify_endpoint.hpp"
#include "tls/served_certificate.hpp"

namespace aw {

std::string_view servedStateName(ServedState state) {
  switch (state) {
    case ServedState::Matches: return "ok";
    case ServedState::Differs: return "differs";
    case ServedState::Unreachable: return "unreachable";
  }
  return "unknown";
}

ServedCheck checkServedOnce(const std::string& endpoint, const std::vector<std::string>& domains,
                            std::string_view expectedSha256, std::chrono::milliseconds timeout,
                            const std::optional<Context>& cancel) {
  // `state` starts as Unreachable, so the two early returns need to set only the address and the
  // reason.
  ServedCheck out;
  out.endpoint = endpoint;
  auto parsed = parseVerifyEndpoint(endpoint);
  if (!parsed) {
    out.address = endpoint;
    out.detail = parsed.error().text();
    return out;
  }
  out.address = verifyEndpointAddress(*parsed);
  std::string name = parsed->sni.empty() ? defaultVerifyName(domains) : parsed->sni;
  auto served = fetchServedLeaf(*parsed, name, timeout, cancel);
  if (!served) {
    out.detail = served.error().text();
    return out;
  }
  out.servedSha256 = served->sha256;
  // The comparison is exact, so an expected hash in upper-case hex would count as Differs.
  out.state = expectedSha256.empty() || served->sha256 == expectedSha256 ? ServedState::Matches : ServedState::Differs;
  return out;
}

std::string servedProblem(const ServedCheck& check, std::string_view expectedSha256, std::string_view which) {
  if (check.state == ServedState::Differs)
    return fmt::format("served certificate at {} is not the {} one: served SHA-256 {}, expected {}", check.address,
                       which, check.servedSha256, expectedSha256);
  // Takes every state but Differs; `detail` is filled only for Unreachable, so a Matches result
  // would give a message without a reason.
  return fmt::format("served certificate at {}: {}", check.address, check.detail);
}

}  // namespace aw
