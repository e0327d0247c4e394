// Tests of the unified diff: line ends and missing final newlines, hunk
// joining and splitting by context, and random texts whose diff must apply,
// give back the new text and be a shortest one.
#include "proposal/unified_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "proposal/diff_check.h"

namespace kelvo {
namespace {

// Line "b\n" is the only change, as {1,2,1,2}. Context before it is min(3, 1) = 1 line and after
// it min(3, 2 - 2) = 0, so the hunk covers old [0,2) and new [0,2), printed as "1,2".
TEST(UnifiedDiff, OneChangedLine) {
  EXPECT_EQ(unified_diff("p.txt", "a\nb\n", "a\nc\n"),
            "--- a/p.txt\n"
            "+++ b/p.txt\n"
            "@@ -1,2 +1,2 @@\n"
            " a\n"
            "-b\n"
            "+c\n");
}

// Each text is one line with no terminator. append_line adds the marker line after both the "-"
// line and the "+" line, and a count of 1 prints the start alone.
TEST(UnifiedDiff, NoNewlineAtEndOfFile) {
  EXPECT_EQ(unified_diff("p.txt", "x", "y"),
            "--- a/p.txt\n"
            "+++ b/p.txt\n"
            "@@ -1 +1 @@\n"
            "-x\n"
            "\\ No newline at end of file\n"
            "+y\n"
            "\\ No newline at end of file\n");
}

// An empty old side has the range [0,0). append_range prints an empty range as its start without
// the +1, which gives "0,0".
TEST(UnifiedDiff, AddingToAnEmptyFile) {
  EXPECT_EQ(unified_diff("new.txt", "", "line\n"),
            "--- a/new.txt\n"
            "+++ b/new.txt\n"
            "@@ -0,0 +1 @@\n"
            "+line\n");
}

// The same rule holds on the new side. The whole file goes, so the new range is [0,0), printed as
// "0,0".
TEST(UnifiedDiff, EmptyingAFile) {
  EXPECT_EQ(unified_diff("f", "a\nb\n", ""),
            "--- a/f\n"
            "+++ b/f\n"
            "@@ -1,2 +0,0 @@\n"
            "-a\n"
            "-b\n");
}

// The insertion is the change {4,4,4,5}. Context is min(3,4) = 3 lines before and min(3, 8-4) = 3
// after, so the hunk is old [1,7), printed "2,6", and new [1,8), printed "2,7".
TEST(UnifiedDiff, InsertionInTheMiddleHasAnEmptyOldRangeAfterItsLine) {
  EXPECT_EQ(unified_diff("f", "1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n3\n4\nnew\n5\n6\n7\n8\n"),
            "--- a/f\n"
            "+++ b/f\n"
            "@@ -2,6 +2,7 @@\n"
            " 2\n 3\n 4\n+new\n 5\n 6\n 7\n");
  // Deleting "5" is {4,5,4,4}. Context is 3 lines before and min(3, 8-5) = 3 after, so the hunk is
  // old [1,8), printed "2,7", and new [1,7), printed "2,6".
  EXPECT_EQ(unified_diff("f", "1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n3\n4\n6\n7\n8\n"),
            "--- a/f\n"
            "+++ b/f\n"
            "@@ -2,7 +2,6 @@\n"
            " 2\n 3\n 4\n-5\n 6\n 7\n 8\n");
  // The change is {1,1,1,2}. With 1 line of context before and min(3, 1-1) = 0 after, the old
  // range is [0,1), printed "1", and the new range is [0,2), printed "1,2".
  EXPECT_EQ(unified_diff("f", "a\n", "a\nb\n"),
            "--- a/f\n"
            "+++ b/f\n"
            "@@ -1 +1,2 @@\n"
            " a\n"
            "+b\n");
}

// A line keeps its terminator, so "b" and "b\n" are different lines. The old one is removed with
// the marker line and the new one added without it.
TEST(UnifiedDiff, AddingAFinalLineBreak) {
  EXPECT_EQ(unified_diff("f", "a\nb", "a\nb\n"),
            "--- a/f\n"
            "+++ b/f\n"
            "@@ -1,2 +1,2 @@\n"
            " a\n"
            "-b\n"
            "\\ No newline at end of file\n"
            "+b\n");
}

// No line occurs in both texts, so every line is set aside as changed. Each "+" line is written
// with its own CR LF.
TEST(UnifiedDiff, CrlfConversionChangesEveryLine) {
  EXPECT_EQ(unified_diff("w.txt", "one\ntwo\nthree\n", "one\r\ntwo\r\nthree\r\n"),
            "--- a/w.txt\n"
            "+++ b/w.txt\n"
            "@@ -1,3 +1,3 @@\n"
            "-one\n-two\n-three\n"
            "+one\r\n+two\r\n+three\r\n");
}

// "a\r" ends with a terminator of its own, so the context line gets no marker and no extra LF.
TEST(UnifiedDiff, LoneCarriageReturnEndsALine) {
  // "a\rb\n" is two lines; only the second changes.
  EXPECT_EQ(unified_diff("f", "a\rb\n", "a\rc\n"),
            "--- a/f\n"
            "+++ b/f\n"
            "@@ -1,2 +1,2 @@\n"
            " a\r"
            "-b\n"
            "+c\n");
}

// Gives the lines "from\n" through "to\n", both ends included; the result is empty when from > to.
std::string numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
  return text;
}

// The changes are old [0,1) and [7,8). The gap is 7 - 1 = 6, which is not more than 2 * 3, so
// group_hunks keeps both changes in one hunk.
TEST(UnifiedDiff, SixUnchangedLinesBetweenChangesShareOneHunk) {
  // Lines 1..8; lines 1 and 8 change, 2..7 (six lines) stay.
  const std::string old_text = "A\n" + numbered(2, 7) + "H\n";
  const std::string new_text = "a\n" + numbered(2, 7) + "h\n";
  EXPECT_EQ(unified_diff("f", old_text, new_text),
            "--- a/f\n"
            "+++ b/f\n"
            "@@ -1,8 +1,8 @@\n"
            "-A\n+a\n 2\n 3\n 4\n 5\n 6\n 7\n-H\n+h\n");
}

// Here the gap is 8 - 1 = 7, which is more than 6. The first hunk is old [0,4), printed "1,4". The
// second takes 3 lines of context before index 8, giving [5,9), printed "6,4".
TEST(UnifiedDiff, SevenUnchangedLinesBetweenChangesSplitTheHunk) {
  // Lines 1..9; lines 1 and 9 change, 2..8 (seven lines) stay.
  const std::string old_text = "A\n" + numbered(2, 8) + "I\n";
  const std::string new_text = "a\n" + numbered(2, 8) + "i\n";
  EXPECT_EQ(unified_diff("f", old_text, new_text),
            "--- a/f\n"
            "+++ b/f\n"
            "@@ -1,4 +1,4 @@\n"
            "-A\n+a\n 2\n 3\n 4\n"
            "@@ -6,4 +6,4 @@\n"
            " 6\n 7\n 8\n-I\n+i\n");
}

// Line "10" is at index 9, so the hunk is [6,13) on both sides, printed "7,7".
TEST(UnifiedDiff, ContextIsThreeLinesAtMost) {
  const std::string old_text = numbered(1, 20);
  std::string new_text = old_text;
  new_text.replace(new_text.find("10\n"), 3, "ten\n");
  EXPECT_EQ(unified_diff("n", old_text, new_text),
            "--- a/n\n"
            "+++ b/n\n"
            "@@ -7,7 +7,7 @@\n"
            " 7\n 8\n 9\n-10\n+ten\n 11\n 12\n 13\n");
}

// The change {1,3,1,3} prints both old lines before both new ones.
TEST(UnifiedDiff, DeletionsComeBeforeInsertionsWithinAChange) {
  EXPECT_EQ(unified_diff("f", "k\nx1\nx2\nk\n", "k\ny1\ny2\nk\n"),
            "--- a/f\n"
            "+++ b/f\n"
            "@@ -1,4 +1,4 @@\n"
            " k\n-x1\n-x2\n+y1\n+y2\n k\n");
}

// Equal texts give no changes, hence no hunks.
TEST(UnifiedDiff, EqualTextsGiveTheHeaderAlone) {
  EXPECT_EQ(unified_diff("f", "same\n", "same\n"), "--- a/f\n+++ b/f\n");
}

// The path goes into the header as raw bytes, with no escaping or normalising.
TEST(UnifiedDiff, PathIsWrittenAsGiven) {
  const std::string header = "--- a/dir/ファイル.txt\n+++ b/dir/ファイル.txt\n";
  EXPECT_EQ(unified_diff("dir/ファイル.txt", "", "x").substr(0, header.size()), header);
}

// Joins 0 to max_pieces pieces, each picked uniformly. `pieces` must not be empty.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& pieces, std::size_t max_pieces) {
  std::uniform_int_distribution<std::size_t> count(0, max_pieces), pick(0, pieces.size() - 1);
  std::string text;
  for (std::size_t n = count(rng); n > 0; --n) text += pieces[pick(rng)];
  return text;
}

// The diff must apply to old_text and give back new_text. Its number of changed lines must equal
// the shortest script length, so a diff that is correct but longer also fails. ASSERT_TRUE returns
// from this helper only.
void expect_round_trip(const std::string& old_text, const std::string& new_text) {
  const std::string diff = unified_diff("p", old_text, new_text);
  const auto checked = check_unified_diff(diff, "p", old_text);
  ASSERT_TRUE(checked.has_value()) << checked.error() << "\nold: " << ::testing::PrintToString(old_text)
                                   << "\nnew: " << ::testing::PrintToString(new_text)
                                   << "\ndiff: " << ::testing::PrintToString(diff);
  EXPECT_EQ(checked->new_text, new_text) << ::testing::PrintToString(diff);
  EXPECT_EQ(checked->changed_lines, shortest_script_length(diff_check_lines(old_text), diff_check_lines(new_text)))
      << "old: " << ::testing::PrintToString(old_text) << "\nnew: " << ::testing::PrintToString(new_text)
      << "\ndiff: " << ::testing::PrintToString(diff);
}

// "\r" followed by "\n" or "c\n" pieces forms a CR LF or a lone CR across piece boundaries. The
// fixed seed makes a failure repeat.
TEST(UnifiedDiffProperty, ByteAlphabetWithEveryKindOfLineEnd) {
  std::mt19937 rng(20240501);
  const std::vector<std::string> pieces = {"a", "b", "\n", "\r", "\r\n", "c\n"};
  for (int round = 0; round < 4000; ++round) {
    expect_round_trip(random_text(rng, pieces, 30), random_text(rng, pieces, 30));
    // Stops at the first failing pair rather than reporting thousands, since the helper's ASSERT
    // cannot end the test.
    if (::testing::Test::HasFailure()) return;
  }
}

// With two to five distinct lines, most lines occur in both texts. Few are set aside, so the Myers
// search does most of the work.
TEST(UnifiedDiffProperty, FewDistinctLines) {
  std::mt19937 rng(7);
  for (std::size_t alphabet : {2u, 3u, 5u}) {
    std::vector<std::string> pieces;
    for (std::size_t k = 0; k < alphabet; ++k) pieces.push_back(std::string(1, static_cast<char>('a' + k)) + "\n");
    for (int round = 0; round < 1500; ++round) {
      expect_round_trip(random_text(rng, pieces, 60), random_text(rng, pieces, 60));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The piece "s" has no terminator, so it can join the next piece into one line.
TEST(UnifiedDiffProperty, EditsOfOneText) {
  // Related texts: long unchanged runs with scattered edits exercise hunk grouping.
  std::mt19937 rng(99);
  const std::vector<std::string> pieces = {"x\n", "y\n", "z\n", "w\n", "v\n", "u\n", "t\n", "s"};
  for (int round = 0; round < 1500; ++round) {
    const std::string old_text = random_text(rng, pieces, 80);
    std::vector<std::string> lines = diff_check_lines(old_text);
    std::uniform_int_distribution<int> edits(1, 4);
    for (int e = edits(rng); e > 0; --e) {
      // `i` may equal the line count. An insertion then appends, while a deletion or replacement
      // at that position is skipped.
      std::uniform_int_distribution<std::size_t> at(0, lines.size());
      const std::size_t i = at(rng);
      switch (rng() % 3) {
        case 0: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), "new\n"); break;
        case 1:
          if (i < lines.size()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        default:
          if (i < lines.size()) lines[i] = "changed\n";
      }
    }
    std::string new_text;
    for (const std::string& line : lines) new_text += line;
    expect_round_trip(old_text, new_text);
    if (::testing::Test::HasFailure()) return;
  }
}

// Texts of up to 700 lines from four distinct lines make the middle snake split many times.
TEST(UnifiedDiffProperty, LargerInputsStayShortest) {
  std::mt19937 rng(3);
  const std::vector<std::string> pieces = {"a\n", "b\n", "c\n", "d\n"};
  for (int round = 0; round < 20; ++round) {
    expect_round_trip(random_text(rng, pieces, 700), random_text(rng, pieces, 700));
  }
}

}  // namespace
}  // namespace kelvo
