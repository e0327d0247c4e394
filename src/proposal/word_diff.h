// The words that differ inside a changed line: where a diff replaces lines by
// as many new ones, each removed line pairs with the added line in the same
// place, and the two are compared word by word (the line diff's shortest edit
// script on words). A word is a run of ASCII letters, digits and "_", a run of
// blanks and tabs, or any other single character, so a change of white space
// shows too. Pure.
#pragma once

#include <string_view>
#include <vector>

#include "util/terminal_text.h"

namespace kelvo {

struct WordSpans {
  std::vector<TextSpan> old_spans;  // byte ranges of the old line that the new one lacks
  std::vector<TextSpan> new_spans;  // byte ranges of the new line that the old one lacks
};

// The differing ranges of two paired lines (without their line ends),
// ascending; adjacent changed words form one range.
WordSpans word_spans(std::string_view old_line, std::string_view new_line);

// Whether the `removed` and `added` lines of one change pair up.
inline bool lines_pair(std::size_t removed, std::size_t added) { return removed == added && removed != 0; }

}  // namespace kelvo
