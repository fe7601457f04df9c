#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "domain/verify_endpoint.hpp"

namespace aw {

// What an endpoint served in one TLS handshake.
struct ServedLeaf {
  std::string sha256;  // of the leaf certificate's DER encoding, lower-case hex
};

// Connects to `endpoint` over TCP, starts TLS asking for `name` (server name
// indication; none for an IP address) and returns the leaf certificate the
// server sends. Nothing of the chain is validated and nothing is sent after
// the handshake: the question is only which certificate is served. Connecting
// and the handshake together end after `timeout`, or when `cancel` ends.
// Fails with "cannot connect: <reason>", "TLS handshake failed: <reason>",
// "no answer within <n> s" or the context's error.
[[nodiscard]] Result<ServedLeaf> fetchServedLeaf(const VerifyEndpoint& endpoint, std::string_view name,
                                                 std::chrono::milliseconds timeout,
                                                 const std::optional<Context>& cancel = std::nullopt);

}  // namespace aw
