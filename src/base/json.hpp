#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace aw {

using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

// Writes `v` as indented JSON (two blanks), with <, >, & and U+2028/U+2029
// escaped, invalid UTF-8 as U+FFFD, and a line feed after the document. The
// state of `out` is left for the caller to check.
[[nodiscard]] Result<void> writeJson(std::ostream& out, const ojson& v);

// A JSON array built one element at a time as text, printed as `writeJson`
// prints the whole array: a long listing never holds every element's tree.
class JsonArrayText {
public:
  // Appends `element`.
  void add(const ojson& element);
  // Prints the array and a line feed.
  void writeTo(std::ostream& out) const;

private:
  std::string m_text;
};

// `v` as indented JSON text, as `writeJson` prints it (without the final line feed).
[[nodiscard]] std::string indentJson(const ojson& v);

// `v` as compact JSON with the same escapes; keys keep the order of `v`
// (a plain `json` object iterates in byte order).
[[nodiscard]] std::string compactJson(const ojson& v);
[[nodiscard]] std::string compactJson(const json& v);

// The deepest nesting of arrays and objects in the JSON text `s`, counted
// without parsing it (brackets inside strings do not count).
[[nodiscard]] size_t jsonNestingDepth(std::string_view s);

// `s` as a JSON string literal with the escapes above.
[[nodiscard]] std::string jsonString(std::string_view s);

}  // namespace aw
