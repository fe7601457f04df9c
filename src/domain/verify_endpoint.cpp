/*
 * Turns endpoint texts into a host, a port and an optional name, and writes them back in one
 * canonical form. Parsing works inward from the edges: trim, take the name off at the last '@',
 * split host from port at the last ':', then check each piece and lower-case the names.
 * Normalizing a list parses and formats each text, so spellings that differ only in letter case or
 * leading zeros of the port count as the same endpoint.
 */
#include "domain/verify_endpoint.hpp"

#include <algorithm>
#include <unordered_set>
#include <charconv>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace aw {

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// IPv4 addresses pass here too, since digits and dots are name characters; they get no check of
// their own.
bool isHostName(std::string_view s) {
  return !s.empty() && s.size() <= 253 && std::all_of(s.begin(), s.end(), isNameChar) && s.front() != '.' &&
         s.front() != '-';
}

bool isIpv6Text(std::string_view s) {
  return !s.empty() && s.find(':') != std::string_view::npos && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

}  // namespace

Result<VerifyEndpoint> parseVerifyEndpoint(std::string_view text) {
  auto bad = [&](std::string_view reason) {
    return fail("invalid verify endpoint {}: {}", escapeControl(text), reason);
  };
  std::string_view rest = trimView(text);
  if (rest.empty()) return bad("empty");
  VerifyEndpoint out;
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view name = rest.substr(0, at);
    // An '@' with nothing before it fails here instead of counting as "no name given".
    if (!isHostName(name)) return bad("the name before @ is not a host name");
    out.sni = toLower(name);
    rest = rest.substr(at + 1);
  }
  // The last colon, because an IPv6 host has its own: "[::1]:443" splits into "[::1]" and "443".
  // Without brackets "::1:443" leaves the host "::1", which the colon test below refuses.
  auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return bad("no port (HOST:PORT)");
  std::string_view host = rest.substr(0, colon);
  std::string_view port = rest.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (!isIpv6Text(host)) return bad("not an IPv6 address in brackets");
    out.host = toLower(host);
  } else if (host.find(':') != std::string_view::npos) {
    return bad("an IPv6 address goes in brackets ([::1]:443)");
  } else if (!isHostName(host)) {
    return bad("the host is not a host name or address");
  } else {
    out.host = toLower(host);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is no digit, so `end` must reach the end of the
  // text: "443x" fails. It takes no sign, and a number too large for `value` sets `ec`.
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value < 1 || value > 65535)
    return bad("the port is not a number from 1 to 65535");
  out.port = static_cast<uint16_t>(value);
  return out;
}

std::string verifyEndpointAddress(const VerifyEndpoint& endpoint) {
  // The stored host has no brackets, so a colon in it is what marks IPv6.
  if (endpoint.host.find(':') != std::string::npos) return fmt::format("[{}]:{}", endpoint.host, endpoint.port);
  return fmt::format("{}:{}", endpoint.host, endpoint.port);
}

std::string formatVerifyEndpoint(const VerifyEndpoint& endpoint) {
  std::string address = verifyEndpointAddress(endpoint);
  return endpoint.sni.empty() ? address : endpoint.sni + "@" + address;
}

std::string defaultVerifyName(const std::vector<std::string>& domains) {
  if (domains.empty()) return {};
  std::string first = toLower(trim(domains.front()));
  if (first.starts_with("*.")) first.erase(0, 2);
  return first;
}

Result<std::vector<std::string>> normalizeVerifyEndpoints(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& text : texts) {
    TRY_ASSIGN(VerifyEndpoint endpoint, parseVerifyEndpoint(text));
    std::string normal = formatVerifyEndpoint(endpoint);
    // Compared in canonical form: "Example.org:443" and "example.org:0443" are duplicates, but the
    // same address with and without a name is not.
    if (!seen.insert(normal).second) return fail("invalid verify endpoint {}: given twice", escapeControl(text));
    out.push_back(std::move(normal));
  }
  return out;
}

}  // namespace aw
