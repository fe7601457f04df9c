/*
 * Gives a file its final name only once its content is complete. `create` opens a temporary file
 * in the same directory, `write` and `setOwner` work on its descriptor, and a commit syncs it
 * before renaming or linking it. An open `m_fd` means the file can still be committed; a non-empty
 * `m_tmpPath` means a name is left to unlink. `removeStaleTemporaries` needs no object and finds
 * leftovers by name and age.
 */
#include "base/atomic_file.hpp"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/dir_handle.hpp"
#include "base/files.hpp"
#include "base/writer.hpp"

namespace aw {

namespace {

constexpr size_t kRandomLen = 6;  // mkostemp's XXXXXX

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `name` is a temporary name that `AtomicFile::create` makes for a file named `base`.
bool isTemporaryName(std::string_view name, const std::string& base) {
  // For the base "a.conf" the head ".a.conf." has 8 characters, so ".a.conf.Xy12Zq" with 14
  // matches and ".a.conf.bak" with 11 does not.
  std::string head = "." + base + ".";
  if (name.size() != head.size() + kRandomLen || !name.starts_with(head)) return false;
  for (char c : name.substr(head.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

Result<AtomicFile> AtomicFile::create(const std::string& path, mode_t mode) {
  std::string dir = dirName(path);
  std::string tmpl = joinPath(dir, "." + baseName(path) + ".XXXXXX");
  UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd) return fail(sysError("create", tmpl, errno));
  // The object takes over the temporary name before the chmod, so that a failure there removes the
  // file through the destructor.
  AtomicFile file(std::move(fd), path, tmpl, mode);
  if (::fchmod(file.m_fd.get(), mode) != 0) return fail(sysError("chmod", tmpl, errno));
  return file;
}

// The source must give up its temporary name: a moved-from string may keep its text, and the
// source's destructor would then unlink the file that now belongs here.
AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : m_fd(std::move(o.m_fd)),
      m_path(std::move(o.m_path)),
      m_tmpPath(std::exchange(o.m_tmpPath, {})),
      m_mode(o.m_mode) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    discard();
    m_fd = std::move(o.m_fd);
    m_path = std::move(o.m_path);
    m_tmpPath = std::exchange(o.m_tmpPath, {});
    m_mode = o.m_mode;
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  m_fd.reset();
  if (!m_tmpPath.empty()) ::unlink(m_tmpPath.c_str());
  m_tmpPath.clear();
}

Result<void> AtomicFile::setOwner(uid_t uid, gid_t gid) {
  if (!m_fd) return fail("chown {}: file already committed", m_path);
  if (::fchown(m_fd.get(), uid, gid) != 0) return fail(sysError("chown", m_tmpPath, errno));
  // A change of owner can clear mode bits: the mode is set again.
  if (::fchmod(m_fd.get(), m_mode) != 0) return fail(sysError("chmod", m_tmpPath, errno));
  return {};
}

Result<void> AtomicFile::write(std::string_view data) {
  if (!m_fd) return fail("write {}: file already committed", m_path);
  return writeAll(m_fd.get(), data, m_tmpPath);
}

// Both commits sync before the final name points here, as a crash could otherwise leave that name
// on incomplete content.
Result<void> AtomicFile::finishWriting() {
  if (!m_fd) return fail("commit {}: file already committed", m_path);
  if (::fsync(m_fd.get()) != 0) return fail(sysError("sync", m_tmpPath, errno));
  return {};
}

Result<void> AtomicFile::commit() {
  TRY(finishWriting());
  if (::rename(m_tmpPath.c_str(), m_path.c_str()) != 0) return fail(sysError("rename", m_path, errno));
  m_tmpPath.clear();
  m_fd.reset();
  return {};
}

Result<bool> AtomicFile::commitIfAbsent() {
  TRY(finishWriting());
  // link(2) never replaces an existing name: the first writer wins, and the
  // name only ever points at complete content.
  if (::link(m_tmpPath.c_str(), m_path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail(sysError("link", m_path, errno));
  }
  // Both names now lead to the same file, so unlinking the temporary one leaves the final one in
  // place.
  discard();
  return true;
}

Result<void> removeStaleTemporaries(const std::string& path, std::chrono::seconds maxAge) {
  std::string dir = dirName(path);
  std::string base = baseName(path);
  DirHandle d(::opendir(dir.c_str()));
  if (!d) {
    if (errno == ENOENT) return {};
    return fail(sysError("open", dir, errno));
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (;;) {
    // A null from `readdir` means the end or a failure; only errno tells them apart, and the calls
    // below may have changed it.
    errno = 0;
    struct dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return fail(sysError("read", dir, errno));
      return {};
    }
    if (!isTemporaryName(e->d_name, base)) continue;
    struct stat st {};
    // Not following symbolic links: only a file a writer made here is ours to remove.
    if (::fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // With a limit of 3600 seconds a file aged 3600 stays and one aged 3601 goes; a time in the
    // future gives a negative age and stays.
    if (now.tv_sec - st.st_mtim.tv_sec <= maxAge.count()) continue;
    (void)::unlinkat(dirfd(d.get()), e->d_name, 0);
  }
}

}  // namespace aw
