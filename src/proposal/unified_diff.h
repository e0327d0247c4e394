// Unified diff of two texts by lines: a shortest edit script (Myers, linear
// space, no time limit), hunks with three lines of context. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// "--- a/{path}\n+++ b/{path}\n" and the hunks; empty hunks when the texts are equal.
std::string unified_diff(std::string_view path, std::string_view old_text, std::string_view new_text);

// The lines of `text` as the diff splits them: after LF, CR LF or a lone CR,
// each with its terminator; text after the last one is a final line.
std::vector<std::string_view> diff_lines(std::string_view text);

// One change of a shortest edit script between two sequences: the entries
// [old_begin, old_end) deleted and [new_begin, new_end) inserted in their place.
struct DiffChange {
  std::size_t old_begin, old_end, new_begin, new_end;
};

// The changes of a shortest edit script (the line diff's Myers search) between
// two sequences compared entry by entry, byte for byte; in order.
std::vector<DiffChange> diff_changes(const std::vector<std::string_view>& old_items,
                                     const std::vector<std::string_view>& new_items);

// One hunk of `unified_diff`: the lines it shows of the old and of the new
// text, context included, as half-open ranges of line numbers from 0.
struct DiffHunk {
  std::size_t old_begin, old_end, new_begin, new_end;
  bool operator==(const DiffHunk&) const = default;
};

// The hunks `unified_diff` writes for the two texts, in order.
std::vector<DiffHunk> diff_hunks(std::string_view old_text, std::string_view new_text);

}  // namespace kelvo
