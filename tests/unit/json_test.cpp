/*
 * Pins down the exact bytes of the JSON writers and the answers of the readers beside them. Values
 * are built in memory or parsed, written indented or compact, and compared as whole strings, so
 * spacing, key order and escapes all count. The array and list tests also compare two ways to the
 * same result: element by element against the whole array, and decoding against encoding and
 * decoding again.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/json.hpp"
#include "domain/job.hpp"
#include "domain/json_fields.hpp"

namespace {

TEST(WriteJson, EscapesHtmlCharactersAndLineSeparators) {
  std::ostringstream out;
  ASSERT_TRUE(aw::writeJson(out, aw::ojson{{"v", "a<b>&c\u2028\u2029"}}));
  EXPECT_EQ(out.str(), "{\n  \"v\": \"a\\u003cb\\u003e\\u0026c\\u2028\\u2029\"\n}\n");
}

TEST(WriteJson, ReplacesInvalidUtf8AndEscapesControls) {
  // The byte 0xff never occurs in UTF-8 and becomes U+FFFD. The two strings must stay apart: a hex
  // escape takes every hex digit that follows, so "\xffb" would be read as one escape.
  EXPECT_EQ(aw::jsonString(std::string("a\xff") + "b\x01\n\"\\"), "\"a\ufffdb\\u0001\\n\\\"\\\\\"");
  // Valid multi-byte text stays as it is.
  EXPECT_EQ(aw::jsonString("zürich ✓"), "\"zürich ✓\"");
}

TEST(WriteJson, IndentsNestedValuesAndKeepsEmptyContainersInline) {
  // The ordered type keeps keys as they were inserted, which is why the expected text runs list,
  // empty, none, obj, flag.
  aw::ojson v = aw::ojson::object();
  v["list"] = aw::ojson::array({"a", 1});
  v["empty"] = aw::ojson::array();
  v["none"] = nullptr;
  v["obj"] = aw::ojson::object();
  v["flag"] = true;
  std::ostringstream out;
  ASSERT_TRUE(aw::writeJson(out, v));
  EXPECT_EQ(out.str(),
            "{\n  \"list\": [\n    \"a\",\n    1\n  ],\n  \"empty\": [],\n  \"none\": null,\n  \"obj\": {},\n"
            "  \"flag\": true\n}\n");
}

TEST(WriteJson, AnArrayBuiltElementByElementPrintsAsTheWholeArray) {
  aw::ojson nested = aw::ojson::object();
  nested["list"] = aw::ojson::array({"a", aw::ojson::object({{"k", 1}})});
  nested["empty"] = aw::ojson::object();
  const std::vector<aw::ojson> elements = {nested, "s", aw::ojson::array(), nullptr};
  // Tries each length from 0 to 4, which covers the empty array, the first element without a comma
  // before it, and nested, empty and null elements in between.
  for (size_t n = 0; n <= elements.size(); ++n) {
    aw::JsonArrayText text;
    aw::ojson whole = aw::ojson::array();
    for (size_t i = 0; i < n; ++i) {
      text.add(elements[i]);
      whole.push_back(elements[i]);
    }
    std::ostringstream got, want;
    text.writeTo(got);
    // The ordinary writer gives the expected text, so a change of its format needs no edit here
    // but must be matched by JsonArrayText.
    ASSERT_TRUE(aw::writeJson(want, whole));
    EXPECT_EQ(got.str(), want.str()) << n << " elements";
  }
}

TEST(WriteJson, EmptyListIsBracketsAbsentListIsNull) {
  aw::JobConfig job;
  job.name = "web";
  // Present but empty, unlike dns_resolvers, which is never set; the two must stay distinct as []
  // and null.
  job.domains = std::vector<std::string>{};
  auto v = aw::jobToJson(job);
  EXPECT_EQ(aw::compactJson(v["domains"]), "[]");
  EXPECT_EQ(aw::compactJson(v["dns_resolvers"]), "null");
  EXPECT_EQ(aw::compactJson(v["enabled"]), "null");
  EXPECT_FALSE(v.contains("id"));  // left out when 0
  std::vector<std::string> keys;
  // Collects the keys in writing order, so this list has to be extended in the same place when
  // jobToJson gains a key.
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name",
                                            "email",
                                            "provider",
                                            "domains",
                                            "dns_resolvers",
                                            "http_webroot",
                                            "days",
                                            "extra_args",
                                            "enabled",
                                            "schedule",
                                            "on_calendar",
                                            "post_hook_on",
                                            "renew_window",
                                            "verify",
                                            "server",
                                            "eab_kid",
                                            "key_type",
                                            "profile",
                                            "preferred_chain",
                                            "reuse_key",
                                            "command_args",
                                            "http_listen",
                                            "tls_listen",
                                            "pre_hook",
                                            "post_hook",
                                            "unit_read_write_paths",
                                            "installs",
                                            "install_owner",
                                            "install_mode"}));
}

// The writer keeps its own stack: a value nested deeper than the call stack
// allows is written whole.
TEST(CompactJson, WritesAValueNestedFarDeeperThanTheCallStack) {
  // Each turn opens an object and an array, so 300000 turns nest 600000 deep. A writer that called
  // itself per level would run out of stack.
  const size_t depth = 300000;
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "{\"a\":[";
  text += "1";
  for (size_t i = 0; i < depth; ++i) text += "]}";
  auto v = aw::ojson::parse(text);
  // The input has no blanks and one key per object, so the compact form must equal it byte for
  // byte.
  EXPECT_EQ(aw::compactJson(v), text);
  EXPECT_EQ(aw::jsonNestingDepth(text), 2 * depth);
  EXPECT_EQ(aw::indentJson(aw::ojson::parse("[[1,{}],{\"k\":[]}]")),
            "[\n  [\n    1,\n    {}\n  ],\n  {\n    \"k\": []\n  }\n]");
}

TEST(JsonNestingDepth, CountsBracketsOutsideStringsOnly) {
  EXPECT_EQ(aw::jsonNestingDepth("1"), 0u);
  // The deepest path is object, array, object, which makes 3; the list beside it reaches only 2.
  EXPECT_EQ(aw::jsonNestingDepth(R"({"a":[{}],"b":[]})"), 3u);
  // The escaped quote does not end the string, so the brackets after it are still text. Only the
  // outer array and the empty one inside it count.
  EXPECT_EQ(aw::jsonNestingDepth(R"(["[[[\"{{",[]])"), 2u);
}

TEST(CompactJson, PlainObjectKeysComeInByteOrder) {
  aw::json v = {{"b", 1}, {"a", "x&y"}, {"B", false}};
  // The plain json type sorts its keys by byte, so "B" comes before "a", whatever order they were
  // given in.
  EXPECT_EQ(aw::compactJson(v), "{\"B\":false,\"a\":\"x\\u0026y\",\"b\":1}");
}

}  // namespace

// Stored lists are read by a quick reader for the store's own compact form and
// by the full parser for anything else; both must give the same answers.
TEST(DecodeTextList, CompactAndGeneralFormsAgree) {
  using List = std::optional<std::vector<std::string>>;
  // An absent want stands for the stored text null, which differs from an empty list.
  struct Case {
    std::string text;
    List want;
  };
  const Case cases[] = {
      {"null", std::nullopt},
      {"[]", List(std::vector<std::string>{})},
      {R"(["a.example.org"])", List({"a.example.org"})},
      {R"(["*.example.org","example.org"])", List({"*.example.org", "example.org"})},
      {R"(["",""])", List({"", ""})},
      {R"([ "a" , "b" ])", List({"a", "b"})},
      {R"(["a\"b","c\\d"])", List({"a\"b", "c\\d"})},
      {R"(["line\nfeed"])", List({"line\nfeed"})},
      {R"(["zürich"])", List({"zürich"})},
      {R"(["]"])", List({"]"})},
      {R"(["a,b"])", List({"a,b"})},
  };
  for (const auto& c : cases) {
    auto got = aw::decodeTextList(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    // Compares the optional as a whole, so null decoded as an empty list would fail.
    EXPECT_EQ(*got, c.want) << c.text;
    // What the store writes reads back the same.
    auto again = aw::decodeTextList(aw::encodeTextList(c.want));
    ASSERT_TRUE(again) << c.text;
    EXPECT_EQ(*again, c.want) << c.text;
  }
  // Broken punctuation, a number in the list, an object and a cut-off null must all be refused; a
  // quick reader that stopped at the first closing bracket would let some of these through.
  for (std::string bad :
       {R"(["a",])", R"(["a")", R"(["a"]])", R"([1])", R"({})", R"(["a""b"])", R"([,"a"])", "", "nul"}) {
    EXPECT_FALSE(aw::decodeTextList(bad)) << bad;
  }
}
