/*
 * Checks the addresses on which a job's own challenge listener may bind, and whether its challenge
 * fields fit its provider. `checkChallengeFields` first settles which fields are set, then whether
 * the provider allows them, and only then their syntax through `isListenAddress`. That function
 * splits the text at its last colon and hands the halves to the host and port checks. Blank text
 * counts as unset throughout, so values are trimmed before they are judged.
 */
#include "domain/challenge_listen.hpp"

#include <algorithm>

#include "base/strings.hpp"

namespace aw {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isPort(std::string_view port) {
  // Five digits at most keep the sum below at 99999, so `value` cannot overflow; the range check
  // then turns away 0 and 65536 to 99999.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) return false;
  int value = 0;
  for (char c : port) value = value * 10 + (c - '0');
  return value >= 1 && value <= 65535;
}

bool isHost(std::string_view host) {
  if (host.empty()) return true;
  if (host.size() > 253) return false;
  if (host.front() == '[') {
    // "[]" has size 2 and fails here, so `inner` holds at least one character.
    if (host.size() < 3 || host.back() != ']') return false;
    std::string_view inner = host.substr(1, host.size() - 2);
    return std::all_of(inner.begin(), inner.end(), [](char c) {
      return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
  }
  if (host.front() == '-' || host.front() == '.') return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
  });
}

Result<void> checkListen(const std::string& name, std::string_view field, const std::string& value) {
  if (!isListenAddress(trimView(value)))
    return fail("job {}: invalid {} {} (use [ADDR]:PORT)", name, field, quote(value));
  return {};
}

}  // namespace

bool isListenAddress(std::string_view text) {
  // The last colon separates the port: "[::1]:443" gives host "[::1]" and port "443", while ":443"
  // gives an empty host.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  // An IPv6 address keeps its colons inside the brackets.
  if (!host.empty() && host.front() != '[' && host.find(':') != std::string_view::npos) return false;
  return isHost(host) && isPort(text.substr(colon + 1));
}

Result<void> checkChallengeFields(const std::string& name, const Provider& provider, const std::string& webroot,
                                  const std::string& httpListen, const std::string& tlsListen) {
  const bool hasWebroot = !trimView(webroot).empty();
  const bool hasHttpListen = !trimView(httpListen).empty();
  const bool hasTlsListen = !trimView(tlsListen).empty();
  if (provider == Provider::Http) {
    if (!hasWebroot && !hasHttpListen) return fail("job {}: missing http_webroot", name);
    if (hasWebroot && hasHttpListen) return fail("job {}: use either http_webroot or http_listen, not both", name);
  }
  if (hasHttpListen && provider != Provider::Http) return fail("job {}: http_listen needs provider http", name);
  if (hasTlsListen && provider != Provider::Tls) return fail("job {}: tls_listen needs provider tls", name);
  // An unset address never reaches the syntax check, which would reject empty text for want of a
  // colon.
  if (hasHttpListen) TRY(checkListen(name, "http_listen", httpListen));
  if (hasTlsListen) TRY(checkListen(name, "tls_listen", tlsListen));
  return {};
}

std::string effectiveTlsListen(std::string_view tlsListen) {
  std::string_view t = trimView(tlsListen);
  return t.empty() ? std::string(kDefaultTlsListen) : std::string(t);
}

}  // namespace aw
