#pragma once

#include <array>
#include <ostream>
#include <streambuf>

namespace aw {

// A buffered output stream over a descriptor it does not own that remembers
// why writing failed, so that a command can report "write standard output:
// no space left on device" or end quietly when the reader went away (EPIPE).
class FdOStream final : public std::ostream {
public:
  // Stream writing to the open descriptor `fd`.
  explicit FdOStream(int fd);
  FdOStream(const FdOStream&) = delete;
  FdOStream& operator=(const FdOStream&) = delete;
  ~FdOStream() override;

  // The system error of the first failed write, 0 while every write succeeded.
  [[nodiscard]] int writeErrno() const { return m_buf.failedErrno(); }

private:
  class Buf final : public std::streambuf {
  public:
    explicit Buf(int fd);
    [[nodiscard]] int failedErrno() const { return m_errno; }

  protected:
    int_type overflow(int_type ch) override;
    int sync() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

  private:
    // Writes the buffered bytes; false after a failure (which is remembered).
    bool drain();
    bool writeOut(const char* p, size_t n);

    int m_fd;
    int m_errno = 0;
    std::array<char, 8192> m_data{};
  };

  Buf m_buf;
};

}  // namespace aw
