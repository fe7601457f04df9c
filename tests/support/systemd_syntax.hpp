#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace awtest {

// How systemd reads unit settings back, for tests that check that a unit
// means what it was written to mean. Each reader returns nullopt where
// systemd would refuse the text or would expand something the writer did not
// intend (a specifier other than "%%", a variable reference).

// Whether systemd escapes are C escapes (ExecStart=, Environment=) or the
// next character taken literally (ReadWritePaths=).
enum class Unescape { C, Literal };

// The words of `text` split at blanks with quotes and backslash escapes
// removed, as systemd's word extraction does.
inline std::optional<std::vector<std::string>> splitSystemdWords(std::string_view text, Unescape mode) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = text.size();
  // Appends the escape at text[i] (just after the backslash) to `w`.
  auto escape = [&](std::string& w) -> bool {
    if (i >= n) return false;
    char c = text[i++];
    if (mode == Unescape::Literal) {
      w += c;
      return true;
    }
    switch (c) {
      case 'a': w += '\a'; return true;
      case 'b': w += '\b'; return true;
      case 'f': w += '\f'; return true;
      case 'n': w += '\n'; return true;
      case 'r': w += '\r'; return true;
      case 't': w += '\t'; return true;
      case 'v': w += '\v'; return true;
      case 's': w += ' '; return true;
      case '\\':
      case '"':
      case '\'': w += c; return true;
      default:
        if (octal(c) && i + 1 < n && octal(text[i]) && octal(text[i + 1])) {
          w += static_cast<char>(((c - '0') << 6) | ((text[i] - '0') << 3) | (text[i + 1] - '0'));
          i += 2;
          return true;
        }
        return false;  // systemd refuses an unknown escape
    }
  };
  for (;;) {
    while (i < n && blank(text[i])) ++i;
    if (i >= n) break;
    std::string w;
    char quote = 0;
    while (i < n) {
      char c = text[i];
      if (quote) {
        ++i;
        if (c == quote) quote = 0;
        else if (c == '\\') {
          if (!escape(w)) return std::nullopt;
        } else w += c;
        continue;
      }
      if (blank(c)) break;
      ++i;
      if (c == '"' || c == '\'') quote = c;
      else if (c == '\\') {
        if (!escape(w)) return std::nullopt;
      } else w += c;
    }
    if (quote) return std::nullopt;
    words.push_back(std::move(w));
  }
  return words;
}

// `text` after specifier expansion, where only "%%" (a literal "%") is expected.
inline std::optional<std::string> expandSystemdSpecifiers(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size() || text[i + 1] != '%') return std::nullopt;
    out += '%';
    ++i;
  }
  return out;
}

// An argument after environment variable substitution, where only "$$" (a literal "$") is expected.
inline std::optional<std::string> expandSystemdDollars(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size() || text[i + 1] != '$') {
      // A lone "$" at the end or before a character that starts no name stays; a name would be substituted.
      char next = i + 1 < text.size() ? text[i + 1] : '\0';
      bool name = next == '{' || next == '_' || (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z');
      if (name) return std::nullopt;
      out += '$';
      continue;
    }
    out += '$';
    ++i;
  }
  return out;
}

// The argument vector systemd starts for the value of an ExecStart= line.
inline std::optional<std::vector<std::string>> systemdExecArgv(std::string_view value) {
  auto words = splitSystemdWords(value, Unescape::C);
  if (!words || words->empty()) return std::nullopt;
  std::vector<std::string> argv;
  for (size_t k = 0; k < words->size(); ++k) {
    auto w = expandSystemdSpecifiers((*words)[k]);
    if (!w) return std::nullopt;
    // The program path is used as written; arguments get variables substituted.
    if (k > 0) w = expandSystemdDollars(*w);
    if (!w) return std::nullopt;
    argv.push_back(*w);
  }
  return argv;
}

// The NAME=value assignments of the value of an Environment= line.
inline std::optional<std::vector<std::string>> systemdEnvironment(std::string_view value) {
  auto words = splitSystemdWords(value, Unescape::C);
  if (!words) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& word : *words) {
    auto w = expandSystemdSpecifiers(word);
    if (!w || w->find('=') == std::string::npos || w->front() == '=') return std::nullopt;
    out.push_back(*w);
  }
  return out;
}

// The paths of the value of a ReadWritePaths= line, each with its "-" prefix kept.
inline std::optional<std::vector<std::string>> systemdPathList(std::string_view value) {
  auto words = splitSystemdWords(value, Unescape::Literal);
  if (!words) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& word : *words) {
    auto w = expandSystemdSpecifiers(word);
    if (!w) return std::nullopt;
    out.push_back(*w);
  }
  return out;
}

// Every value of `key` in the unit text `unit`, in order (the text after "key=").
inline std::vector<std::string> unitValues(const std::string& unit, const std::string& key) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < unit.size()) {
    size_t nl = unit.find('\n', pos);
    std::string line = unit.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? unit.size() : nl + 1;
    if (line.starts_with(key + "=")) out.push_back(line.substr(key.size() + 1));
  }
  return out;
}

}  // namespace awtest
