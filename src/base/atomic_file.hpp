#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace aw {

// A file that readers see whole or not at all. It is written to a temporary
// file beside its final path and appears there only on an explicit commit;
// dropped without a commit, the temporary file is removed and the final path
// is untouched. Move-only.
class AtomicFile {
public:
  // Starts a file that will appear at `path` with exactly `mode`; its
  // directory must exist. The temporary file is named ".<name>.XXXXXX".
  [[nodiscard]] static Result<AtomicFile> create(const std::string& path, mode_t mode);

  AtomicFile(AtomicFile&&) noexcept;
  AtomicFile& operator=(AtomicFile&&) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Gives the file to `uid` and `gid` before it appears (its mode stays as created).
  [[nodiscard]] Result<void> setOwner(uid_t uid, gid_t gid);
  // Appends all of `data`.
  [[nodiscard]] Result<void> write(std::string_view data);
  // Makes the content durable and renames it over the final path.
  [[nodiscard]] Result<void> commit();
  // Makes the content durable and links it to the final path unless a file
  // is there already; false when one was (the existing file is kept).
  [[nodiscard]] Result<bool> commitIfAbsent();

  // The final path.
  [[nodiscard]] const std::string& path() const { return m_path; }

private:
  AtomicFile(UniqueFd fd, std::string path, std::string tmpPath, mode_t mode)
      : m_fd(std::move(fd)), m_path(std::move(path)), m_tmpPath(std::move(tmpPath)), m_mode(mode) {}
  [[nodiscard]] Result<void> finishWriting();
  void discard();

  UniqueFd m_fd;
  std::string m_path;
  std::string m_tmpPath;  // empty once committed or discarded
  mode_t m_mode = 0;
};

// Removes the temporary files of `AtomicFile`s for `path` (".<name>.XXXXXX"
// beside it, regular files only) that were last changed more than `maxAge`
// ago: what a process killed before its commit left behind. Files that
// cannot be removed are left; only a failure to list the directory is returned.
[[nodiscard]] Result<void> removeStaleTemporaries(const std::string& path, std::chrono::seconds maxAge);

}  // namespace aw
