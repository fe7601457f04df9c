/*
 * Wraps the system's file calls so that each failure comes back as an `Error` naming the operation
 * and the path; `sysError` also marks ENOENT with `ErrNotExist`, which callers can test for. The
 * path helpers work on text alone and never touch the disk. `readRegularFile` chains
 * `openRegularFile`, which checks the type on the open descriptor, with `readBounded`, which
 * enforces the size limit.
 */
#include "base/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/strings.hpp"
#include "base/unique_fd.hpp"
#include "base/writer.hpp"

namespace aw {

const Sentinel ErrNotExist{"file does not exist"};

std::string errnoText(int errnum) {
  std::string s = std::strerror(errnum);
  // Lowers a leading capital, "Is a directory" to "is a directory", but leaves a text that starts
  // with two capitals, as an acronym does.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error sysError(std::string_view op, std::string_view path, int errnum) {
  Error e(fmt::format("{} {}: {}", op, escapeControl(path), errnoText(errnum)));
  if (errnum == ENOENT) e.with(ErrNotExist);
  return e;
}

// Repeated slashes count as one, so "a//b" gives "a". A trailing slash is taken as the separator:
// "a/b/" gives "a/b", not "a".
std::string dirName(std::string_view path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string_view::npos) return ".";
  while (pos > 0 && path[pos - 1] == '/') --pos;
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

// `path` reduced lexically to its shortest equivalent: no empty, "." or
// inner ".." elements, no trailing slash; "." when nothing is left.
std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." removes the element before it, unless that is a kept ".."; at the root it vanishes.
      // So "a/../../b" becomes "../b" and "/../b" becomes "/b". Symbolic links are not looked up,
      // so the result can name another file when "a" is one.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + std::string(parts[i]);
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  // An absolute `b` does not replace `a`: "a" and "/b" give "a//b".
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

Result<void> mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st {};
  // A directory that is already there keeps its mode; only those created below get `mode`, missing
  // parents included.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(sysError("mkdir", dir, ENOTDIR));
  }
  std::string parent = dirName(dir);
  if (parent != dir && parent != "." && parent != "/") TRY(mkdirAll(parent, mode));
  if (::mkdir(dir.c_str(), mode) != 0) {
    int e = errno;
    // Another process may have made the directory meanwhile, or the recursion did: for "a/b/" the
    // parent is "a/b", which then already exists.
    if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(sysError("mkdir", dir, e));
  }
  // The umask may have narrowed the mode; private directories must be exactly as asked.
  if (::chmod(dir.c_str(), mode) != 0) return fail(sysError("chmod", dir, errno));
  return {};
}

Result<std::string> readFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(sysError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string sizeText(size_t bytes) {
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  // Units are used only when they divide evenly, so the figure is exact: 3072 gives "3 KiB", 1536
  // gives "1536 bytes". The lower bound keeps 0 in bytes.
  if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

Result<UniqueFd> openOwnFile(const std::string& path, int flags, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) {
    int e = errno;
    struct stat link {};
    // ELOOP can also come from a loop of links in the directories above, so `lstat` checks that
    // the last element itself is a link.
    if (e == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return fail("open {}: a symbolic link, not followed", escapeControl(path));
    return fail(sysError("open", path, e));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sysError("stat", path, errno));
  // The owner is read from the open descriptor, so a later swap of the path changes nothing.
  // Devices and other special files pass whoever owns them.
  if (S_ISREG(st.st_mode) && st.st_uid != ::geteuid())
    return fail("open {}: owned by user {}, not by us", escapeControl(path), st.st_uid);
  return fd;
}

Result<UniqueFd> openRegularFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return fail(sysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sysError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(sysError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("read {}: not a regular file", escapeControl(path));
  return fd;
}

Result<std::string> readBounded(int fd, size_t maxBytes, std::string_view name, size_t sizeHint) {
  // Read straight into the string, sized for the whole file when its size is
  // known; one byte beyond the limit tells a file that is too long from one
  // that fits exactly.
  std::string out(std::min(std::max(sizeHint, size_t{4096}), maxBytes) + 1, '\0');
  size_t used = 0;
  for (;;) {
    // The buffer must grow before the read, since a read of 0 bytes would look like the end. With
    // a limit of 10000 and no hint it goes from 4097 to 8194 to 10001 bytes; filling the last
    // means the file is too long.
    if (used == out.size()) {
      if (used > maxBytes) return fail("read {}: larger than {}", escapeControl(name), sizeText(maxBytes));
      out.resize(std::min(out.size() * 2, maxBytes + 1));
    }
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("read", name, errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return out;
}

Result<std::string> readRegularFile(const std::string& path, size_t maxBytes) {
  TRY_ASSIGN(UniqueFd fd, openRegularFile(path));
  struct stat st {};
  // The size only saves regrowing: the file may change after this, and `readBounded` counts the
  // bytes it really reads.
  size_t sizeHint = ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  return readBounded(fd.get(), maxBytes, path, sizeHint);
}

Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return fail(sysError("open", path, errno));
  TRY(writeAll(fd.get(), data, path));
  if (::fchmod(fd.get(), mode) != 0) return fail(sysError("chmod", path, errno));
  // Closed by hand because a destructor could not return the error; `release` gives up ownership
  // so that the descriptor is not closed twice.
  if (::close(fd.release()) != 0) return fail(sysError("close", path, errno));
  return {};
}

Result<bool> pathExists(const std::string& path) {
  struct stat st {};
  // `lstat` looks at the name itself, so a symbolic link counts as existing even when its target
  // is missing.
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(sysError("stat", path, errno));
}

}  // namespace aw
