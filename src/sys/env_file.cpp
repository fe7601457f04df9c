#include "sys/env_file.hpp"

#include "base/files.hpp"
#include "base/strings.hpp"
#include "sys/env.hpp"

namespace aw {

namespace {

constexpr size_t kMaxLine = 64 * 1024;

}  // namespace

Result<void> readEnvFileVars(const std::string& path, EnvVars& out) {
  TRY_ASSIGN(std::string text, readRegularFile(path, kMaxEnvFileBytes));
  size_t lineNo = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view raw(text.data() + pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (raw.size() > kMaxLine) return fail("read {}: line {} is longer than 64 KiB", escapeControl(path), lineNo);
    if (raw.find('\0') != std::string_view::npos)
      return fail("read {}: line {} contains a NUL byte", escapeControl(path), lineNo);
    std::string_view line = trimView(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() > 7 && startsWithFold(line, "export ")) line = trimView(line.substr(7));
    auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name = trim(line.substr(0, eq));
    if (name.empty()) continue;
    out.emplace_back(std::move(name), std::string(trimChars(line.substr(eq + 1), " \"'")));
  }
  return {};
}

Result<void> loadEnvFile(const std::string& path) {
  EnvVars ignored;
  return loadEnvFile(path, {}, ignored);
}

Result<void> loadEnvFile(const std::string& path, const std::set<std::string>& apart, EnvVars& out) {
  EnvVars lines;
  Result<void> outcome = readEnvFileVars(path, lines);
  // The environment is read once and the file's variables are applied in one
  // pass at the end: looking each line up in, and adding it to, the live
  // environment would cost a scan of the whole environment per line.
  auto current = environmentSnapshot();
  EnvVars vars;
  std::unordered_map<std::string, size_t> fromFile;  // name -> index in vars
  auto valueNow = [&](const std::string& name) -> const std::string* {
    if (auto it = fromFile.find(name); it != fromFile.end()) return &vars[it->second].second;
    if (auto it = current.find(name); it != current.end()) return &it->second;
    return nullptr;
  };
  for (auto& [name, value] : lines) {
    const std::string* now = valueNow(name);
    if (now && !now->empty()) continue;
    if (auto it = fromFile.find(name); it != fromFile.end()) {
      vars[it->second].second = std::move(value);
    } else {
      fromFile.emplace(name, vars.size());
      vars.emplace_back(std::move(name), std::move(value));
    }
  }
  EnvVars shared;
  for (auto& var : vars) (apart.contains(var.first) ? out : shared).push_back(std::move(var));
  // Variables of the lines before a bad one are set, as a line-by-line reader would have set them.
  setEnvironment(shared);
  return outcome;
}

}  // namespace aw
