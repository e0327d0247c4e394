#include "util/json.h"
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

}  // namespace
}  // namespace kelvo
