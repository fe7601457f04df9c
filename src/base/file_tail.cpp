#include "base/file_tail.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/unique_fd.hpp"

namespace aw {

namespace {

constexpr size_t kChunk = 64 * 1024;

// Reads exactly `len` bytes at `off` into `dst`; a file that shrank under us is an error.
Result<void> readAt(int fd, const std::string& path, char* dst, size_t len, off_t off) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, dst + done, len - done, off + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("read", path, errno));
    }
    if (n == 0) return fail("read {}: file shrank while reading", path);
    done += static_cast<size_t>(n);
  }
  return {};
}

// Walks a file backwards from a given end, one buffered chunk at a time.
class BackwardReader {
public:
  BackwardReader(int fd, const std::string& path, off_t end) : m_fd(fd), m_path(path), m_pos(end) {}

  // The byte before the current position, moving the position back by one;
  // nullopt at the start of the file.
  Result<std::optional<char>> prev() {
    if (m_avail == 0) {
      if (m_pos == 0) return std::optional<char>{};
      size_t len = static_cast<size_t>(std::min<off_t>(m_pos, static_cast<off_t>(kChunk)));
      TRY(readAt(m_fd, m_path, m_buf.data(), len, m_pos - static_cast<off_t>(len)));
      m_avail = len;
    }
    --m_avail;
    --m_pos;
    return std::optional<char>(m_buf[m_avail]);
  }

  // The offset of the byte that `prev` returned last.
  [[nodiscard]] off_t pos() const { return m_pos; }

private:
  int m_fd;
  const std::string& m_path;
  off_t m_pos;
  size_t m_avail = 0;
  std::array<char, kChunk> m_buf{};
};

// Copies the bytes from `start` to `end` of a file into a text, one chunk at a
// time, keeping at most `limit.maxBytes` of each line.
Result<std::string> copyCutLines(int fd, const std::string& path, off_t start, off_t end, const LineLimit& limit) {
  std::string out;
  std::vector<char> buf(kChunk);
  size_t lineBytes = 0;  // bytes of the current line seen so far
  for (off_t pos = start; pos < end;) {
    size_t len = static_cast<size_t>(std::min<off_t>(end - pos, static_cast<off_t>(kChunk)));
    TRY(readAt(fd, path, buf.data(), len, pos));
    pos += static_cast<off_t>(len);
    std::string_view chunk(buf.data(), len);
    while (!chunk.empty()) {
      size_t feed = chunk.find('\n');
      std::string_view part = chunk.substr(0, feed);
      if (lineBytes < limit.maxBytes) out.append(part.substr(0, limit.maxBytes - lineBytes));
      lineBytes += part.size();
      if (feed == std::string_view::npos) break;
      if (lineBytes > limit.maxBytes) out += limit.marker;
      out += '\n';
      lineBytes = 0;
      chunk.remove_prefix(feed + 1);
    }
  }
  if (lineBytes > limit.maxBytes) out += limit.marker;
  out += '\n';
  return out;
}

}  // namespace

Result<std::string> readLastLines(const std::string& path, size_t count) { return readLastLines(path, count, {}); }

Result<std::string> readLastLines(const std::string& path, size_t count, const LineLimit& limit) {
  // Non-blocking, so that opening a FIFO cannot wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(sysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail("read {}: not a regular file", path);

  auto reader = std::make_unique<BackwardReader>(fd.get(), path, st.st_size);
  // The end of the text: the file without its trailing carriage returns and line feeds.
  off_t end = 0;
  for (;;) {
    TRY_ASSIGN(auto c, reader->prev());
    if (!c) break;
    if (*c != '\r' && *c != '\n') {
      end = reader->pos() + 1;
      break;
    }
  }
  if (end == 0) return std::string();

  // The start of the text to return: just after the count-th line feed before `end`.
  off_t start = 0;
  size_t feeds = 0;
  for (;;) {
    TRY_ASSIGN(auto c, reader->prev());
    if (!c) break;
    if (*c == '\n' && ++feeds == count) {
      start = reader->pos() + 1;
      break;
    }
  }
  reader.reset();

  if (limit.maxBytes > 0) return copyCutLines(fd.get(), path, start, end, limit);
  std::string out(static_cast<size_t>(end - start), '\0');
  TRY(readAt(fd.get(), path, out.data(), out.size(), start));
  out += '\n';
  return out;
}

Result<std::string> readLastLinesWhere(const std::string& path, size_t count, const LineLimit& limit,
                                       const std::function<bool(std::string_view)>& keep) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(sysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail("read {}: not a regular file", path);

  std::deque<std::string> kept;
  std::string line;
  bool cut = false;
  auto endLine = [&] {
    if (cut) line += limit.marker;
    if (keep(line)) {
      kept.push_back(std::move(line));
      if (count > 0 && kept.size() > count) kept.pop_front();
    }
    line.clear();
    cut = false;
  };
  std::vector<char> buf(kChunk);
  // Read up to the size seen at the start: lines appended meanwhile are not waited for.
  for (off_t pos = 0; pos < st.st_size;) {
    size_t len = static_cast<size_t>(std::min<off_t>(st.st_size - pos, static_cast<off_t>(kChunk)));
    TRY(readAt(fd.get(), path, buf.data(), len, pos));
    pos += static_cast<off_t>(len);
    std::string_view chunk(buf.data(), len);
    while (!chunk.empty()) {
      size_t feed = chunk.find('\n');
      std::string_view part = chunk.substr(0, feed);
      if (limit.maxBytes == 0 || line.size() + part.size() <= limit.maxBytes) {
        line.append(part);
      } else {
        line.append(part.substr(0, limit.maxBytes - std::min(limit.maxBytes, line.size())));
        cut = true;
      }
      if (feed == std::string_view::npos) break;
      endLine();
      chunk.remove_prefix(feed + 1);
    }
  }
  if (!line.empty() || cut) endLine();
  std::string out;
  for (const auto& k : kept) out += k + '\n';
  return out;
}

}  // namespace aw
