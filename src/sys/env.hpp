#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace aw {

// The environment rule used everywhere: when `name` is set, even to an empty
// value, its value without surrounding white space; otherwise `fallback`.
[[nodiscard]] std::string getenv(const std::string& name, std::string_view fallback);

// The raw value of `name`, or nullopt when it is unset.
[[nodiscard]] std::optional<std::string> lookupEnv(const std::string& name);

}  // namespace aw
