/*
 * Reads the process environment, replaces it in bulk and builds the entry list for a child. Single
 * lookups go through the C library, while the bulk functions walk `environ` themselves.
 * setEnvironment points `environ` at a new array, so later lookups, snapshots and child lists see
 * its values; childEnvironment only copies and leaves the process as it was.
 */
#include "sys/env.hpp"

#include <algorithm>
#include <cstdlib>
#include <list>

#include "base/strings.hpp"

extern char** environ;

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

std::unordered_map<std::string, std::string> environmentSnapshot() {
  std::unordered_map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    // The C library's lookup finds the first entry of a name; so does this.
    out.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return out;
}

void setEnvironment(const EnvVars& vars) {
  if (vars.empty()) return;
  // The entries and the array live as long as the process: `environ` points
  // into them, and so may any pointer that getenv handed out. Reached through
  // these statics, they are not leaks.
  static auto* strings = new std::list<std::string>();
  static auto* arrays = new std::list<std::vector<char*>>();

  std::unordered_map<std::string_view, size_t> index;
  std::vector<char*> entries;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // For a name that occurs twice the first slot is kept, the one getenv reads, so a new value
    // lands where lookups find it.
    index.emplace(kv.substr(0, kv.find('=')), entries.size());
    entries.push_back(*e);
  }
  for (const auto& [name, value] : vars) {
    // A list never moves its strings as it grows, so the pointers in `entries` and the keys in
    // `index` stay valid.
    strings->push_back(name + "=" + value);
    char* entry = strings->back().data();
    std::string_view key(entry, name.size());
    if (auto it = index.find(key); it != index.end()) {
      entries[it->second] = entry;
    } else {
      index.emplace(key, entries.size());
      entries.push_back(entry);
    }
  }
  // Readers of `environ` stop at this null, so it goes in before the array is published.
  entries.push_back(nullptr);
  arrays->push_back(std::move(entries));
  environ = arrays->back().data();
}

std::vector<std::string> childEnvironment(const EnvVars& extra) { return childEnvironment(extra, {}); }

std::vector<std::string> childEnvironment(const EnvVars& extra, const std::vector<std::string>& hidden) {
  std::vector<std::string> out;
  std::unordered_map<std::string_view, size_t> wanted;
  for (size_t i = 0; i < extra.size(); ++i) wanted[extra[i].first] = i;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    std::string_view name = kv.substr(0, kv.find('='));
    if (wanted.contains(name) || std::find(hidden.begin(), hidden.end(), name) != hidden.end()) continue;
    out.emplace_back(kv);
  }
  // Only the last entry of a name is written: A=1, B=2, A=3 leaves `wanted` with A at 2 and B at
  // 1, which gives B=2, A=3.
  for (size_t i = 0; i < extra.size(); ++i)
    if (wanted[extra[i].first] == i) out.push_back(extra[i].first + "=" + extra[i].second);
  return out;
}

}  // namespace aw
