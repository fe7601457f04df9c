#include "base/json.hpp"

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

namespace {

template <class J>
void emit(std::string& out, const J& v, int indent, int depth) {
  auto newline = [&](int d) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<size_t>(d * indent), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        out += jsonString(it.key());
        out += indent < 0 ? ":" : ": ";
        emit(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        emit(out, e, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string: out += jsonString(v.template get_ref<const std::string&>()); return;
    default: out += v.dump();
  }
}

}  // namespace

std::string indentJson(const ojson& v) {
  std::string out;
  emit(out, v, 2, 0);
  return out;
}

void JsonArrayText::add(const ojson& element) {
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
