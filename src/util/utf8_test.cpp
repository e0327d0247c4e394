// Tests of the UTF-8 helpers: validity, error texts that never echo the bytes,
// lossy replacement, trimming and counting.
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(Utf8, ValidityTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"日本語", true},
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"abc\xE3\x81", false},       // truncated at the end
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, ErrorNamesOffsetWithoutEchoingBytes) {
  const auto error = utf8_error("ab\xFF" "cd");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("byte 2"), std::string::npos);
  EXPECT_TRUE(is_valid_utf8(*error));
}

TEST(Utf8, ErrorTellsACutSequenceFromAnInvalidOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc\xE3", "incomplete UTF-8 sequence at byte 3"},  // a lead byte alone at the end
      {"abc\xE3\x81", "incomplete UTF-8 sequence at byte 3"},
      {"\xF0\x9F\x98", "incomplete UTF-8 sequence at byte 0"},
      {"abc\xFF", "invalid UTF-8 sequence of 1 byte(s) at byte 3"},  // no lead byte
      {"a\xE3\x81x", "invalid UTF-8 sequence of 2 byte(s) at byte 1"},
      {"\xE3x", "invalid UTF-8 sequence of 1 byte(s) at byte 0"},
  };
  for (const auto& [bytes, message] : cases) EXPECT_EQ(utf8_error(bytes), message) << bytes;
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\uFFFD" "b");
  EXPECT_EQ(lossy_utf8("\xE3\x81" "x"), "\uFFFD" "x");  // one replacement for a cut sequence
  EXPECT_EQ(lossy_utf8("ok"), "ok");
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\n a b \r\n"), "a b");
  EXPECT_EQ(trim("\u3000全角\u3000"), "全角");
  EXPECT_EQ(trim("\u00A0x\u2003"), "x");
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(is_blank(" \u3000\n"));
  EXPECT_FALSE(is_blank(" あ "));
}

TEST(Utf8, CountsScalarValuesNotBytes) {
  EXPECT_EQ(count_chars("abc"), 3u);
  EXPECT_EQ(count_chars("日本"), 2u);
  EXPECT_EQ(count_chars("\xF0\x9F\x98\x80"), 1u);
}

}  // namespace
}  // namespace kelvo
