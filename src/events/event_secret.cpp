#include "events/event_secret.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "base/files.hpp"
#include "base/atomic_file.hpp"
#include "base/strings.hpp"
#include "base/unique_fd.hpp"

namespace aw {

const Sentinel ErrUnsafeEventSecret{"event secret file is not private to this user"};

namespace {

constexpr size_t kSecretBytes = 32;

// Whether the regular file described by `st` is private to this user. The
// key signs what receivers trust: a file another user owns or may write
// holds a key of that user's choosing.
SecretFileState privacyOf(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return SecretFileState::OwnedByOther;
  if ((st.st_mode & 0022) != 0) return SecretFileState::GroupOrOtherWritable;
  if ((st.st_mode & 0044) != 0) return SecretFileState::GroupOrOtherReadable;
  return SecretFileState::Ok;
}

// Why a file of privacy `state`, owned by `owner` with permission bits
// `mode`, is not private: the state's name and its evidence.
std::string privacyProblem(SecretFileState state, uid_t owner, unsigned mode) {
  if (state == SecretFileState::OwnedByOther) return fmt::format("{} (uid {})", secretFileStateName(state), owner);
  return fmt::format("{} (mode {:04o})", secretFileStateName(state), mode);
}

// Why the regular file described by `st` is not private to this user, or nullopt when it is.
std::optional<std::string> unsafeRegularFile(const struct stat& st) {
  SecretFileState state = privacyOf(st);
  if (state == SecretFileState::Ok) return std::nullopt;
  return privacyProblem(state, st.st_uid, st.st_mode & 07777);
}

Error unsafeSecret(const std::string& path, std::string_view why) {
  Error e(fmt::format("{}: file is {}", path, why));
  e.with(ErrUnsafeEventSecret);
  return e;
}

// A buffer that is wiped when dropped.
struct WipedText {
  std::string text;
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

Result<void> ensureEventSecretFile(const std::string& path) {
  std::string p = trim(path);
  if (p.empty()) return fail("event target secret file is empty");
  struct stat st {};
  // A link is not followed: whatever it points to, the reader refuses it.
  if (::lstat(p.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return fail(sysError("stat", p, errno));
  TRY(mkdirAll(dirName(p), 0700));

  unsigned char raw[kSecretBytes];
  auto random = randomBytes(raw);
  WipedText content;
  if (random) {
    static constexpr char kHex[] = "0123456789abcdef";
    content.text.reserve(2 * kSecretBytes + 1);
    for (unsigned char b : raw) {
      content.text += kHex[b >> 4];
      content.text += kHex[b & 0x0f];
    }
    content.text += '\n';
  }
  OPENSSL_cleanse(raw, sizeof raw);
  TRY(random);
  // When another flush links its file first, that file is the secret from
  // then on, and both processes read it back before signing.
  TRY_ASSIGN(AtomicFile file, AtomicFile::create(p, 0600));
  TRY(file.write(content.text));
  TRY(file.commitIfAbsent());
  return {};
}

Result<SecretKey> readEventSecret(const std::string& path) {
  // Non-blocking, so that a FIFO without a writer reads as empty instead of
  // hanging; a symbolic link is never followed, whoever made it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!fd) {
    int e = errno;
    struct stat link {};
    if (e == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return fail(unsafeSecret(path, "a symbolic link"));
    return fail(sysError("open", path, e));
  }
  // Checked on the open file, so that nothing can be swapped in between.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sysError("stat", path, errno));
  if (S_ISREG(st.st_mode)) {
    if (auto why = unsafeRegularFile(st)) return fail(unsafeSecret(path, *why));
  }
  WipedText content;
  // Enough for any real secret file at once; the bound stops /dev/zero and the like.
  content.text.reserve(256);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      OPENSSL_cleanse(buf, sizeof buf);
      return fail(sysError("read", path, e));
    }
    if (n == 0) break;
    if (content.text.size() + static_cast<size_t>(n) > kMaxEventSecretFileSize) {
      OPENSSL_cleanse(buf, sizeof buf);
      return fail("{}: file is larger than {} bytes", path, kMaxEventSecretFileSize);
    }
    // Growing would leave an unwiped copy behind: move to a wiped, larger buffer by hand.
    if (content.text.size() + static_cast<size_t>(n) > content.text.capacity()) {
      std::string bigger;
      bigger.reserve(std::min(kMaxEventSecretFileSize, 2 * (content.text.capacity() + static_cast<size_t>(n))));
      bigger.append(content.text);
      OPENSSL_cleanse(content.text.data(), content.text.size());
      content.text.swap(bigger);
    }
    content.text.append(buf, static_cast<size_t>(n));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  std::string_view key = trimView(content.text);
  if (key.empty()) return fail("{}: file holds no secret", path);
  // A device or a FIFO fed by someone else would hand over their key.
  if (!S_ISREG(st.st_mode)) return fail(unsafeSecret(path, "not a regular file"));
  return SecretKey(std::span(reinterpret_cast<const unsigned char*>(key.data()), key.size()));
}

std::string_view secretFileStateName(SecretFileState s) {
  switch (s) {
    case SecretFileState::Ok: return "ok";
    case SecretFileState::Missing: return "missing";
    case SecretFileState::NotRegular: return "not a regular file";
    case SecretFileState::GroupOrOtherReadable: return "readable by group or others";
    case SecretFileState::Unreadable: return "cannot be examined";
    case SecretFileState::SymbolicLink: return "a symbolic link";
    case SecretFileState::OwnedByOther: return "owned by another user";
    case SecretFileState::GroupOrOtherWritable: return "writable by group or others";
  }
  return "cannot be examined";
}

SecretFileCheck examineEventSecretFile(const std::string& path) {
  SecretFileCheck out;
  const std::string p = trim(path);
  struct stat st {};
  if (p.empty()) {
    out.state = SecretFileState::Missing;
    return out;
  }
  if (::lstat(p.c_str(), &st) != 0) {
    out.state = errno == ENOENT ? SecretFileState::Missing : SecretFileState::Unreadable;
    if (errno != ENOENT) out.error = errnoText(errno);
    return out;
  }
  out.mode = st.st_mode & 07777;
  out.owner = st.st_uid;
  // The order readEventSecret refuses in.
  if (S_ISLNK(st.st_mode)) out.state = SecretFileState::SymbolicLink;
  else if (!S_ISREG(st.st_mode)) out.state = SecretFileState::NotRegular;
  else out.state = privacyOf(st);
  return out;
}

std::optional<std::string> checkEventSecretFile(const EventTarget& target) {
  const std::string p = trim(target.secretFile);
  const SecretFileCheck check = examineEventSecretFile(p);
  const std::string head = fmt::format("event target {}: secret file {}", target.name, p);
  switch (check.state) {
    case SecretFileState::Ok:
    case SecretFileState::Missing:  // created on first delivery
      return std::nullopt;
    case SecretFileState::Unreadable: return fmt::format("{}: {}", head, check.error);
    case SecretFileState::OwnedByOther:
    case SecretFileState::GroupOrOtherWritable:
    case SecretFileState::GroupOrOtherReadable:
      return fmt::format("{} is {}", head, privacyProblem(check.state, check.owner, check.mode));
    case SecretFileState::SymbolicLink:
    case SecretFileState::NotRegular: return fmt::format("{} is {}", head, secretFileStateName(check.state));
  }
  return std::nullopt;
}

}  // namespace aw
