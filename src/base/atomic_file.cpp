#include "base/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/files.hpp"
#include "base/writer.hpp"

namespace aw {

Result<AtomicFile> AtomicFile::create(const std::string& path, mode_t mode) {
  std::string dir = dirName(path);
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  std::string tmpl = joinPath(dir, "." + base + ".XXXXXX");
  UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd) return fail(sysError("create", tmpl, errno));
  AtomicFile file(std::move(fd), path, tmpl, mode);
  if (::fchmod(file.m_fd.get(), mode) != 0) return fail(sysError("chmod", tmpl, errno));
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : m_fd(std::move(o.m_fd)), m_path(std::move(o.m_path)), m_tmpPath(std::exchange(o.m_tmpPath, {})),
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

Result<void> AtomicFile::write(std::string_view data) {
  if (!m_fd) return fail("write {}: file already committed", m_path);
  return writeAll(m_fd.get(), data, m_tmpPath);
}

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
  discard();
  return true;
}

}  // namespace aw
