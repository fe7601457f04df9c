/*
 * Tells IP addresses from DNS names by letting the system parser try the text.
 * `normalizeIpIdentifier` parses to bytes and prints them back, so different spellings of one
 * address become equal strings. The other functions rest on it: whatever does not parse as an
 * address counts as a DNS name, without a check that it is a valid one.
 */
#include "domain/identifier.hpp"

#include <arpa/inet.h>

#include <array>

#include "base/strings.hpp"

namespace aw {

std::optional<std::string> normalizeIpIdentifier(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // `inet_pton` needs a terminated string, which a view does not promise.
  const std::string s(text);
  std::array<unsigned char, 16> bytes{};
  std::array<char, INET6_ADDRSTRLEN> out{};
  if (::inet_pton(AF_INET, s.c_str(), bytes.data()) == 1) {
    if (::inet_ntop(AF_INET, bytes.data(), out.data(), out.size()) == nullptr) return std::nullopt;
    return std::string(out.data());
  }
  // For example, "2001:DB8:0:0::1" comes back as "2001:db8::1".
  if (s.find(':') != std::string::npos && ::inet_pton(AF_INET6, s.c_str(), bytes.data()) == 1) {
    if (::inet_ntop(AF_INET6, bytes.data(), out.data(), out.size()) == nullptr) return std::nullopt;
    return toLower(out.data());
  }
  return std::nullopt;
}

IdentifierKind identifierKind(std::string_view identifier) {
  return normalizeIpIdentifier(identifier) ? IdentifierKind::Ip : IdentifierKind::Dns;
}

bool providerTakesIpIdentifiers(Provider provider) {
  // Only HTTP-01 and TLS-ALPN-01 can prove an IP address: DNS-01 cannot.
  return provider == Provider::Http || provider == Provider::Tls;
}

Result<void> checkIdentifierKinds(std::string_view jobName, Provider provider,
                                  const std::vector<std::string>& identifiers) {
  // With http and tls both kinds are provable, so the list need not be parsed.
  if (providerTakesIpIdentifiers(provider)) return {};
  for (const auto& id : identifiers)
    if (identifierKind(id) == IdentifierKind::Ip)
      return fail("job {}: {} is an IP address, which a {} job cannot validate (use an http or tls job)", jobName, id,
                  providerName(provider));
  return {};
}

bool hasIpIdentifier(const std::vector<std::string>& identifiers) {
  for (const auto& id : identifiers)
    if (identifierKind(id) == IdentifierKind::Ip) return true;
  return false;
}

}  // namespace aw
