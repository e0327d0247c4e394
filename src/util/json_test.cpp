// Tests of the JSON writer's forms and escapes, the reader's refusals and
// nesting cap, and the shared string decoder against the reader.
#include "util/json.h"
#include "util/json_string.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(JsonWriter, CompactSortedWithExactEscapes) {
  Json body = {{"model", "m"}, {"messages", Json::array({{{"role", "user"}, {"content", "a\"\\\b\f\n\r\t\x01\x1f/é日"}}})}};
  EXPECT_EQ(write_json(body),
            "{\"messages\":[{\"content\":\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/é日\",\"role\":\"user\"}],"
            "\"model\":\"m\"}");
}

TEST(JsonWriter, OrderedKeepsDeclaredOrder) {
  OrderedJson view;
  view["code"] = nullptr;
  view["message"] = "x";
  EXPECT_EQ(write_json(view), "{\"code\":null,\"message\":\"x\"}");
}

TEST(JsonWriter, StrictWriterRefusesInvalidUtf8) {
  EXPECT_FALSE(try_write_json(Json("a\xFF")).has_value());
  EXPECT_EQ(write_json(Json("a\xFF")), "\"a\uFFFD\"");
}

TEST(JsonReader, AcceptsOneValueWithWhiteSpace) {
  const auto v = read_json(" \n{\"a\":[1,2]}\r\n\t");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["a"][1], 2);
}

TEST(JsonReader, Refusals) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "{\"a\":1,\"a\":2}",          // duplicate member
      "{\"o\":{\"b\":1,\"b\":1}}",  // duplicate in a nested object
      "{} x",                       // trailing text
      "",                           // nothing
      "[1,]",                       // syntax
      "\"\xFF\"",                   // invalid UTF-8 inside a string
      "{}\0"s,                      // a NUL byte after the value
      "\"a\"\0{\"b\":1}"s,
  };
  for (const std::string& text : cases) {
    const auto v = read_json(text);
    ASSERT_FALSE(v) << text;
    EXPECT_TRUE(is_valid_utf8(v.error()));
    EXPECT_EQ(v.error().find("[json.exception"), std::string::npos) << v.error();
  }
}

TEST(JsonReader, SameNameInSiblingObjectsIsFine) {
  EXPECT_TRUE(read_json("[{\"a\":1},{\"a\":2}]"));
}

TEST(JsonReader, CapsNesting) {
  EXPECT_TRUE(read_json(std::string(100, '[') + std::string(100, ']')));
  EXPECT_FALSE(read_json(std::string(5000, '[') + std::string(5000, ']')));
}

// The shared string decoder gives the same text into either buffer, as the
// system reader reads it, and stops at the byte where the string goes wrong.
TEST(JsonString, DecodesLikeTheSystemReaderIntoEitherBuffer) {
  for (std::string_view body : {R"(plain")", R"(")", R"(\"\\\/\b\f\n\r\t")", R"(\u00e9\u65e5\u0000")",
                                R"(\ud83d\ude00x")", "日本語 é 😀\"", R"(a\u0041b")"}) {
    const std::string quoted = "\"" + std::string(body);
    const auto expected = read_json(quoted);
    ASSERT_TRUE(expected) << quoted;
    std::string text;
    WipedText wiped;
    std::size_t at = 1, wiped_at = 1;
    ASSERT_TRUE(decode_json_string(quoted, at, text)) << quoted;
    ASSERT_TRUE(decode_json_string(quoted, wiped_at, wiped)) << quoted;
    EXPECT_EQ(text, expected->get<std::string>()) << quoted;
    EXPECT_EQ(wiped.view(), text) << quoted;
    EXPECT_EQ(at, quoted.size());
    EXPECT_EQ(wiped_at, quoted.size());
  }
  // A caller that scanned a plain run already goes on where it stopped.
  std::string text;
  std::size_t at = 4;
  ASSERT_TRUE(decode_json_string("\"abc\\nd\"", 1, at, text));
  EXPECT_EQ(text, "abc\nd");
}

TEST(JsonString, FailsAtTheByteWhereTheStringGoesWrong) {
  const std::vector<std::pair<std::string, std::size_t>> cases{
      {"\"ab", 3},          {"\"a\tb\"", 2},         {R"("\x")", 2},           {R"("\u12")", 5},
      {R"("\udc00")", 7},   {R"("\ud800x")", 7},     {R"("\ud800\u0041")", 13}, {"\"ab\xff\"", 3},
      {"\"日\xe6\x9c\"", 4}, {"\"a\\", 3},
  };
  for (const auto& [quoted, byte] : cases) {
    EXPECT_FALSE(read_json(quoted)) << quoted;
    std::string text;
    std::size_t at = 1;
    EXPECT_FALSE(decode_json_string(quoted, at, text)) << quoted;
    EXPECT_EQ(at, byte) << quoted;
  }
}

}  // namespace
}  // namespace kelvo
