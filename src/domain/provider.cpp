/*
 * Turns providers and lego actions into their canonical text and back. What parseProvider and
 * parseLegoAction accept, providerName and legoActionName write in one fixed spelling, so aliases
 * never survive a parse.
 */
#include "domain/provider.hpp"

#include "base/strings.hpp"

namespace aw {

std::string_view providerName(const Provider& provider) {
  switch (provider.kind()) {
    case Provider::Kind::Godaddy: return "godaddy";
    case Provider::Kind::LiquidWeb: return "liquidweb";
    case Provider::Kind::Http: return "http";
    case Provider::Kind::Tls: return "tls";
    case Provider::Kind::LegoDns: return provider.code();
  }
  return "";
}

namespace {

// Whether `code` can be one of lego's DNS codes ("rfc2136", "acme-dns").
bool isLegoCodeWord(std::string_view code) {
  // The first character must be a letter or digit, so words such as "-x" or ".x" are refused
  // although both signs may follow later.
  if (code.empty() || code.size() > 63) return false;
  auto isAlnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!isAlnum(code.front())) return false;
  for (char c : code)
    if (!isAlnum(c) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

}  // namespace

Result<Provider> parseProvider(std::string_view text) {
  // Lower-casing comes first because isLegoCodeWord accepts no capitals.
  std::string p = toLower(trimView(text));
  if (p.empty() || p == "gd" || p == "godaddy" || p == "dns-godaddy" || p == "godaddy-dns") return Provider::Godaddy;
  if (p == "lw" || p == "liquidweb" || p == "liquid-web") return Provider::LiquidWeb;
  if (p == "http" || p == "http01" || p == "http-01" || p == "webroot") return Provider::Http;
  if (p == "tls" || p == "tls-alpn" || p == "tls-alpn-01") return Provider::Tls;
  // This test has to stay after the aliases: "http" and "webroot" also pass it and would become
  // lego DNS codes. A misspelt "godady" therefore yields a LegoDns provider, not an error.
  if (isLegoCodeWord(p)) return Provider::legoDns(std::move(p));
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

// Unlike parseProvider, this neither trims nor folds case: "Renew" fails.
Result<LegoAction> parseLegoAction(std::string_view text) {
  if (text == "run") return LegoAction::Run;
  if (text == "renew") return LegoAction::Renew;
  if (text == "revoke") return LegoAction::Revoke;
  return fail("unknown action {}", quote(text));
}

}  // namespace aw
