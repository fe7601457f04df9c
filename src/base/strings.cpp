/*
 * Helpers for trimming, ASCII case folding, UTF-8 decoding, escaping for display and integer
 * parsing; they keep no state and do not depend on the locale. The functions that walk UTF-8 share
 * one strict decoder and one convention: where it yields nothing they advance by a single byte, so
 * their loops end on any input. Functions that return a view point into the caller's text, which
 * must outlive the result.
 */
#include "base/strings.hpp"

#include <charconv>

#include <fmt/format.h>

namespace aw {

namespace {
constexpr std::string_view kSpace = " \t\r\n\v\f";
}

std::string_view trimView(std::string_view s) { return trimChars(s, kSpace); }

std::string trim(std::string_view s) { return std::string(trimView(s)); }

std::string_view trimChars(std::string_view s, std::string_view set) {
  auto b = s.find_first_not_of(set);
  // Covers both an empty `s` and one made up entirely of `set`; past this point the second search
  // is sure to find a character.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(set);
  return s.substr(b, e - b + 1);
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The size test comes first so that a short `s` cannot match; an empty prefix matches everything.
bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && toLower(s.substr(0, prefix.size())) == toLower(prefix);
}

// Requires i < s.size(), since the first byte is read unchecked. The lead byte sets the length and
// the smallest code point allowed for it; each further byte adds six bits. For e2 82 ac the value
// goes 0x2, 0x82, 0x20ac.
std::optional<Utf8Char> decodeUtf8(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return Utf8Char{c, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  // The leads c0 and c1 are left out because they could only start overlong forms, and those from
  // f5 up because they would exceed U+10FFFF.
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2, cp = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3, cp = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // The minimum catches overlong forms the lead byte lets through: e0 80 80 decodes to 0, below
  // 0x800.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  return Utf8Char{cp, len};
}

std::string_view utf8Prefix(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t end = 0;
  while (end < maxBytes) {
    auto c = decodeUtf8(s, end);
    size_t len = c ? c->len : 1;
    // Stops before a character that would not fit whole: "a€" takes four bytes, so a limit of 3
    // yields just "a".
    if (end + len > maxBytes) break;
    end += len;
  }
  return s.substr(0, end);
}

size_t codePointCount(std::string_view s) {
  size_t n = 0;
  // ASCII, the common case, is one code point per byte.
  while (n < s.size() && static_cast<unsigned char>(s[n]) < 0x80) ++n;
  // After the ASCII run `n` is both the count and the byte offset; from here on the two part ways.
  for (size_t i = n; i < s.size(); ++n) {
    auto ch = decodeUtf8(s, i);
    i += ch ? ch->len : 1;
  }
  return n;
}

std::string hexEscapeControl(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
    else out += ch;
  }
  return out;
}

std::string escapeCell(std::string_view s) {
  auto isBidiControl = [](char32_t cp) { return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069); };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (auto ch = decodeUtf8(s, i); !ch) {
      // A lone byte such as 0x9b is a control sequence introducer to a terminal that reads 8-bit codes.
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else {
      // ASCII was handled above, so a value up to 0x9f here is a C1 control, such as U+009B
      // written as c2 9b.
      if (ch->cp <= 0x9f || isBidiControl(ch->cp)) out += fmt::format("\\u{:04x}", static_cast<uint32_t>(ch->cp));
      else out.append(s.substr(i, ch->len));
      i += ch->len;
    }
  }
  return out;
}

std::string escapeControl(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c >= 0x80) {
      auto ch = decodeUtf8(s, i);
      size_t len = ch ? ch->len : 1;
      if (ch && ch->cp >= 0x80 && ch->cp <= 0x9f) out += fmt::format("\\u{:04x}", static_cast<uint32_t>(ch->cp));
      else out.append(s.substr(i, len));
      i += len;
      // `i` has already moved past the whole sequence, so the shared increment below must be
      // skipped.
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

std::optional<int64_t> parseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  if (digits.front() == '+') digits.remove_prefix(1);
  // from_chars accepts a minus but no plus, hence the plus is stripped by hand; without this test
  // "+-5" would then read as -5.
  if (digits.empty() || (s.front() == '+' && digits.front() == '-')) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Both checks are needed: "12x" parses without an error but stops early, while
  // 9223372036854775808 is consumed in full and reported as out of range.
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace aw
