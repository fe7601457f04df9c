#include "domain/provider.hpp"

#include "base/strings.hpp"

namespace aw {

std::string_view providerName(Provider provider) {
  switch (provider) {
    case Provider::Godaddy: return "godaddy";
    case Provider::LiquidWeb: return "liquidweb";
    case Provider::Http: return "http";
  }
  return "";
}

Result<Provider> parseProvider(std::string_view text) {
  std::string p = toLower(trimView(text));
  if (p.empty() || p == "gd" || p == "godaddy" || p == "dns-godaddy" || p == "godaddy-dns") return Provider::Godaddy;
  if (p == "lw" || p == "liquidweb" || p == "liquid-web") return Provider::LiquidWeb;
  if (p == "http" || p == "http01" || p == "http-01" || p == "webroot") return Provider::Http;
  return fail("unsupported provider {}", quote(text));
}

std::string_view legoActionName(LegoAction action) {
  switch (action) {
    case LegoAction::Run: return "run";
    case LegoAction::Renew: return "renew";
    case LegoAction::Revoke: return "revoke";
  }
  return "run";
}

Result<LegoAction> parseLegoAction(std::string_view text) {
  if (text == "run") return LegoAction::Run;
  if (text == "renew") return LegoAction::Renew;
  if (text == "revoke") return LegoAction::Revoke;
  return fail("unknown action {}", quote(text));
}

}  // namespace aw
