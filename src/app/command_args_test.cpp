// Tests of the argument reader against the general JSON reader: the same
// texts are accepted and refused, strings decode alike, and syntax errors
// name the byte where reading stopped.
#include "app/command_args.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace kelvo {
namespace {

// The value of member "v" of `object_text`, read by the argument reader as a
// string, or its refusal.
std::expected<std::string, std::string> value_of(const std::string& object_text) {
  // The command name only shapes refusal texts; a failure of reading and a failure of fetching "v"
  // both come back as the refusal text.
  auto args = CommandArgs::read("open_repository", object_text);
  if (!args) return std::unexpected(args.error());
  return args->text("v");
}

TEST(CommandArgs, StringsDecodeLikeTheSystemReader) {
  const std::vector<std::string> strings{
      R"("plain")",           R"("")",
      R"("\"\\\/\b\f\n\r\t")", R"("\u00e9\u65e5\u0000")",
      R"("\ud83d\ude00")",    "\"日本語 é 😀\"",
      R"("\u001F\u007f")",    R"("a\u0041b")",
  };
  // Each string is wrapped as the member "v" of an object, so both readers see the same whole
  // document.
  for (const auto& text : strings) {
    const std::string object = "{\"v\":" + text + "}";
    auto expected = read_json(object);
    ASSERT_TRUE(expected) << object;
    auto got = value_of(object);
    ASSERT_TRUE(got) << object << ": " << got.error();
    EXPECT_EQ(*got, (*expected)["v"].get<std::string>()) << object;
  }
}

TEST(CommandArgs, AcceptsAndRefusesWhatTheSystemReaderDoes) {
  const std::vector<std::string> texts{
      R"({"v":"x"})", " \t\r\n{ \"v\" : \"x\" } \n", R"({"v":"x","other":[1,-0,0.5,-1e-3,2E+10,true,false,null,{}]})",
      R"({"v":"x",})", R"({"v":"x" "w":1})", R"({"v":'x'})", R"({v:"x"})", R"({"v":"x"}})", R"({"v":"x"}x)",
      R"({"v":"x","n":01})", R"({"v":"x","n":1.})", R"({"v":"x","n":-})", R"({"v":"x","n":+1})", R"({"v":"x","n":.5})",
      R"({"v":"x","n":1e})", R"({"v":"x","b":tru})", R"({"v":"x","b":nul})", R"({"v":"x","a":[1,]})", R"({"v":"x","a":[,1]})",
      "{\"v\":\"a\tb\"}", "{\"v\":\"a\x01\"}", R"({"v":"\x"})", R"({"v":"\u12"})", R"({"v":"\udc00"})", R"({"v":"\ud800x"})",
      R"({"v":"\ud800\u0041"})", "{\"v\":\"\xc3\"}", "{\"v\":\"\xed\xa0\x80\"}", "{\"v\":\"\xf4\x90\x80\x80\"}",
      "{\"v\":\"\xc0\xaf\"}", R"({"v":"x","n":1e999})", R"({"v":"x","n":-1E400})", R"({"v":"x","n":1e-999})",
      R"({"v":"x","n":99999999999999999999999})", R"({"v":"x")", R"({"v")", "{", "", "\xef\xbb\xbf{\"v\":\"x\"}",
  };
  for (const auto& text : texts) {
    // Empty text counts as refused without asking the general reader: the argument reader takes it
    // as null, and text("v") then fails on the missing key.
    const bool system_accepts = !text.empty() && read_json(text).has_value();
    auto args = CommandArgs::read("open_repository", text);
    // A text counts as accepted only if reading succeeds and "v" comes back as a string.
    const bool accepted = args.has_value() && args->text("v").has_value();
    EXPECT_EQ(accepted, system_accepts) << text << (args ? "" : " → " + args.error());
  }
}

TEST(CommandArgs, NestingUpTo128LevelsIsRead) {
  // The outer object is depth 1, so levels - 1 brackets put the innermost array at depth `levels`;
  // 128 equals kMaxDepth and is read, while 129 is refused.
  auto nested = [](int levels) { return "{\"v\":\"x\",\"deep\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}"; };
  EXPECT_TRUE(CommandArgs::read("c", nested(128)));
  EXPECT_EQ(CommandArgs::read("c", nested(129)).error(), "invalid args for command `c`: nesting deeper than 128 levels");
}

TEST(CommandArgs, SyntaxErrorsNameTheByteWhereReadingStopped) {
  // The comma is at offset 8; reading stops at the closing brace, offset 9, which is reported
  // 1-based as byte 10.
  EXPECT_EQ(CommandArgs::read("c", "{\"v\":\"x\",}").error(), "invalid args for command `c`: not one JSON value (syntax error at byte 10)");
  EXPECT_EQ(CommandArgs::read("c", "{\"v\":\"ab\xff\"}").error(), "invalid args for command `c`: not one JSON value (syntax error at byte 9)");
  // 日 fills offsets 6 to 8, and the cut sequence starts at offset 9, reported as byte 10.
  EXPECT_EQ(CommandArgs::read("c", "{\"v\":\"日\xe6\x9c\"}").error(), "invalid args for command `c`: not one JSON value (syntax error at byte 10)");
}

TEST(CommandArgs, TextsKeepTheirOrderAndNulBytes) {
  auto args = CommandArgs::read("preview_context", R"({"paths":["b","a\u0000c","b"]})");
  ASSERT_TRUE(args);
  auto paths = args->texts("paths");
  ASSERT_TRUE(paths);
  // The duplicate check covers only top-level member names, so the repeated "b" stays, and the
  // three-byte literal keeps the NUL.
  EXPECT_EQ(*paths, (std::vector<std::string>{"b", std::string("a\0c", 3), "b"}));
  EXPECT_EQ(args->texts("missing").error(), "command preview_context missing required key missing");
}

}  // namespace
}  // namespace kelvo
