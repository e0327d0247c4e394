// Escaping outside text for a terminal: controls, hidden characters and
// lookalikes become visible marks in reverse video, and the marks read back
// only as the rule writes them.
#include "util/terminal_text.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/unicode_rule.h"
#include "util/utf8.h"

namespace kelvo {
namespace {

// `value` in hexadecimal, with leading zeros up to `digits` digits.
std::string hex(std::uint32_t value, int digits, bool upper) {
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  while (value != 0 || digits > 0) {
    out.insert(out.begin(), alphabet[value & 0xF]);
    value >>= 4;
    --digits;
  }
  return out;
}

// Reverse video on and off: the only escape sequences escaped text contains,
// since every ESC of the text itself becomes "^[".
constexpr std::string_view kMarkOn = "\x1b[7m";
constexpr std::string_view kMarkOff = "\x1b[27m";

// The mark of the character `c` at `at` (whose next byte is `next`), or
// nothing when it is shown as it is. `before2` and `before` are the two
// characters in front of it (0 where there is none or no character),
// `lookalike` whether the word rule marks it.
std::optional<std::string> mark_of(char32_t c, std::string_view text, std::size_t next, TextShape shape,
                                   char32_t before2, char32_t before, bool lookalike) {
  const bool lines = shape == TextShape::kLines;
  if (lines && (c == '\n' || c == '\t')) return std::nullopt;
  // A CR before a line feed is an ordinary line end; a lone one sends the
  // cursor back to overwrite the line with what follows.
  if (lines && c == '\r' && next < text.size() && text[next] == '\n') return std::nullopt;
  if (c < 0x20) return std::string{'^', static_cast<char>(c + 0x40)};
  if (c == 0x7F) return std::string("^?");
  if (c >= 0x80 && c <= 0x9F) return "\\x" + hex(c, 2, false);
  if (is_hidden_character(c)) {
    const bool more = c == kZeroWidthJoiner && next < text.size();
    const char32_t after = more ? decode_utf8_at(text, next).value.value_or(0) : 0;
    if (!kept_in_emoji(before2, before, c, after)) return "<U+" + hex(c, 4, true) + ">";
  }
  if (lookalike) return "<U+" + hex(c, 4, true) + ">";
  return std::nullopt;
}

// Calls `plain(bytes)` or `mark(at, text)` (`at` the offset of the marked
// bytes) for each piece of `text`, in order; stops early when either returns false.
template <typename Plain, typename Mark>
void walk(std::string_view text, TextShape shape, Plain&& plain, Mark&& mark) {
  // Lookalikes are decided per word, which may lie on both sides of a letter: found first.
  const bool ascii = std::ranges::all_of(text, [](char b) { return static_cast<std::uint8_t>(b) < 0x80; });
  const std::vector<std::size_t> lookalikes = ascii ? std::vector<std::size_t>{} : lookalike_offsets(text);
  std::size_t next_lookalike = 0;
  char32_t before2 = 0, before = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    // Printable ASCII is most of any text and never marked.
    if (byte >= 0x20 && byte < 0x7F) {
      std::size_t end = i + 1;
      while (end < text.size() && static_cast<std::uint8_t>(text[end]) >= 0x20 &&
             static_cast<std::uint8_t>(text[end]) < 0x7F) {
        ++end;
      }
      if (!plain(text.substr(i, end - i))) return;
      before2 = end - i >= 2 ? static_cast<char32_t>(text[end - 2]) : before;
      before = static_cast<char32_t>(text[end - 1]);
      i = end;
      continue;
    }
    const Utf8Step step = decode_utf8_at(text, i);
    const bool lookalike = next_lookalike < lookalikes.size() && lookalikes[next_lookalike] == i;
    if (lookalike) ++next_lookalike;
    if (!step.value) {
      // Each byte on its own, so that the marks say exactly which bytes were there.
      for (std::size_t k = 0; k < step.length; ++k) {
        if (!mark(i + k, "<0x" + hex(static_cast<std::uint8_t>(text[i + k]), 2, true) + ">")) return;
      }
    } else if (auto shown = mark_of(*step.value, text, i + step.length, shape, before2, before, lookalike)) {
      if (!mark(i, *shown)) return;
    } else if (!plain(text.substr(i, step.length))) {
      return;
    }
    before2 = before;
    before = step.value.value_or(0);
    i += step.length;
  }
}

std::optional<unsigned> hex_value(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char d : digits) {
    value <<= 4;
    if (d >= '0' && d <= '9') value |= static_cast<unsigned>(d - '0');
    else if (d >= 'A' && d <= 'F') value |= static_cast<unsigned>(d - 'A' + 10);
    else if (d >= 'a' && d <= 'f') value |= static_cast<unsigned>(d - 'a' + 10);
    else return std::nullopt;
  }
  return value;
}

// Reads one mark at the front of `run` into `out` and drops it from `run`.
bool read_mark(std::string_view& run, std::string& out) {
  if (run.size() >= 2 && run[0] == '^') {
    const char c = run[1];
    if (c == '?') out += '\x7f';
    else if (c >= '@' && c <= '_') out += static_cast<char>(c - 0x40);
    else return false;
    run.remove_prefix(2);
    return true;
  }
  if (run.starts_with("\\x") && run.size() >= 4) {
    const auto value = hex_value(run.substr(2, 2));
    if (!value || *value < 0x80 || *value > 0x9F) return false;
    append_utf8(out, *value);
    run.remove_prefix(4);
    return true;
  }
  if (run.starts_with("<0x") && run.size() >= 6 && run[5] == '>') {
    const auto value = hex_value(run.substr(3, 2));
    if (!value || *value < 0x80) return false;
    out += static_cast<char>(*value);
    run.remove_prefix(6);
    return true;
  }
  if (run.starts_with("<U+")) {
    const std::size_t close = run.find('>');
    if (close == std::string_view::npos || close < 7 || close > 9) return false;
    const auto value = hex_value(run.substr(3, close - 3));
    if (!value || (!is_hidden_character(*value) && word_class(*value) != WordClass::kForeign)) return false;
    append_utf8(out, *value);
    run.remove_prefix(close + 1);
    return true;
  }
  return false;
}

}  // namespace

bool has_terminal_marks(std::string_view text, TextShape shape) {
  bool marked = false;
  walk(text, shape, [](std::string_view) { return true; },
       [&](std::size_t, const std::string&) { return !(marked = true); });
  return marked;
}

std::string escape_for_terminal(std::string_view text, TextShape shape) {
  std::string out;
  out.reserve(text.size());
  bool in_mark = false;
  walk(
      text, shape,
      [&](std::string_view bytes) {
        if (in_mark) out += kMarkOff;
        in_mark = false;
        out += bytes;
        return true;
      },
      [&](std::size_t, const std::string& shown) {
        if (!in_mark) out += kMarkOn;
        in_mark = true;
        out += shown;
        return true;
      });
  if (in_mark) out += kMarkOff;
  return out;
}

std::optional<std::string> unescape_terminal_marks(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  while (!escaped.empty()) {
    if (escaped.starts_with(kMarkOn)) {
      escaped.remove_prefix(kMarkOn.size());
      const std::size_t end = escaped.find(kMarkOff);
      if (end == std::string_view::npos || end == 0) return std::nullopt;
      std::string_view run = escaped.substr(0, end);
      while (!run.empty()) {
        if (!read_mark(run, out)) return std::nullopt;
      }
      escaped.remove_prefix(end + kMarkOff.size());
      continue;
    }
    if (escaped.front() == '\x1b') return std::nullopt;
    out += escaped.front();
    escaped.remove_prefix(1);
  }
  return out;
}

std::string emphasise_spans(std::string_view text, std::span<const TextSpan> spans, bool escape,
                            std::string_view on, std::string_view off) {
  std::string out;
  out.reserve(text.size() + spans.size() * (on.size() + off.size()));
  std::size_t next = 0;  // the first span not yet ended
  bool emphasised = false;
  // Whether byte `at` lies in a span; `at` only grows from call to call.
  const auto inside_at = [&](std::size_t at) {
    while (next < spans.size() && spans[next].end <= at) ++next;
    return next < spans.size() && spans[next].begin <= at;
  };
  const auto set = [&](bool inside) {
    if (inside != emphasised) out += inside ? on : off;
    emphasised = inside;
  };
  // Plain bytes from offset `at`, split at the span boundaries inside them.
  const auto plain = [&](std::size_t at, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      set(inside_at(at + done));
      std::size_t end = bytes.size();
      if (next < spans.size()) end = std::min(end, (emphasised ? spans[next].end : spans[next].begin) - at);
      out += bytes.substr(done, end - done);
      done = end;
    }
  };
  if (!escape) {
    plain(0, text);
  } else {
    bool in_mark = false;
    walk(
        text, TextShape::kLines,
        [&](std::string_view bytes) {
          if (in_mark) out += kMarkOff;
          in_mark = false;
          plain(static_cast<std::size_t>(bytes.data() - text.data()), bytes);
          return true;
        },
        [&](std::size_t at, const std::string& shown) {
          // A mark keeps its own look inside a span; a run of marks ends where a span does.
          const bool inside = inside_at(at);
          if (in_mark && inside != emphasised) {
            out += kMarkOff;
            in_mark = false;
          }
          set(inside);
          if (!in_mark) out += kMarkOn;
          in_mark = true;
          out += shown;
          return true;
        });
    if (in_mark) out += kMarkOff;
  }
  if (emphasised) out += off;
  return out;
}

TerminalText::TerminalText(std::FILE* stream) : is_terminal_(::isatty(::fileno(stream)) == 1) {}

}  // namespace kelvo
