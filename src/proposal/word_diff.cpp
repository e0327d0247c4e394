// Word spans of a pair of lines: the lines cut into words, the shortest edit
// script between the word lists, and its changes as byte ranges.
#include "proposal/word_diff.h"

#include "proposal/unified_diff.h"
#include "util/utf8.h"

namespace kelvo {
namespace {

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t end = i + 1;
    if (is_word_byte(line[i])) {
      while (end < line.size() && is_word_byte(line[end])) ++end;
    } else if (is_blank_byte(line[i])) {
      while (end < line.size() && is_blank_byte(line[end])) ++end;
    } else {
      end = i + decode_utf8_at(line, i).length;  // one character (or one invalid stretch)
    }
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

// The byte offset of each word and the end of the line after the last.
std::vector<std::size_t> offsets(const std::vector<std::string_view>& list, std::string_view line) {
  std::vector<std::size_t> at;
  at.reserve(list.size() + 1);
  for (const std::string_view word : list) at.push_back(static_cast<std::size_t>(word.data() - line.data()));
  at.push_back(line.size());
  return at;
}

void add_span(std::vector<TextSpan>& spans, std::size_t begin, std::size_t end) {
  if (begin == end) return;
  if (!spans.empty() && spans.back().end == begin) {
    spans.back().end = end;
  } else {
    spans.push_back({begin, end});
  }
}

}  // namespace

WordSpans word_spans(std::string_view old_line, std::string_view new_line) {
  const std::vector<std::string_view> old_words = words(old_line), new_words = words(new_line);
  const std::vector<std::size_t> old_at = offsets(old_words, old_line), new_at = offsets(new_words, new_line);
  WordSpans spans;
  for (const DiffChange& change : diff_changes(old_words, new_words)) {
    add_span(spans.old_spans, old_at[change.old_begin], old_at[change.old_end]);
    add_span(spans.new_spans, new_at[change.new_begin], new_at[change.new_end]);
  }
  return spans;
}

}  // namespace kelvo
