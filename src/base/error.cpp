/*
 * Keeps an error as text plus the addresses of its sentinels, so that wrapping or extending the
 * text never changes what `is` finds. `quote` stands apart and turns bytes into a quoted, escaped
 * literal for messages.
 */
#include "base/error.hpp"

#include <algorithm>

namespace aw {

bool Error::is(const Sentinel& s) const { return std::find(m_ids.begin(), m_ids.end(), &s) != m_ids.end(); }

Error& Error::with(const Sentinel& s) {
  if (!is(s)) m_ids.push_back(&s);
  return *this;
}

Error& Error::append(std::string_view suffix) {
  m_text += suffix;
  return *this;
}

Error wrap(std::string_view prefix, Error inner) {
  Error out(fmt::format("{}: {}", prefix, inner.m_text));
  out.m_ids = std::move(inner.m_ids);
  return out;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else if (c >= 0x80) {
          // Keep valid UTF-8 sequences; escape stray bytes.
          size_t len = (c >= 0xf0 && c < 0xf8) ? 4 : (c >= 0xe0) ? 3 : (c >= 0xc2) ? 2 : 0;
          // Bytes from 0xf8 up also get length 3 from the chain above, so they are refused here; a
          // sequence that runs past the end is refused too.
          bool ok = len > 0 && i + len <= s.size() && c < 0xf8;
          for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
          if (ok) {
            out.append(s.substr(i, len));
            i += len - 1;
          } else {
            // Only this byte is escaped and the next is judged afresh: 0xc3 followed by "(" gives
            // \xc3(.
            out += fmt::format("\\x{:02x}", c);
          }
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace aw
