/*
 * Keeps request headers in insertion order and matches names regardless of case, so setting an
 * existing one replaces its value in place.
 */
#include "events/http.hpp"

#include "base/strings.hpp"

namespace aw {

void HttpRequest::setHeader(std::string_view name, std::string_view value) {
  for (auto& [k, v] : headers) {
    if (toLower(k) == toLower(name)) {
      v = std::string(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::string(value));
}

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (toLower(k) == toLower(name)) return v;
  return "";
}

}  // namespace aw
