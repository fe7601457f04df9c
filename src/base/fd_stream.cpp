/*
 * Gathers output in a fixed buffer and hands it to the descriptor on flush, on destruction or when
 * new data does not fit. The first write error is kept in the buffer object, and after it nothing
 * more is written.
 */
#include "base/fd_stream.hpp"

#include <cerrno>
#include <unistd.h>

namespace aw {

FdOStream::Buf::Buf(int fd) : m_fd(fd) { setp(m_data.data(), m_data.data() + m_data.size()); }

bool FdOStream::Buf::writeOut(const char* p, size_t n) {
  // Returning early also protects the first errno from being replaced by a later one.
  if (m_errno != 0) return false;
  while (n > 0) {
    ssize_t w = ::write(m_fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      m_errno = errno;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool FdOStream::Buf::drain() {
  auto n = static_cast<size_t>(pptr() - pbase());
  bool ok = writeOut(pbase(), n);
  // After a failure the bytes are dropped: nothing more will reach the descriptor.
  setp(m_data.data(), m_data.data() + m_data.size());
  return ok;
}

FdOStream::Buf::int_type FdOStream::Buf::overflow(int_type ch) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int FdOStream::Buf::sync() { return drain() ? 0 : -1; }

std::streamsize FdOStream::Buf::xsputn(const char* s, std::streamsize n) {
  auto len = static_cast<size_t>(n);
  auto room = static_cast<size_t>(epptr() - pptr());
  // With 8000 of 8192 bytes used, 192 more are copied. For 193 the buffer is drained first, to
  // keep the order, and the new bytes bypass it.
  if (len <= room) {
    traits_type::copy(pptr(), s, len);
    pbump(static_cast<int>(len));
    return n;
  }
  if (!drain() || !writeOut(s, len)) return 0;
  return n;
}

// The base is built before m_buf exists, so the buffer is attached afterwards; rdbuf also clears
// the bad state that a null buffer sets.
FdOStream::FdOStream(int fd) : std::ostream(nullptr), m_buf(fd) { rdbuf(&m_buf); }

FdOStream::~FdOStream() { flush(); }

}  // namespace aw
