#include "store/secret_key.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "base/atomic_file.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/unique_fd.hpp"

namespace aw {

namespace {

constexpr std::chrono::seconds kStaleKeyAge{60};

// How reading the key file went.
enum class ReadOutcome { Key, Missing };

// Reads the key at `path` into `key`; a missing file is not an error.
Result<ReadOutcome> readKeyFile(const std::string& path, SecretKey& key) {
  auto opened = openRegularFile(path);
  if (!opened) {
    if (opened.error().is(ErrNotExist)) return ReadOutcome::Missing;
    return fail(std::move(opened).error());
  }
  UniqueFd fd = std::move(*opened);
  // One byte more than a key, so that a longer file is recognised without reading all of it.
  unsigned char buf[kSecretKeySize + 1];
  size_t got = 0;
  int err = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  fd.reset();
  Result<ReadOutcome> out = ReadOutcome::Key;
  if (err != 0) out = fail(sysError("read", path, err));
  else if (got != kSecretKeySize) out = fail("secret key file {} must contain exactly 32 bytes", path);
  else key = SecretKey(std::span<const unsigned char>(buf, kSecretKeySize));
  OPENSSL_cleanse(buf, sizeof buf);
  return out;
}

// Writes a new random key to a staging file and links it to `path`; false
// when another file got to `path` first.
Result<bool> createKeyFile(const std::string& path, SecretKey& key) {
  TRY(mkdirAll(dirName(path), 0700));
  // A process killed between staging its key and linking it leaves the
  // staged key behind; one older than a minute belongs to no live writer.
  TRY(removeStaleTemporaries(path, kStaleKeyAge));
  unsigned char fresh[kSecretKeySize];
  auto made = [&]() -> Result<bool> {
    TRY(randomBytes(fresh));
    TRY_ASSIGN(AtomicFile staged, AtomicFile::create(path, 0600));
    TRY(staged.write(std::string_view(reinterpret_cast<const char*>(fresh), sizeof fresh)));
    // The first process to link its key wins; the name only ever points at a complete key.
    TRY_ASSIGN(bool linked, staged.commitIfAbsent());
    if (!linked) return false;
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
