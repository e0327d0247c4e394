// How text from outside (file contents, paths, summaries, diffs, model and node
// names, git's messages) reaches a terminal. On a terminal nothing of it may
// move the cursor, change the terminal's state, or hide or reorder characters,
// so such characters are shown as visible marks; anything that is not a
// terminal (a pipe, a file) gets the bytes unchanged. Every printing path of
// the command-line tool goes through here. Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvo {

// What the text is: lines (file contents, diffs, summaries, messages) keep
// their line feeds and tabs; a one-line field (a path, a model or node name,
// a branch, a folder) shows them as marks too, so that one field is one line.
enum class TextShape { kLines, kOneLine };

// True when `text` holds a character that escape_for_terminal marks.
bool has_terminal_marks(std::string_view text, TextShape shape = TextShape::kLines);

// `text` with every such character replaced by a mark drawn in reverse video
// (runs of adjacent marks share one): caret notation for C0 controls and DEL
// ("^[" for ESC, "^M" for a carriage return that is not followed by a line
// feed), "\x85" for C1 controls, "<U+202E>" for the hidden characters and the
// lookalike letters of unicode_rule.h, "<0xFF>" for a byte that is not part of
// valid UTF-8. In lines, line feeds, tabs and a carriage return directly
// before a line feed stay as they are; in a one-line field they are marked
// ("^J", "^I", "^M"). All other text stays as it is.
std::string escape_for_terminal(std::string_view text, TextShape shape = TextShape::kLines);

// The bytes that escape_for_terminal turned into `escaped`; nothing when
// `escaped` is not something it produces.
std::optional<std::string> unescape_terminal_marks(std::string_view escaped);

// A byte range [begin, end) of a text.
struct TextSpan {
  std::size_t begin, end;
  bool operator==(const TextSpan&) const = default;
};

// `text` (lines) with each of `spans` (ascending, disjoint) between the codes
// `on` and `off`, escaped as escape_for_terminal does when `escape`, and
// otherwise byte for byte. Marks keep their reverse video inside a span.
std::string emphasise_spans(std::string_view text, std::span<const TextSpan> spans, bool escape,
                            std::string_view on, std::string_view off);

// The rule for one output stream, decided once: escaped when it is a terminal.
class TerminalText {
 public:
  explicit TerminalText(std::FILE* stream);
  explicit TerminalText(bool is_terminal) : is_terminal_(is_terminal) {}

  std::string operator()(std::string_view outside) const {
    return is_terminal_ ? escape_for_terminal(outside) : std::string(outside);
  }

  // The same, appended to `out` (no copy of its own when the stream is not a terminal).
  void append(std::string& out, std::string_view outside, TextShape shape = TextShape::kLines) const {
    if (is_terminal_) out += escape_for_terminal(outside, shape);
    else out += outside;
  }

  // A one-line field: a path, a model or node name, a branch, a folder.
  std::string field(std::string_view outside) const {
    return is_terminal_ ? escape_for_terminal(outside, TextShape::kOneLine) : std::string(outside);
  }

  bool is_terminal() const { return is_terminal_; }

 private:
  bool is_terminal_;
};

}  // namespace kelvo
