#include "events/http.hpp"

#include "base/strings.hpp"

namespace aw {

void HTTPRequest::setHeader(std::string_view name, std::string_view value) {
  for (auto& [k, v] : Headers) {
    if (toLower(k) == toLower(name)) {
      v = std::string(value);
      return;
    }
  }
  Headers.emplace_back(std::string(name), std::string(value));
}

std::string HTTPRequest::header(std::string_view name) const {
  for (const auto& [k, v] : Headers)
    if (toLower(k) == toLower(name)) return v;
  return "";
}

}  // namespace aw
