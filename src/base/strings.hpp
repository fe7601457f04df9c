#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aw {

// `s` without surrounding white space (blank, tab, CR, LF, VT, FF).
[[nodiscard]] std::string_view trimView(std::string_view s);
// `s` without surrounding white space, as a new string.
[[nodiscard]] std::string trim(std::string_view s);
// `s` with ASCII letters in lower case.
[[nodiscard]] std::string toLower(std::string_view s);
// Whether `s` begins with `prefix` ignoring ASCII case.
[[nodiscard]] bool startsWithFold(std::string_view s, std::string_view prefix);
// `s` with every character of `set` removed from both ends.
[[nodiscard]] std::string_view trimChars(std::string_view s, std::string_view set);

// Number of Unicode code points in the UTF-8 text `s` (a stray byte counts as one).
[[nodiscard]] size_t codePointCount(std::string_view s);

// Decodes one UTF-8 sequence at `s[i]`: the code point and its length, or
// nullopt for an invalid sequence (overlong, surrogate, truncated, > U+10FFFF).
struct Utf8Char {
  char32_t cp;
  size_t len;
};
[[nodiscard]] std::optional<Utf8Char> decodeUtf8(std::string_view s, size_t i);
// The longest start of `s` of at most `maxBytes` bytes that does not end inside a valid UTF-8 sequence.
[[nodiscard]] std::string_view utf8Prefix(std::string_view s, size_t maxBytes);

// `s` for one line of an error or a log: line feed, carriage return and tab
// as \n, \r, \t, every other control character (C0, DEL, and the C1 range
// written in UTF-8) as \xNN or \u00NN; printable text, backslashes included, unchanged.
[[nodiscard]] std::string escapeControl(std::string_view s);
// `s` with every C0 control character and DEL as \xNN, everything else unchanged.
[[nodiscard]] std::string hexEscapeControl(std::string_view s);
// `s` for one cell of a table, where it can neither break the row nor reach
// the terminal as a command: C0 control characters (tab and line feed too)
// and DEL as \xNN, C1 control characters (U+0080 to U+009F) and the
// bidirectional overrides and isolates (U+202A to U+202E, U+2066 to U+2069)
// as \uNNNN, a byte that is not valid UTF-8 as \xNN; everything else unchanged.
[[nodiscard]] std::string escapeCell(std::string_view s);

// The decimal integer in `s` (optional sign, digits only), or nullopt.
[[nodiscard]] std::optional<int64_t> parseInt64(std::string_view s);

}  // namespace aw
