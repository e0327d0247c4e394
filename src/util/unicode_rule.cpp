// The Unicode rule's tables, built once from ICU's character properties, and
// the walk that finds hidden characters and lookalikes in a text.
#include "util/unicode_rule.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "util/utf8.h"

namespace kelvo {
namespace {

struct SetCloser {
  void operator()(USet* set) const { uset_close(set); }
};
using Set = std::unique_ptr<USet, SetCloser>;

// The set an ICU set pattern names; the patterns are ours and fixed, so a
// failure means ICU itself is broken.
Set set_of(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  Set set(uset_openPattern(reinterpret_cast<const UChar*>(pattern), -1, &status));
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU set pattern: ") + u_errorName(status));
  return set;
}

std::vector<CodeRange> ranges_of(const USet* set) {
  std::vector<CodeRange> out;
  const int32_t count = uset_getRangeCount(set);
  for (int32_t i = 0; i < count; ++i) {
    UChar32 first = 0, last = 0;
    UErrorCode status = U_ZERO_ERROR;
    uset_getItem(set, i, &first, &last, nullptr, 0, &status);
    out.push_back({static_cast<char32_t>(first), static_cast<char32_t>(last)});
  }
  return out;
}

// The word classes as one table: the three classed sets are disjoint, every
// other code point breaks words.
std::vector<ClassRange> word_table() {
  constexpr const char16_t* kWord = u"[[:L:][:M:][:Nd:][:Pc:]]";
  const Set latin = set_of(u"[[[:L:][:M:][:Nd:][:Pc:]]&[:sc=Latn:]]");
  const Set neutral = set_of(
      u"[[[:L:][:M:][:Nd:][:Pc:]]&[[:sc=Zyyy:][:sc=Zinh:][:sc=Hani:][:sc=Hira:][:sc=Kana:][:sc=Bopo:][:sc=Hang:]]]");
  Set foreign = set_of(kWord);
  uset_removeAll(foreign.get(), latin.get());
  uset_removeAll(foreign.get(), neutral.get());

  struct Run {
    CodeRange range;
    WordClass value;
  };
  std::vector<Run> runs;
  for (const auto& [set, value] : {std::pair{latin.get(), WordClass::kLatin}, std::pair{foreign.get(), WordClass::kForeign},
                                   std::pair{neutral.get(), WordClass::kNeutral}}) {
    for (const CodeRange& r : ranges_of(set)) runs.push_back({r, value});
  }
  std::ranges::sort(runs, {}, [](const Run& run) { return run.range.first; });

  std::vector<ClassRange> table;
  const auto add = [&](char32_t first, WordClass value) {
    if (table.empty() || table.back().value != value) table.push_back({first, value});
  };
  char32_t next = 0;
  for (const Run& run : runs) {
    if (run.range.first > next) add(next, WordClass::kNone);
    add(run.range.first, run.value);
    next = run.range.last + 1;
  }
  if (next <= 0x10FFFF) add(next, WordClass::kNone);
  return table;
}

UnicodeTables build_tables() {
  UnicodeTables tables;
  tables.hidden = ranges_of(set_of(u"[[:Default_Ignorable_Code_Point:][:Bidi_Control:][:Zl:][:Zp:]]").get());
  for (const CodeRange& r : tables.hidden) {
    for (char32_t block = r.first >> 8; block <= r.last >> 8; ++block) tables.hidden_blocks.set(block);
  }
  tables.emoji = ranges_of(set_of(u"[:Emoji:]").get());
  tables.words = word_table();
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  tables.unicode_version = text;
  return tables;
}

bool in_ranges(const std::vector<CodeRange>& ranges, char32_t c) {
  const auto after = std::ranges::upper_bound(ranges, c, {}, &CodeRange::first);
  return after != ranges.begin() && c <= std::prev(after)->last;
}

// The class of an ASCII byte, without the table: most text is ASCII.
WordClass ascii_class(unsigned char byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) return WordClass::kLatin;
  if ((byte >= '0' && byte <= '9') || byte == '_') return WordClass::kNeutral;
  return WordClass::kNone;
}

// The run of the word table that holds `c`: text of one script stays in one run
// for long, so the walk over a text looks the table up only when it leaves it.
struct ClassRun {
  char32_t first = 1;
  char32_t end = 0;  // one past the last
  WordClass value = WordClass::kNone;

  bool holds(char32_t c) const { return c >= first && c < end; }

  static ClassRun of(char32_t c) {
    const auto& words = unicode_tables().words;
    const auto after = std::ranges::upper_bound(words, c, {}, &ClassRange::first);
    const auto run = std::prev(after);
    return {run->first, after == words.end() ? 0x110000 : after->first, run->value};
  }
};

}  // namespace

const UnicodeTables& unicode_tables() {
  static const UnicodeTables tables = build_tables();
  return tables;
}

bool is_hidden_character(char32_t c) {
  if (c < 0xAD || c > 0x10FFFF) return false;
  const UnicodeTables& tables = unicode_tables();
  return tables.hidden_blocks.test(c >> 8) && in_ranges(tables.hidden, c);
}

bool is_emoji_character(char32_t c) { return in_ranges(unicode_tables().emoji, c); }

WordClass word_class(char32_t c) {
  if (c < 0x80) return ascii_class(static_cast<unsigned char>(c));
  return ClassRun::of(c).value;
}

bool kept_in_emoji(char32_t before2, char32_t before, char32_t c, char32_t after) {
  const auto pictographic = [](char32_t x) { return x >= 0x80 && is_emoji_character(x); };
  if (c == kVariationSelector16) return before != 0 && is_emoji_character(before);
  if (c != kZeroWidthJoiner || !pictographic(after)) return false;
  return pictographic(before) || (before == kVariationSelector16 && before2 != 0 && is_emoji_character(before2));
}

std::vector<std::size_t> lookalike_offsets(std::string_view text) {
  std::vector<std::size_t> found;
  ClassRun run;
  const auto class_of = [&](char32_t c) {
    if (c < 0x80) return ascii_class(static_cast<unsigned char>(c));
    if (!run.holds(c)) run = ClassRun::of(c);
    return run.value;
  };
  // Each word is read once; only a word that mixes is read again, for its foreign letters.
  std::size_t word_start = 0;
  bool latin = false, foreign = false;
  const auto end_word = [&](std::size_t end) {
    if (latin && foreign) {
      for (std::size_t i = word_start; i < end;) {
        const Utf8Step step = decode_utf8_at(text, i);
        if (step.value && class_of(*step.value) == WordClass::kForeign) found.push_back(i);
        i += step.length;
      }
    }
    latin = foreign = false;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    WordClass value;
    std::size_t length = 1;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      value = ascii_class(byte);
    } else {
      const Utf8Step step = decode_utf8_at(text, i);
      length = step.length;
      value = step.value ? class_of(*step.value) : WordClass::kNone;
    }
    if (value == WordClass::kNone) {
      end_word(i);
      word_start = i + length;
    } else {
      latin = latin || value == WordClass::kLatin;
      foreign = foreign || value == WordClass::kForeign;
    }
    i += length;
  }
  end_word(text.size());
  return found;
}

}  // namespace kelvo
