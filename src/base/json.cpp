/*
 * Turns JSON trees into text, indented or compact, through one walker that keeps its own stack and
 * sends keys and string values through the same escaper. Indented output is built whole in memory
 * before it goes to a stream. The array builder instead appends the text of each element as it
 * arrives and adds the closing bracket only while printing, so its buffer stays open for more. The
 * nesting count reads raw text and needs no parsed tree.
 */
#include "base/json.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace aw {

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': out += fmt::format("\\u{:04x}", c); break;
        default:
          if (c < 0x20) out += fmt::format("\\u{:04x}", c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    auto ch = decodeUtf8(s, i);
    if (!ch) {
      // Only one byte is skipped, so the next one gets its own chance: the bytes e2 28 become
      // U+FFFD followed by "(".
      out += "\ufffd";
      ++i;
    } else if (ch->cp == 0x2028 || ch->cp == 0x2029) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(ch->cp));
      i += ch->len;
    } else {
      out.append(s.substr(i, ch->len));
      i += ch->len;
    }
  }
  return out + "\"";
}

// Tracks only string state and bracket count, so [{"a":"]"}] gives 2. The kinds of brackets are
// not matched against each other.
size_t jsonNestingDepth(std::string_view s) {
  size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : s) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for a positive depth keeps a stray closing bracket from wrapping the unsigned
      // count.
      --depth;
    }
  }
  return deepest;
}

namespace {

// Writes `v` without recursion: a stored payload may be nested far deeper
// than the call stack allows, and it is still shown whole.
template <class J>
void emit(std::string& out, const J& v, int indent, int depth) {
  // A negative indent selects the compact form, in which no line feed or blank is written.
  auto newline = [&](size_t d) {
    if (indent < 0) return;
    out += '\n';
    out.append(d * static_cast<size_t>(indent), ' ');
  };
  // Writes a scalar or an empty container; returns whether `e` is a container still to open.
  auto leaf = [&](const J& e) {
    switch (e.type()) {
      case nlohmann::json::value_t::object:
        if (!e.empty()) return true;
        out += "{}";
        return false;
      case nlohmann::json::value_t::array:
        if (!e.empty()) return true;
        out += "[]";
        return false;
      case nlohmann::json::value_t::string: out += jsonString(e.template get_ref<const std::string&>()); return false;
      default: out += e.dump(); return false;
    }
  };
  struct Open {
    const J* container;
    typename J::const_iterator next;
  };
  std::vector<Open> stack;
  auto open = [&](const J& e) {
    out += e.is_object() ? '{' : '[';
    stack.push_back(Open{&e, e.cbegin()});
  };
  if (!leaf(v)) return;
  open(v);
  auto base = static_cast<size_t>(depth);
  while (!stack.empty()) {
    Open& top = stack.back();
    // With depth 0 and one open container the level is 1: its elements start two blanks in and its
    // closing bracket, at level - 1, at the margin.
    size_t level = base + stack.size();
    if (top.next == top.container->cend()) {
      // Read before the pop, which leaves `top` dangling.
      bool object = top.container->is_object();
      stack.pop_back();
      newline(level - 1);
      out += object ? '}' : ']';
      continue;
    }
    if (top.next != top.container->cbegin()) out += ',';
    newline(level);
    if (top.container->is_object()) {
      out += jsonString(top.next.key());
      out += indent < 0 ? ":" : ": ";
    }
    // This refers into the tree, not into the stack, so it stays valid when open() makes the
    // vector grow.
    const J& e = *top.next;
    ++top.next;
    // `top` may move when the stack grows: it is not used after this.
    if (leaf(e)) open(e);
  }
}

}  // namespace

std::string indentJson(const ojson& v) {
  std::string out;
  emit(out, v, 2, 0);
  return out;
}

void JsonArrayText::add(const ojson& element) {
  // The two blanks are written here because emit indents only what lies inside a container and its
  // closing bracket, never the start of the value itself.
  m_text += m_text.empty() ? "[\n  " : ",\n  ";
  emit(m_text, element, 2, 1);
}

void JsonArrayText::writeTo(std::ostream& out) const {
  if (m_text.empty()) out << "[]\n";
  else out << m_text << "\n]\n";
}

std::string compactJson(const ojson& v) {
  std::string out;
  emit(out, v, -1, 0);
  return out;
}

std::string compactJson(const json& v) {
  std::string out;
  emit(out, v, -1, 0);
  return out;
}

Result<void> writeJson(std::ostream& out, const ojson& v) {
  // Whether the bytes reached their reader is the command framework's check, made once at the end.
  out << indentJson(v) << '\n';
  return {};
}

}  // namespace aw
