#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/provider.hpp"

namespace aw {

// What a job's certificate is for: a DNS name or, since lego 4.11 and with
// a CA that issues them (RFC 8738), an IP address.
enum class IdentifierKind {
  Dns,
  Ip,
};

// `text` as the one spelling an IP address identifier has (IPv4 dotted
// quad, IPv6 compressed in lower case); nullopt when it is no IP address.
[[nodiscard]] std::optional<std::string> normalizeIpIdentifier(std::string_view text);

// The kind of the normalised identifier `identifier`.
[[nodiscard]] IdentifierKind identifierKind(std::string_view identifier);

// Whether a job with `provider` can prove control of an IP address: the
// HTTP challenge can, a DNS challenge cannot (no zone holds an address).
[[nodiscard]] bool providerTakesIpIdentifiers(Provider provider);

// Fails for the first of the normalised `identifiers` of job `jobName` that
// `provider` cannot prove: "job <name>: <address> is an IP address, which a
// <provider> job cannot validate (use an http or tls job)".
[[nodiscard]] Result<void> checkIdentifierKinds(std::string_view jobName, Provider provider,
                                                const std::vector<std::string>& identifiers);

// Whether any of `identifiers` is an IP address.
[[nodiscard]] bool hasIpIdentifier(const std::vector<std::string>& identifiers);

}  // namespace aw
