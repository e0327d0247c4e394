// Fuzz target for the rule that puts outside text on a terminal: any bytes in,
// the escaped form holds no raw control but line feed, tab and a carriage
// return before a line feed (none at all in a one-line field), no C1 control,
// no hidden character outside an emoji sequence, no lookalike letter, only
// valid UTF-8 and our own reverse-video marks; unescaping it gives the input
// back; and text with nothing to mark passes unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/terminal_text.h"
#include "util/unicode_rule.h"
#include "util/utf8.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "terminal_text_fuzz: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The escaped text without the mark sequences, which are the only ESC allowed.
std::string without_marks(std::string_view escaped) {
  constexpr std::string_view kOn = "\x1b[7m", kOff = "\x1b[27m";
  std::string out;
  while (!escaped.empty()) {
    if (escaped.starts_with(kOn)) {
      escaped.remove_prefix(kOn.size());
    } else if (escaped.starts_with(kOff)) {
      escaped.remove_prefix(kOff.size());
    } else {
      out += escaped.front();
      escaped.remove_prefix(1);
    }
  }
  return out;
}

// The escaped text with each reverse-video run as one space.
std::string marks_as_breaks(std::string_view escaped) {
  constexpr std::string_view kOn = "\x1b[7m", kOff = "\x1b[27m";
  std::string out;
  while (!escaped.empty()) {
    if (escaped.starts_with(kOn)) {
      const std::size_t end = escaped.find(kOff);
      if (end == std::string_view::npos) fail("a mark that is not closed");
      escaped.remove_prefix(end + kOff.size());
      out += ' ';
    } else {
      out += escaped.front();
      escaped.remove_prefix(1);
    }
  }
  return out;
}

// Spelled out as UTF-8 bytes rather than decoded, so the check does not lean on
// the decoder it checks. The joiner and the variation selector 16, which emoji
// sequences keep, are checked with their neighbours in check_visible.
bool is_forbidden_sequence(std::string_view s) {
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<std::uint8_t>(s[k]) : 0u; };
  if (b(0) == 0xC2 && ((b(1) >= 0x80 && b(1) <= 0x9F) || b(1) == 0xAD)) return true;  // C1, U+00AD
  if (b(0) == 0xCD && b(1) == 0x8F) return true;                                      // U+034F
  if (b(0) == 0xD8 && b(1) == 0x9C) return true;                                      // U+061C
  if (b(0) == 0xE1 && b(1) == 0x85 && (b(2) == 0x9F || b(2) == 0xA0)) return true;   // U+115F, U+1160
  if (b(0) == 0xE1 && b(1) == 0xA0 && b(2) >= 0x8B && b(2) <= 0x8F) return true;     // U+180B..U+180F
  if (b(0) == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x8B && b(2) <= 0x8F && b(2) != 0x8D) || (b(2) >= 0xA8 && b(2) <= 0xAE))) {
    return true;  // U+200B..U+200F but the joiner, U+2028..U+202E
  }
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) >= 0xA0 && b(2) <= 0xAF) return true;  // U+2060..U+206F
  if (b(0) == 0xE3 && b(1) == 0x85 && b(2) == 0xA4) return true;                    // U+3164
  if (b(0) == 0xEF && b(1) == 0xB8 && b(2) >= 0x80 && b(2) <= 0x8E) return true;    // U+FE00..U+FE0E
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return true;                    // U+FEFF
  if (b(0) == 0xEF && b(1) == 0xBE && b(2) == 0xA0) return true;                    // U+FFA0
  if (b(0) == 0xF0 && b(1) == 0x9D && b(2) == 0x85 && b(3) >= 0xB3 && b(3) <= 0xBA) return true;  // U+1D173..U+1D17A
  if (b(0) == 0xF3 && b(1) == 0xA0) return true;                                  // U+E0000..U+E0FFF
  return false;
}

void check_visible(std::string_view escaped, kelvo::TextShape shape) {
  const std::string text = without_marks(escaped);
  if (!kelvo::is_valid_utf8(text)) fail("escaped text is not UTF-8");
  const bool lines = shape == kelvo::TextShape::kLines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    const bool line_end = lines && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    const bool kept = lines && (c == '\n' || c == '\t');
    if ((c < 0x20 && !kept && !line_end) || c == 0x7F) fail("raw control", text.substr(i, 8));
    if (is_forbidden_sequence(text.substr(i))) fail("raw hidden or C1 character at", std::to_string(i));
  }
  char32_t before2 = 0, before = 0;
  for (std::size_t i = 0; i < text.size();) {
    const kelvo::Utf8Step step = kelvo::decode_utf8_at(text, i);
    const char32_t c = step.value.value_or(0);
    if (c == kelvo::kZeroWidthJoiner || c == kelvo::kVariationSelector16) {
      const std::size_t next = i + step.length;
      const char32_t after = next < text.size() ? kelvo::decode_utf8_at(text, next).value.value_or(0) : 0;
      if (!kelvo::kept_in_emoji(before2, before, c, after)) fail("raw joiner or selector outside an emoji at", std::to_string(i));
    } else if (kelvo::is_hidden_character(c)) {
      fail("raw hidden character at", std::to_string(i));
    }
    before2 = before;
    before = c;
    i += step.length;
  }
  // A mark ends the word before it: the letters of its notation ("^J") are no part of the text.
  if (!kelvo::lookalike_offsets(marks_as_breaks(escaped)).empty()) fail("raw lookalike letter");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const kelvo::TextShape shape : {kelvo::TextShape::kLines, kelvo::TextShape::kOneLine}) {
    const std::string escaped = kelvo::escape_for_terminal(input, shape);
    check_visible(escaped, shape);
    const auto back = kelvo::unescape_terminal_marks(escaped);
    if (!back || *back != input) fail("unescaping does not give the input back");
    if (kelvo::has_terminal_marks(input, shape) != (escaped != input)) fail("has_terminal_marks disagrees with the escaping");
  }
  if (kelvo::TerminalText(false)(input) != input) fail("a stream that is not a terminal changed the bytes");
  if (kelvo::TerminalText(false).field(input) != input) fail("a stream that is not a terminal changed a field");
  return 0;
}
