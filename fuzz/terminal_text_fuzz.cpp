// Fuzz target for the rule that puts outside text on a terminal: any bytes in,
// the escaped form holds no raw control but line feed, tab and a carriage
// return before a line feed, no C1 control, bidirectional or invisible
// character, only valid UTF-8 and our own reverse-video marks; unescaping it
// gives the input back; and text with nothing to mark passes unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/terminal_text.h"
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

// Spelled out as UTF-8 bytes rather than decoded, so the check does not lean on
// the decoder it checks.
bool is_forbidden_sequence(std::string_view s) {
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<std::uint8_t>(s[k]) : 0u; };
  if (b(0) == 0xC2 && b(1) >= 0x80 && b(1) <= 0x9F) return true;  // C1
  if (b(0) == 0xD8 && b(1) == 0x9C) return true;                   // U+061C
  if (b(0) == 0xE1 && b(1) == 0xA0 && b(2) == 0x8E) return true;   // U+180E
  if (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x8B && b(2) <= 0x8F) || (b(2) >= 0xA8 && b(2) <= 0xAE))) {
    return true;  // U+200B..U+200F, U+2028..U+202E
  }
  if (b(0) == 0xE2 && b(1) == 0x81 && ((b(2) >= 0xA0 && b(2) <= 0xA4) || (b(2) >= 0xA6 && b(2) <= 0xA9))) {
    return true;  // U+2060..U+2064, U+2066..U+2069
  }
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return true;                  // U+FEFF
  if (b(0) == 0xF3 && b(1) == 0xA0 && (b(2) == 0x80 || b(2) == 0x81)) return true;  // tags
  return false;
}

void check_visible(std::string_view escaped) {
  const std::string text = without_marks(escaped);
  if (!kelvo::is_valid_utf8(text)) fail("escaped text is not UTF-8");
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    const bool line_end = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if ((c < 0x20 && c != '\n' && c != '\t' && !line_end) || c == 0x7F) fail("raw control", text.substr(i, 8));
    if (is_forbidden_sequence(text.substr(i))) fail("raw invisible or C1 character at", std::to_string(i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string escaped = kelvo::escape_for_terminal(input);
  check_visible(escaped);
  const auto back = kelvo::unescape_terminal_marks(escaped);
  if (!back || *back != input) fail("unescaping does not give the input back");
  if (kelvo::has_terminal_marks(input) != (escaped != input)) fail("has_terminal_marks disagrees with the escaping");
  if (kelvo::TerminalText(false)(input) != input) fail("a stream that is not a terminal changed the bytes");
  return 0;
}
