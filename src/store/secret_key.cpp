#include "store/secret_key.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "base/files.hpp"
#include "base/strings.hpp"

namespace aw {

namespace {

// How reading the key file went.
enum class ReadOutcome { Key, Missing };

// Reads the key at `path` into `key`; a missing file is not an error.
Result<ReadOutcome> readKeyFile(const std::string& path, SecretKey& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    return fail(sysError("open", path, errno));
  }
  // One byte more than a key, so that a longer file is recognised without reading all of it.
  unsigned char buf[kSecretKeySize + 1];
  size_t got = 0;
  int err = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  Result<ReadOutcome> out = ReadOutcome::Key;
  if (err != 0) out = fail(sysError("read", path, err));
  else if (got != kSecretKeySize) out = fail("secret key file {} must contain exactly 32 bytes", path);
  else key = SecretKey(std::span<const unsigned char>(buf, kSecretKeySize));
  OPENSSL_cleanse(buf, sizeof buf);
  return out;
}

// A temporary file that is unlinked when dropped; its name is only a staging
// place, the key file itself is a second link to the same inode.
class StagedFile {
public:
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }

  // Creates a fresh file next to `target`, readable only by its owner.
  [[nodiscard]] Result<void> create(const std::string& target) {
    std::string tmpl = joinPath(dirName(target), ".secret-key-XXXXXX");
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return fail(sysError("create", tmpl, errno));
    m_fd = fd;
    m_path = tmpl;
    if (::fchmod(m_fd, 0600) != 0) return fail(sysError("chmod", m_path, errno));
    return {};
  }

  // Writes all of `data`, makes it durable and closes the file.
  [[nodiscard]] Result<void> writeAndClose(std::span<const unsigned char> data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(m_fd, data.data() + off, data.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(sysError("write", m_path, errno));
      }
      off += static_cast<size_t>(n);
    }
    if (::fsync(m_fd) != 0) return fail(sysError("sync", m_path, errno));
    int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) return fail(sysError("close", m_path, errno));
    return {};
  }

  [[nodiscard]] const std::string& path() const { return m_path; }

private:
  int m_fd = -1;
  std::string m_path;
};

// Writes a new random key to a staging file and links it to `path`; false
// when another file got to `path` first.
Result<bool> createKeyFile(const std::string& path, SecretKey& key) {
  TRY(mkdirAll(dirName(path), 0700));
  unsigned char fresh[kSecretKeySize];
  auto made = [&]() -> Result<bool> {
    TRY(randomBytes(fresh));
    StagedFile staged;
    TRY(staged.create(path));
    TRY(staged.writeAndClose(fresh));
    // link(2) never replaces an existing name, so the first process to link
    // wins, and the name only ever points at a complete key.
    if (::link(staged.path().c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) return false;
      return fail(sysError("link", path, errno));
    }
    key = SecretKey(std::span<const unsigned char>(fresh, kSecretKeySize));
    return true;
  }();
  OPENSSL_cleanse(fresh, sizeof fresh);
  return made;
}

}  // namespace

Result<SecretKey> loadOrCreateSecretKey(const std::string& path) {
  if (trimView(path).empty()) return fail("missing secret key file path");
  SecretKey key;
  TRY_ASSIGN(ReadOutcome first, readKeyFile(path, key));
  if (first == ReadOutcome::Key) return key;
  TRY_ASSIGN(bool created, createKeyFile(path, key));
  if (created) return key;
  // Another process linked its key first: use that one. One more read is
  // enough; a name that exists but still reads as missing (a dangling
  // symbolic link) would otherwise send us round forever.
  TRY_ASSIGN(ReadOutcome second, readKeyFile(path, key));
  if (second == ReadOutcome::Key) return key;
  return fail("secret key file {} exists but cannot be read as a file", path);
}

}  // namespace aw
