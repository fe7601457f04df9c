#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace aw {

// The challenge provider of a job: one of the providers acmewright knows by
// name, or any other DNS provider of the configured lego, named by its code.
class Provider {
public:
  enum class Kind {
    Godaddy,    // DNS-01 through GoDaddy's API
    LiquidWeb,  // DNS-01 through Liquid Web's API
    Http,       // HTTP-01 through a webroot directory or lego's own listener
    Tls,        // TLS-ALPN-01 through lego's own listener
    LegoDns,    // DNS-01 through another DNS provider of lego, named by its code
  };

  static const Provider Godaddy;
  static const Provider LiquidWeb;
  static const Provider Http;
  static const Provider Tls;

  // lego's DNS provider `code` (lower case, as `lego dnshelp` lists it).
  [[nodiscard]] static Provider legoDns(std::string code) { return Provider(Kind::LegoDns, std::move(code)); }

  constexpr Provider() = default;
  [[nodiscard]] Kind kind() const { return m_kind; }
  // The lego code of a LegoDns provider; empty for the others.
  [[nodiscard]] const std::string& code() const { return m_code; }

  bool operator==(const Provider&) const = default;
  auto operator<=>(const Provider&) const = default;

private:
  constexpr explicit Provider(Kind kind) : m_kind(kind) {}
  Provider(Kind kind, std::string code) : m_kind(kind), m_code(std::move(code)) {}

  Kind m_kind = Kind::Godaddy;
  std::string m_code;
};

inline constexpr Provider Provider::Godaddy{Kind::Godaddy};
inline constexpr Provider Provider::LiquidWeb{Kind::LiquidWeb};
inline constexpr Provider Provider::Http{Kind::Http};
inline constexpr Provider Provider::Tls{Kind::Tls};

// The canonical text of `provider`: "godaddy", "liquidweb", "http", "tls" or
// the lego code; it lives as long as `provider`.
[[nodiscard]] std::string_view providerName(const Provider& provider);

// The provider that `text` or one of its aliases names (trimmed, any letter
// case; empty means godaddy): any other word that can be a lego DNS code
// (letters, digits, ".", "_" and "-", at most 63) names that lego provider,
// which only lego itself can confirm; "unsupported provider %q" otherwise.
[[nodiscard]] Result<Provider> parseProvider(std::string_view text);

// Whether `provider` proves control of a domain through DNS.
[[nodiscard]] inline bool isDnsProvider(const Provider& provider) {
  return provider.kind() != Provider::Kind::Http && provider.kind() != Provider::Kind::Tls;
}

// Whether `provider` is a DNS provider whose credentials and rules come from
// lego's own help rather than from acmewright's catalogue.
[[nodiscard]] inline bool isLegoDnsProvider(const Provider& provider) {
  return provider.kind() == Provider::Kind::LegoDns;
}

// What lego is asked to do for a job.
enum class LegoAction {
  Run,     // obtain a new certificate ("run")
  Renew,   // renew the certificate on disk ("renew")
  Revoke,  // revoke the certificate on disk ("revoke")
};

// lego's word for `action`: "run", "renew" or "revoke".
[[nodiscard]] std::string_view legoActionName(LegoAction action);
// The action `text` names exactly ("run", "renew" or "revoke"); "unknown action %q" otherwise.
[[nodiscard]] Result<LegoAction> parseLegoAction(std::string_view text);

}  // namespace aw
