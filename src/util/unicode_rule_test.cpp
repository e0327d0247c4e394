// Tests of the Unicode rule: hidden characters come from Unicode's data, emoji
// sequences stay whole, lookalikes are found in mixed words, and the terminal
// marks what the page marks.
#include "util/unicode_rule.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/terminal_text.h"

namespace kelvo {
namespace {

// Characters that a hand-kept list once let through, and the ones it had.
TEST(UnicodeRule, HiddenCharactersComeFromUnicodesData) {
  std::vector<char32_t> hidden = {0x3164, 0x00AD, 0x115F, 0xFFA0, 0x034F, 0x180B, 0x180C, 0x180D, 0x180E,
                                  0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2028, 0x2029, 0x2060, 0x2064,
                                  0x061C, 0xFEFF, 0xE0001, 0xE0041, 0xE007F, 0xE0100, 0xE01EF};
  for (char32_t c = 0xFE00; c <= 0xFE0F; ++c) hidden.push_back(c);
  for (char32_t c = 0x1D173; c <= 0x1D17A; ++c) hidden.push_back(c);
  for (char32_t c = 0x202A; c <= 0x202E; ++c) hidden.push_back(c);
  for (char32_t c = 0x2066; c <= 0x2069; ++c) hidden.push_back(c);
  for (char32_t c : hidden) EXPECT_TRUE(is_hidden_character(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {U'a', U' ', U'\t', U'é', U'あ', U'漢', U'а', U'😀', U'\u00A0', U'\u3000', U'\u20E3'}) {
    EXPECT_FALSE(is_hidden_character(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(UnicodeRule, EmojiSequencesKeepTheirSelectorAndJoiners) {
  // "❤️", "👨‍👩‍👧", "🏳️‍🌈" and a keycap: every VS16 and ZWJ in them is kept.
  EXPECT_TRUE(kept_in_emoji(0, 0x2764, 0xFE0F, 0));
  EXPECT_TRUE(kept_in_emoji(0, U'1', 0xFE0F, 0x20E3));
  EXPECT_TRUE(kept_in_emoji(0, 0x1F468, 0x200D, 0x1F469));
  EXPECT_TRUE(kept_in_emoji(0x1F3F3, 0xFE0F, 0x200D, 0x1F308));
  // After a letter, doubled, or a joiner that joins no emoji: marked.
  EXPECT_FALSE(kept_in_emoji(0, U'a', 0xFE0F, 0));
  EXPECT_FALSE(kept_in_emoji(0x2764, 0xFE0F, 0xFE0F, 0));
  EXPECT_FALSE(kept_in_emoji(0, 0, 0xFE0F, 0));
  EXPECT_FALSE(kept_in_emoji(0, U'd', 0x200D, U'm'));
  EXPECT_FALSE(kept_in_emoji(0, 0x1F468, 0x200D, U'a'));
  EXPECT_FALSE(kept_in_emoji(0, U'1', 0x200D, U'2'));
  EXPECT_FALSE(kept_in_emoji(U'a', 0xFE0F, 0x200D, 0x1F308));
  EXPECT_FALSE(kept_in_emoji(0, 0x1F468, 0xFE0E, 0));
}

// The byte offsets of the lookalikes, and each word on its own.
TEST(UnicodeRule, LookalikesAreTheForeignLettersOfAMixedWord) {
  struct Case {
    std::string text;
    std::vector<std::size_t> offsets;
  };
  const std::vector<Case> cases = {
      {"\u0430dmin", {0}},                        // Cyrillic а in "admin"
      {"r\u03BFot", {1}},                         // Greek ο in "root"
      {"if (\u0440a\u0443pal) x", {4, 7}},        // both Cyrillic letters of "paypal"
      {"user_имя", {5, 7, 9}},                     // "_" joins an identifier
      {"\u0578ame", {0}},                         // Armenian
      {"привет", {}},
      {"α", {}},
      {"привет admin α", {}},
      {"管理者のみ admin カタカナ", {}},
      {"管理adminのカー", {}},                      // Han, Latin and kana in one word
      {"한글abc", {}},                              // Hangul with Latin
      {"café naïve e\u0301", {}},                 // Latin with its own accents
      {"a1 2\u0430", {}},                          // digits belong to no script
      {"\u0430\xFF" "dmin", {}},                   // a byte that is not UTF-8 breaks the word
  };
  for (const Case& c : cases) EXPECT_EQ(lookalike_offsets(c.text), c.offsets) << c.text;
}

TEST(UnicodeRule, TablesAreOrderedAndCoverEverything) {
  const UnicodeTables& tables = unicode_tables();
  ASSERT_FALSE(tables.words.empty());
  EXPECT_EQ(tables.words.front().first, 0u);
  for (std::size_t i = 1; i < tables.words.size(); ++i) {
    EXPECT_LT(tables.words[i - 1].first, tables.words[i].first);
    EXPECT_NE(tables.words[i - 1].value, tables.words[i].value);
  }
  for (const auto* ranges : {&tables.hidden, &tables.emoji}) {
    for (std::size_t i = 0; i < ranges->size(); ++i) {
      EXPECT_LE((*ranges)[i].first, (*ranges)[i].last);
      if (i > 0) {
        EXPECT_LT((*ranges)[i - 1].last + 1, (*ranges)[i].first);
      }
    }
  }
  EXPECT_EQ(word_class(U'\u0430'), WordClass::kForeign);
  EXPECT_EQ(word_class(U'\u03BF'), WordClass::kForeign);
  EXPECT_EQ(word_class(U'\u00E9'), WordClass::kLatin);
  EXPECT_EQ(word_class(U'\u3042'), WordClass::kNeutral);
  EXPECT_EQ(word_class(U'\u3000'), WordClass::kNone);
  EXPECT_EQ(word_class(0x10FFFF), WordClass::kNone);
}

// The table of texts the page's tests use too (ui/test/fixtures/marks.json): the
// terminal marks exactly the code points listed for each, in order.
TEST(UnicodeRule, TerminalMarksWhatThePageMarks) {
  std::ifstream file(std::string(KELVO_SOURCE_DIR) + "/ui/test/fixtures/marks.json");
  std::stringstream text;
  text << file.rdbuf();
  const auto fixture = read_json(text.str());
  ASSERT_TRUE(fixture.has_value()) << fixture.error();
  const std::regex mark("\x1b\\[7m((?:<U\\+[0-9A-F]+>)+)\x1b\\[27m");
  const std::regex notation("<U\\+([0-9A-F]+)>");
  ASSERT_GE(fixture->at("cases").size(), 10u);
  for (const Json& c : fixture->at("cases")) {
    const std::string input = c.at("text").get<std::string>();
    const std::string escaped = escape_for_terminal(input);
    std::vector<std::string> marked;
    for (std::sregex_iterator run(escaped.begin(), escaped.end(), mark), end; run != end; ++run) {
      const std::string inside = (*run)[1];
      for (std::sregex_iterator one(inside.begin(), inside.end(), notation); one != end; ++one) marked.push_back("U+" + (*one)[1].str());
    }
    EXPECT_EQ(marked, c.at("marked").get<std::vector<std::string>>()) << input;
  }
}

}  // namespace
}  // namespace kelvo
