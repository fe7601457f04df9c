#include "sys/env.hpp"

#include <cstdlib>

#include "base/strings.hpp"

namespace aw {

std::optional<std::string> lookupEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string getenv(const std::string& name, std::string_view fallback) {
  if (auto v = lookupEnv(name)) return trim(*v);
  return std::string(fallback);
}

}  // namespace aw
