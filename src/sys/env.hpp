#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace aw {

// The environment rule used everywhere: when `name` is set, even to an empty
// value, its value without surrounding white space; otherwise `fallback`.
[[nodiscard]] std::string getenv(const std::string& name, std::string_view fallback);

// The raw value of `name`, or nullopt when it is unset.
[[nodiscard]] std::optional<std::string> lookupEnv(const std::string& name);

// NAME=value pairs, in the order they are to be applied.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

// Every variable of the process environment by name, read in one pass.
[[nodiscard]] std::unordered_map<std::string, std::string> environmentSnapshot();

// Sets every variable of `vars` in the process environment at once (one
// pass over it, however many there are); a later entry of a name wins.
void setEnvironment(const EnvVars& vars);

// The process environment as NAME=value entries for a child, with `extra`
// added (replacing variables of the same name): the one place where a child's
// environment is made, so that values meant for one child reach no other.
[[nodiscard]] std::vector<std::string> childEnvironment(const EnvVars& extra = {});

// `childEnvironment` of `extra` without the variables named in `hidden`, for
// a child that must not see them (a hook and the provider credentials).
[[nodiscard]] std::vector<std::string> childEnvironment(const EnvVars& extra, const std::vector<std::string>& hidden);

}  // namespace aw
