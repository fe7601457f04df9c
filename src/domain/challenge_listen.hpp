#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "domain/provider.hpp"

namespace aw {

// The port lego's TLS-ALPN-01 listener takes when a tls job names none.
inline constexpr std::string_view kDefaultTlsListen = ":443";

// Whether `text` is a listener address "[ADDR]:PORT": PORT a decimal number
// from 1 to 65535; ADDR empty (every address), a host name or IPv4 address
// of letters, digits, "." and "-", or an IPv6 address in brackets.
[[nodiscard]] bool isListenAddress(std::string_view text);

// The checks of a job's challenge fields before it is stored or run, in this
// order: an http job has exactly one of a webroot and `httpListen` ("job %s:
// missing http_webroot" without either, "job %s: use either http_webroot or
// http_listen, not both" with both); `httpListen` only for http and
// `tlsListen` only for tls jobs ("job %s: http_listen needs provider http",
// "job %s: tls_listen needs provider tls"); each set address a listener
// address ("job %s: invalid http_listen %q (use [ADDR]:PORT)").
[[nodiscard]] Result<void> checkChallengeFields(const std::string& name, const Provider& provider,
                                                const std::string& webroot, const std::string& httpListen,
                                                const std::string& tlsListen);

// The TLS-ALPN-01 listener of a tls job: `tlsListen` trimmed, or ":443".
[[nodiscard]] std::string effectiveTlsListen(std::string_view tlsListen);

}  // namespace aw
