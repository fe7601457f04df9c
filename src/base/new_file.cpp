#include "base/new_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/unique_fd.hpp"
#include "base/writer.hpp"

namespace aw {

namespace {

// A temporary name that is unlinked when dropped.
class StagedName {
public:
  explicit StagedName(std::string path) : m_path(std::move(path)) {}
  StagedName(const StagedName&) = delete;
  StagedName& operator=(const StagedName&) = delete;
  ~StagedName() { ::unlink(m_path.c_str()); }
  [[nodiscard]] const std::string& path() const { return m_path; }

private:
  std::string m_path;
};

}  // namespace

Result<Published> publishNewFile(const std::string& path, std::string_view data, mode_t mode) {
  std::string dir = dirName(path);
  std::string_view base = std::string_view(path).substr(path.find_last_of('/') + 1);
  std::string tmpl = joinPath(dir, fmt::format(".{}.tmp-XXXXXX", base));
  UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd) return fail(sysError("create", tmpl, errno));
  StagedName staged(tmpl);
  // mkostemp makes the file 0600 already; the mode is set explicitly so the umask never matters.
  if (::fchmod(fd.get(), mode) != 0) return fail(sysError("chmod", tmpl, errno));
  TRY(writeAll(fd.get(), data, tmpl));
  if (::fsync(fd.get()) != 0) return fail(sysError("sync", tmpl, errno));
  fd.reset();
  if (::link(tmpl.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return Published::AlreadyThere;
    return fail(sysError("link", path, errno));
  }
  // Make the new name itself durable; a failure here does not undo the file.
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd) (void)::fsync(dirFd.get());
  return Published::Created;
}

}  // namespace aw
