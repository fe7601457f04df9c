/*
 * Resolves and compares paths as text, without looking at symbolic links; only the working
 * directory comes from the system. Paths need normalising before the containment test, which
 * compares bytes and would accept "/a/../b" as lying below "/a".
 */
#include "base/paths.hpp"

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <vector>

#include "base/files.hpp"

namespace aw {

std::string absolutePath(std::string_view path, std::string_view base) {
  if (path.starts_with('/')) return std::string(path);
  return joinPath(base, path);
}

std::string normalizeAbsolutePath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  // No parts remain for "/" or "/a/..", and the loop below would give an empty string for them.
  if (parts.empty()) return "/";
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

bool pathWithin(std::string_view path, std::string_view dir) {
  if (dir == "/") return path.starts_with('/');
  if (!path.starts_with(dir)) return false;
  // The slash check keeps "/srv/app2" from counting as inside "/srv/app".
  return path.size() == dir.size() || path[dir.size()] == '/';
}

Result<std::string> currentDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return fail("get working directory: {}", errnoText(errno));
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

}  // namespace aw
