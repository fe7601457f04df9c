#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace aw {

// One place where a job's certificate must be served: an address to connect
// to and the name to ask for there (TLS server name indication).
struct VerifyEndpoint {
  std::string host;  // a host name or an IP address (IPv6 without brackets)
  uint16_t port = 0;
  std::string sni;  // empty: the job's default name (`defaultVerifyName`)
};

// `text` read as "[NAME@]HOST:PORT" (an IPv6 address in brackets: "[::1]:443");
// fails with "invalid verify endpoint <text>: <reason>" naming the escaped text.
[[nodiscard]] Result<VerifyEndpoint> parseVerifyEndpoint(std::string_view text);

// `endpoint` written as `parseVerifyEndpoint` reads it.
[[nodiscard]] std::string formatVerifyEndpoint(const VerifyEndpoint& endpoint);

// "HOST:PORT" of `endpoint`, brackets around an IPv6 address: how messages name it.
[[nodiscard]] std::string verifyEndpointAddress(const VerifyEndpoint& endpoint);

// The name asked for at an endpoint without one, from the job's `domains`:
// the first domain, a wildcard's base name ("*.example.org": "example.org");
// empty without domains.
[[nodiscard]] std::string defaultVerifyName(const std::vector<std::string>& domains);

// Each of `texts` parsed (`parseVerifyEndpoint`) and written back in that form;
// the first failure is returned, and an endpoint given twice fails.
[[nodiscard]] Result<std::vector<std::string>> normalizeVerifyEndpoints(const std::vector<std::string>& texts);

}  // namespace aw
