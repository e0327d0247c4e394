// Fuzz target: the unified diff alone, against the quadratic longest-common-
// subsequence table on small inputs.
//
// Input: the first byte picks the form. Even: the rest is two texts split at
// the first NUL byte, used as they are. Odd: every further byte is one line
// from a small set (so that lines repeat and the edit scripts get long), up
// to the first 0xFF byte for the old text and after it for the new one; the
// set has lines ending in LF, CR LF and a lone CR, and lines without an end.
// Checked: an independent reader applies the diff to the old text and gets
// the new one, with every format rule of the review diff, and the number of
// changed lines is the edit distance from the table (a shortest script).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "proposal/diff_check.h"
#include "proposal/unified_diff.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "diff_fuzz: %s\n", what.c_str());
  std::abort();
}

constexpr std::size_t kMaxTableCells = 200'000;

constexpr std::array<std::string_view, 12> kLines = {
    "a\n", "b\n", "c\n", "d\n", "a\r\n", "b\r", "\n", "{\n", "}\n", "x", "y", " a\n",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string old_text, new_text;
  if (data[0] % 2 == 0) {
    const std::size_t split = std::min(rest.find('\0'), rest.size());
    old_text = rest.substr(0, split);
    if (split < rest.size()) new_text = rest.substr(split + 1);
  } else {
    std::string* into = &old_text;
    for (char c : rest) {
      const auto b = static_cast<std::uint8_t>(c);
      if (b == 0xFF) {
        into = &new_text;
      } else {
        *into += kLines[b % kLines.size()];
      }
    }
  }

  const std::string diff = kelvo::unified_diff("f.txt", old_text, new_text);
  const auto checked = kelvo::check_unified_diff(diff, "f.txt", old_text);
  if (!checked) fail("malformed diff: " + checked.error() + "\n" + diff);
  if (checked->new_text != new_text) fail("the diff does not rebuild the new text\n" + diff);
  if (old_text == new_text && diff != "--- a/f.txt\n+++ b/f.txt\n") fail("hunks for equal texts");
  const auto a = kelvo::diff_check_lines(old_text), b = kelvo::diff_check_lines(new_text);
  if ((a.size() + 1) * (b.size() + 1) <= kMaxTableCells && checked->changed_lines != kelvo::shortest_script_length(a, b)) {
    fail("not a shortest edit script\n" + diff);
  }
  return 0;
}
