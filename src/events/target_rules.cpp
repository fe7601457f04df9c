#include "events/target_rules.hpp"

#include <algorithm>
#include <unordered_set>
#include <memory>

#include "base/strings.hpp"
#include "domain/job_rules.hpp"
#include "events/curl_api.hpp"
#include "events/mail_message.hpp"

namespace aw {

namespace {

struct UrlFree {
  const CurlApi* api = nullptr;
  void operator()(CURLU* u) const { api->urlCleanup(u); }
};
struct CurlText {
  const CurlApi* api = nullptr;
  char* text = nullptr;
  explicit CurlText(const CurlApi* curl) : api(curl) {}
  CurlText(const CurlText&) = delete;
  CurlText& operator=(const CurlText&) = delete;
  ~CurlText() { api->free(text); }
};

bool isSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of `url` and whether an authority ("//host...") with a host follows it;
// an empty scheme when `url` does not start with one.
std::pair<std::string, bool> schemeAndHost(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {"", false};
  for (size_t i = 0; i < colon; ++i)
    if (!isSchemeChar(url[i], i == 0)) return {"", false};
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return {std::string(url.substr(0, colon)), false};
  std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority.starts_with('[') ? authority : authority.substr(0, authority.find(':'));
  return {std::string(url.substr(0, colon)), !host.empty()};
}

// The URL rules of a target, in order: absolute (scheme and host), then http or
// https, then a URL that the HTTP client can use as it is.
Result<void> checkTargetUrl(const std::string& url) {
  auto [scheme, hasHost] = schemeAndHost(url);
  if (scheme.empty() || !hasHost) return fail("--url must be an absolute URL");
  std::string lower = toLower(scheme);
  if (lower != "http" && lower != "https") return fail("--url must use http, https or mailto");
  TRY_ASSIGN(const CurlApi* api, curlApi());
  std::unique_ptr<CURLU, UrlFree> u(api->url(), UrlFree{api});
  if (!u || api->urlSet(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return fail("--url must be an absolute URL");
  CurlText host(api);
  if (api->urlGet(u.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK || host.text[0] == '\0')
    return fail("--url must be an absolute URL");
  return {};
}

// C0, DEL, or C1 written in UTF-8 (0xC2 0x80 to 0xC2 0x9F).
bool hasControlCharacter(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

}  // namespace

Result<void> validateEventTarget(const EventTarget& target) {
  if (!fullMatch(target.name, jobPatterns().name))
    return fail("invalid event target name {} (use [A-Za-z0-9._-])", quote(target.name));
  if (isMailTargetUrl(target.url)) {
    // Its addresses end up in a header: the address rule keeps line breaks out.
    TRY(mailRecipients(target.url));
    // A mail signs nothing; a producer ID or secret file given anyway is kept as given.
    if (hasControlCharacter(target.producerId)) return fail("invalid producer ID {}", quote(target.producerId));
    if (hasControlCharacter(target.secretFile)) return fail("invalid secret file {}", quote(target.secretFile));
    return {};
  }
  TRY(checkTargetUrl(trim(target.url)));
  // A line break in a value would forge a row of a listing or a line of a file.
  if (hasControlCharacter(target.url)) return fail("invalid URL {}", quote(target.url));
  if (target.enabled) {
    if (trimView(target.producerId).empty()) return fail("--producer-id is required when event target is enabled");
    if (trimView(target.secretFile).empty()) return fail("--secret-file is required when event target is enabled");
  }
  // The producer ID travels in a request header, where a line break would end it early.
  if (hasControlCharacter(target.producerId)) return fail("invalid producer ID {}", quote(target.producerId));
  if (hasControlCharacter(target.secretFile)) return fail("invalid secret file {}", quote(target.secretFile));
  return {};
}

std::string redactUrlUserInfo(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return std::string(url);
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return fmt::format("{}***{}", url.substr(0, start), url.substr(start + at));
}

std::string redactUrlQueryValues(std::string_view url) {
  size_t query = url.find_first_of("?#");
  if (query == std::string_view::npos || url[query] != '?') return std::string(url);
  size_t end = url.find('#', query);
  if (end == std::string_view::npos) end = url.size();
  std::string out(url.substr(0, query + 1));
  // A piece without "=" may be a token on its own: it goes whole.
  std::string_view rest = url.substr(query + 1, end - query - 1);
  for (bool first = true;; first = false) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (!first) out += '&';
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) out += piece.empty() ? "" : "***";
    else out += fmt::format("{}{}", piece.substr(0, eq + 1), eq + 1 == piece.size() ? "" : "***");
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  out += url.substr(end);
  return out;
}

Result<void> validateEventSubscription(const EventSubscription& sub) {
  if (!fullMatch(sub.name, jobPatterns().name))
    return fail("invalid event subscription name {} (use [A-Za-z0-9._-])", quote(sub.name));
  if (trimView(sub.targetName).empty()) return fail("--target is required");
  for (const auto& type : sub.eventTypes)
    if (trimView(type).empty() || type.find_first_of(" \t\n\r") != std::string::npos)
      return fail("invalid event type {}", quote(type));
  return {};
}

std::vector<std::string> cleanEventTypes(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& value : values) {
    std::string_view rest = value;
    for (;;) {
      size_t comma = rest.find(',');
      std::string piece = trim(rest.substr(0, comma));
      if (!piece.empty() && seen.insert(piece).second) out.push_back(std::move(piece));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

}  // namespace aw
