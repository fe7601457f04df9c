// The typed JSON field readers every decoder uses, over any JSON value: the
// input is a stored text list (a job's domains, resolvers, arguments) and, when
// it is an object, the object whose fields are read.
#include "base/json.hpp"
#include "domain/json_fields.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::string_view text = awfuzz::textOf(data, size);
  auto list = aw::decodeTextList(text);
  if (list) {
    (void)aw::encodeTextList(*list);
    (void)aw::textListJson(*list);
  }
  aw::json v = aw::json::parse(text, nullptr, false);
  if (v.is_discarded()) return 0;
  (void)aw::jsonKind(v);
  if (!aw::expectObject(v, "fuzz")) return 0;
  // Each reader over each key the seeds use, whatever type the value has.
  for (const char* key : {"name", "days", "enabled", "domains", "id"}) {
    std::string s;
    int64_t i = 0;
    std::optional<int64_t> oi;
    std::optional<bool> ob;
    std::optional<std::vector<std::string>> ol;
    (void)aw::readText(v, key, s, "fuzz");
    (void)aw::readInt(v, key, i, "fuzz");
    (void)aw::readOptInt(v, key, oi, "fuzz");
    (void)aw::readOptBool(v, key, ob, "fuzz");
    (void)aw::readTextList(v, key, ol, "fuzz");
  }
  return 0;
}
