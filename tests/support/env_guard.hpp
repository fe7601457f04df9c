#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sys/env.hpp"

namespace awtest {

// Sets or unsets environment variables for one test and restores every
// variable it touched when it goes away.
class EnvGuard {
public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto& [name, old] : m_saved) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // Sets `name` to `value`.
  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Removes `name` from the environment.
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

private:
  void save(const std::string& name) {
    for (auto& s : m_saved)
      if (s.first == name) return;
    m_saved.emplace_back(name, aw::lookupEnv(name));
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace awtest
