/*
 * Reads typed fields out of JSON objects and converts string lists to and from JSON text. The
 * readers share one contract: a missing or null key succeeds and leaves the output as it was, so
 * callers preset their defaults, and a value of the wrong kind fails with its path. For stored
 * lists, decodeTextList tries a quick scan of the compact form first and falls back to the full
 * parser.
 */
#include "domain/json_fields.hpp"

#include <limits>

namespace aw {

std::string jsonKind(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_float: return "number";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "number";
    default: return "value";
  }
}

namespace {

// Builds the path shown in errors: "jobs[2]" and "days" give "jobs[2].days", and at the top level
// the key stands alone.
std::string keyPath(std::string_view where, const char* key) {
  if (where.empty()) return key;
  return fmt::format("{}.{}", where, key);
}

// Folding null into missing here is what makes the readers treat both alike. The pointer refers
// into `obj` and is valid only as long as that object is unchanged.
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<void> wrongKind(std::string_view path, std::string_view want, const json& got) {
  return fail("{}: expected {}, got {}", path, want, jsonKind(got));
}

}  // namespace

Result<void> expectObject(const json& v, std::string_view where) {
  if (v.is_object()) return {};
  return wrongKind(where.empty() ? "document" : where, "an object", v);
}

Result<void> readText(const json& obj, const char* key, std::string& out, std::string_view where) {
  const json* v = member(obj, key);
  if (!v) return {};
  if (!v->is_string()) return wrongKind(keyPath(where, key), "a string", *v);
  out = v->get<std::string>();
  return {};
}

// Goes through an optional so that `out` is overwritten only when a number was really there.
Result<void> readInt(const json& obj, const char* key, int64_t& out, std::string_view where) {
  std::optional<int64_t> v;
  TRY(readOptInt(obj, key, v, where));
  if (v) out = *v;
  return {};
}

Result<void> readOptInt(const json& obj, const char* key, std::optional<int64_t>& out, std::string_view where) {
  const json* v = member(obj, key);
  if (!v) return {};
  // The library counts unsigned values as integers too, and its parser stores non-negative numbers
  // as unsigned. This branch therefore takes negative numbers from parsed text, and the next one
  // takes the rest with a range check.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    // 9223372036854775807 still fits; one more would turn negative in the cast.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return fail("{}: number {} out of range", keyPath(where, key), u);
    out = static_cast<int64_t>(u);
    return {};
  }
  // A number written with a fraction or exponent is a float to the parser, so 30.0 is refused even
  // though its value is whole.
  if (v->is_number_float()) return fail("{}: expected an integer, got {}", keyPath(where, key), v->dump());
  return wrongKind(keyPath(where, key), "an integer", *v);
}

Result<void> readOptBool(const json& obj, const char* key, std::optional<bool>& out, std::string_view where) {
  const json* v = member(obj, key);
  if (!v) return {};
  if (!v->is_boolean()) return wrongKind(keyPath(where, key), "a boolean", *v);
  out = v->get<bool>();
  return {};
}

Result<void> readTextList(const json& obj, const char* key, std::optional<std::vector<std::string>>& out,
                          std::string_view where) {
  const json* v = member(obj, key);
  if (!v) return {};
  std::string path = keyPath(where, key);
  if (!v->is_array()) return wrongKind(path, "an array of strings", *v);
  // Filled apart from `out`, so a bad element leaves the caller's list untouched. An empty array
  // still sets `out`, to an empty list.
  std::vector<std::string> list;
  for (size_t i = 0; i < v->size(); ++i) {
    const json& e = (*v)[i];
    if (!e.is_string()) return wrongKind(fmt::format("{}[{}]", path, i), "a string", e);
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return {};
}

namespace {

// The compact form the store writes, `null` or `["a","b"]` with plain ASCII
// strings, read without building a JSON tree: listings decode several lists
// per job. Anything else (escapes, blanks, other bytes) returns nullopt and
// takes the full parser.
std::optional<std::optional<std::vector<std::string>>> decodeCompactTextList(std::string_view text) {
  // The outer optional says whether the text was understood, the inner one whether there is a
  // list; "null" is understood and has none.
  if (text == "null") return std::optional<std::vector<std::string>>{};
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::string> list;
  size_t i = 1;
  // Index of the closing bracket. For ["a","b"] it is 8: the first pass takes "a" and stops at the
  // comma at 4, the second takes "b" and reaches 8.
  size_t end = text.size() - 1;
  if (i == end) return std::optional<std::vector<std::string>>(std::move(list));
  for (;;) {
    if (i >= end || text[i] != '"') return std::nullopt;
    size_t start = ++i;
    while (i < end && text[i] != '"') {
      char c = text[i];
      // A signed char from 0x80 up is negative and caught by the lower bound, an unsigned one by
      // the upper bound.
      if (c == '\\' || c < 0x20 || c > 0x7e) return std::nullopt;
      ++i;
    }
    if (i >= end) return std::nullopt;
    list.emplace_back(text.substr(start, i - start));
    ++i;  // the closing quote
    if (i == end) return std::optional<std::vector<std::string>>(std::move(list));
    if (text[i] != ',') return std::nullopt;
    // After a trailing comma `i` equals `end`, so the next pass gives up and the full parser
    // decides.
    ++i;
  }
}

}  // namespace

Result<std::optional<std::vector<std::string>>> decodeTextList(std::string_view text) {
  if (auto compact = decodeCompactTextList(text)) return std::move(*compact);
  // With exceptions turned off, malformed text comes back as a discarded value.
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return fail("invalid JSON list {}", quote(text));
  if (v.is_null()) return std::optional<std::vector<std::string>>{};
  if (!v.is_array()) return fail("JSON list {}: expected an array of strings, got {}", quote(text), jsonKind(v));
  std::vector<std::string> list;
  for (const auto& e : v) {
    if (!e.is_string()) return fail("JSON list {}: expected strings, got {}", quote(text), jsonKind(e));
    list.push_back(e.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(list));
}

// Counterpart of decodeTextList: an absent list is written as null and an empty one as [], so the
// difference survives storage.
std::string encodeTextList(const std::optional<std::vector<std::string>>& list) {
  if (!list) return "null";
  return compactJson(textListJson(list));
}

ojson textListJson(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  ojson a = ojson::array();
  for (const auto& s : *list) a.push_back(s);
  return a;
}

}  // namespace aw
