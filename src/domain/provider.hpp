#pragma once

#include <string_view>

#include "base/error.hpp"

namespace aw {

// The challenge providers a job can use.
enum class Provider {
  Godaddy,    // DNS-01 through GoDaddy's API
  LiquidWeb,  // DNS-01 through Liquid Web's API
  Http,       // HTTP-01 through a webroot directory
};

// The canonical text of `provider`: "godaddy", "liquidweb" or "http".
[[nodiscard]] std::string_view providerName(Provider provider);

// The provider that `text` or one of its aliases names (trimmed, any letter
// case; empty means godaddy); "unsupported provider %q" otherwise.
[[nodiscard]] Result<Provider> parseProvider(std::string_view text);

// Whether `provider` proves control of a domain through DNS.
[[nodiscard]] constexpr bool isDnsProvider(Provider provider) { return provider != Provider::Http; }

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
