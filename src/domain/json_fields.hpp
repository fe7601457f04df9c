#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace aw {

// Typed readers for decoding JSON objects. A key that is absent or null
// leaves the destination as it is; a value of the wrong kind is an error
// naming `where` (the dotted path of the key).

// The JSON kind of `v` in words ("string", "number", "array", ...).
[[nodiscard]] std::string jsonKind(const json& v);

// Fails unless `v` is an object.
[[nodiscard]] Result<void> expectObject(const json& v, std::string_view where);

// Reads text `key` of `obj` into `out`.
[[nodiscard]] Result<void> readText(const json& obj, const char* key, std::string& out, std::string_view where);
// Reads the integer `key` of `obj` into `out`.
[[nodiscard]] Result<void> readInt(const json& obj, const char* key, int64_t& out, std::string_view where);
// Reads the integer `key` of `obj` into `out`; null or absent leaves it absent.
[[nodiscard]] Result<void> readOptInt(const json& obj, const char* key, std::optional<int64_t>& out,
                                      std::string_view where);
// Reads the boolean `key` of `obj`; null or absent leaves it absent.
[[nodiscard]] Result<void> readOptBool(const json& obj, const char* key, std::optional<bool>& out,
                                       std::string_view where);
// Reads the list of text `key` of `obj`; null or absent leaves it absent.
[[nodiscard]] Result<void> readTextList(const json& obj, const char* key, std::optional<std::vector<std::string>>& out,
                                        std::string_view where);

// Decodes `text` as a JSON array of strings; "null" gives an absent list.
[[nodiscard]] Result<std::optional<std::vector<std::string>>> decodeTextList(std::string_view text);
// Encodes `list` as a JSON array of strings, or "null" when absent.
[[nodiscard]] std::string encodeTextList(const std::optional<std::vector<std::string>>& list);
// `list` as a JSON value: an array, or null when absent.
[[nodiscard]] ojson textListJson(const std::optional<std::vector<std::string>>& list);

}  // namespace aw
