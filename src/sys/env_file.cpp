#include "sys/env_file.hpp"

#include <cstdlib>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "sys/env.hpp"

namespace aw {

Result<void> loadEnvFile(const std::string& path) {
  TRY_ASSIGN(std::string text, readFile(path));
  constexpr size_t kMaxLine = 64 * 1024;
  size_t lineNo = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view raw(text.data() + pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (raw.size() > kMaxLine) return fail("read {}: line {} is longer than 64 KiB", path, lineNo);
    if (raw.find('\0') != std::string_view::npos) return fail("read {}: line {} contains a NUL byte", path, lineNo);
    std::string_view line = trimView(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() > 7 && startsWithFold(line, "export ")) line = trimView(line.substr(7));
    auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name = trim(line.substr(0, eq));
    std::string value(trimChars(line.substr(eq + 1), " \"'"));
    if (name.empty()) continue;
    auto current = lookupEnv(name);
    if (current && !current->empty()) continue;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  return {};
}

}  // namespace aw
