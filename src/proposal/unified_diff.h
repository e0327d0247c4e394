// Unified diff of two texts by lines: a shortest edit script (Myers, linear
// space, no time limit), hunks with three lines of context. Pure.
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// "--- a/{path}\n+++ b/{path}\n" and the hunks; empty hunks when the texts are equal.
std::string unified_diff(std::string_view path, std::string_view old_text, std::string_view new_text);

}  // namespace kelvo
