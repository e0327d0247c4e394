// What outside text may not show as it is, decided from Unicode's own data
// (ICU's character properties) rather than a hand-kept list. Two kinds of
// character are marked wherever a reviewer reads outside text:
//  - hidden characters: every Default_Ignorable_Code_Point, the bidirectional
//    controls and the line and paragraph separators. A variation selector 16
//    after an emoji character and a zero-width joiner between emoji are part
//    of an emoji sequence and stay as they are;
//  - lookalikes: in a word that mixes Latin letters with letters of a script
//    that the highly restrictive level of mixing does not allow with Latin
//    (Cyrillic, Greek, Armenian, Cherokee, ...; Han, Hiragana, Katakana,
//    Bopomofo and Hangul are allowed), the letters of that other script.
// Controls (C0, DEL, C1) are decided by each view, which treats line ends its
// own way. The terminal rule (terminal_text.h) uses these functions; the
// page's table (ui/src/generated/unicode-marks.ts) is written from the same
// tables by unicode_marks_gen. The tables are read once, on first use;
// everything here is safe on any thread.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// What a character is to the word rule. A word is a run of characters that are not kNone.
enum class WordClass : std::uint8_t {
  kNone = 0,     // breaks words: spaces, punctuation but the connector, symbols, controls, format characters
  kLatin = 1,    // a letter, mark or digit of the Latin script
  kForeign = 2,  // a letter, mark or digit of a script that may not mix with Latin
  kNeutral = 3,  // letters, marks and digits of every other kind: common, inherited, Han, kana, Hangul, "_"
};

// The word class from `first` up to the next entry's first.
struct ClassRange {
  char32_t first;
  WordClass value;
};

struct UnicodeTables {
  std::vector<CodeRange> hidden;  // sorted, disjoint, not adjacent
  std::bitset<0x1100> hidden_blocks;  // bit n: some of U+nn00..U+nnFF is hidden
  std::vector<CodeRange> emoji;   // the Emoji property; sorted, disjoint, not adjacent
  std::vector<ClassRange> words;  // sorted; starts at U+0000; neighbours differ in value
  std::string unicode_version;
};

// The tables, built from ICU the first time they are asked for.
const UnicodeTables& unicode_tables();

bool is_hidden_character(char32_t c);
bool is_emoji_character(char32_t c);
WordClass word_class(char32_t c);

inline constexpr char32_t kVariationSelector16 = 0xFE0F;
inline constexpr char32_t kZeroWidthJoiner = 0x200D;

// Whether the hidden character `c` is part of an emoji sequence and so stays
// as it is: a variation selector 16 directly after an emoji character, or a
// zero-width joiner between two emoji characters outside ASCII (the first of
// them may carry its variation selector 16). `before2` and `before` are the
// two characters in front of `c`, `after` the one behind it; 0 where there is none.
bool kept_in_emoji(char32_t before2, char32_t before, char32_t c, char32_t after);

// The byte offsets in `text` of the lookalike letters it holds, in order.
// Bytes that are not UTF-8 break words.
std::vector<std::size_t> lookalike_offsets(std::string_view text);

}  // namespace kelvo
