// Word spans of paired lines, and the diff drawn in colour for a terminal.
#include <gtest/gtest.h>

#include "proposal/diff_view.h"
#include "proposal/hunks.h"
#include "proposal/unified_diff.h"
#include "proposal/word_diff.h"
#include "util/terminal_text.h"

namespace kelvo {
namespace {

// The expected spans are byte ranges of each line.
struct SpanCase {
  std::string old_line, new_line;
  std::vector<TextSpan> old_spans, new_spans;
};

TEST(WordSpans, MarkOnlyTheWordsThatDiffer) {
  const std::string tail(200, 'z');
  // "let total = compute(alpha, " is 27 bytes, so "beta" and "bets" are both [27,31), whole words
  // even though one byte differs.
  const std::vector<SpanCase> cases = {
      // One character in a long line: only its word.
      {"let total = compute(alpha, beta) + " + tail, "let total = compute(alpha, bets) + " + tail, {{27, 31}}, {{27, 31}}},
      // White space only: the run of blanks.
      {"a = 1", "a  = 1", {{1, 2}}, {{1, 3}}},
      {"x\ty", "x y", {{1, 2}}, {{1, 2}}},
      // Adjacent changed words form one span; an insertion has nothing on the old side.
      {"f(a)", "f(b, c)", {{2, 3}}, {{2, 6}}},
      {"ab", "ab cd", {}, {{2, 5}}},
      // Each character of Japanese text is a word of its own.
      {"こんにちは世界", "こんばんは世界", {{6, 12}}, {{6, 12}}},
  };
  for (const SpanCase& c : cases) {
    // Labels each failure with the case's new line.
    SCOPED_TRACE(c.new_line);
    const WordSpans spans = word_spans(c.old_line, c.new_line);
    EXPECT_EQ(spans.old_spans, c.old_spans);
    EXPECT_EQ(spans.new_spans, c.new_spans);
  }
}

// Only equal, non-zero counts of removed and added lines pair up for word marks.
TEST(WordSpans, LinesPairOnlyInChangesOfEqualSides) {
  EXPECT_TRUE(lines_pair(1, 1));
  EXPECT_TRUE(lines_pair(3, 3));
  EXPECT_FALSE(lines_pair(1, 2));
  EXPECT_FALSE(lines_pair(0, 1));
  EXPECT_FALSE(lines_pair(2, 0));
}

// The expected output below is built from these constants, whatever their bytes.
const std::string kRed(kRemovedColour), kGreen(kAddedColour), kBoldOn(kBold), kOff(kColourOff), kUnbold(kBoldOff);

TEST(ColourDiff, HeadersBoldLinesColouredChangedWordsBold) {
  // Only "1" and "2" differ between the paired lines. The bold-on and bold-off codes wrap just
  // those bytes inside the line colour, and the context line gets no codes.
  const std::string diff = unified_diff("p.txt", "keep\nvalue = 1\n", "keep\nvalue = 2\n");
  EXPECT_EQ(colour_diff(diff, true), kBoldOn + "--- a/p.txt" + kOff + "\n" + kBoldOn + "+++ b/p.txt" + kOff + "\n" +
                                         kBoldOn + "@@ -1,2 +1,2 @@" + kOff + "\n keep\n" + kRed + "-value = " +
                                         kBoldOn + "1" + kUnbold + kOff + "\n" + kGreen + "+value = " + kBoldOn + "2" +
                                         kUnbold + kOff + "\n");
}

TEST(ColourDiff, UnpairedLinesGetColourButNoWordMarks) {
  // One removed line against two added ones does not pair. Headers end bold with kOff, so finding
  // no kUnbold shows that no word was marked.
  const std::string diff = unified_diff("p.txt", "one\n", "one!\ntwo\n");
  const std::string shown = colour_diff(diff, true);
  EXPECT_NE(shown.find(kRed + "-one" + kOff + "\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find(kGreen + "+one!" + kOff + "\n" + kGreen + "+two" + kOff + "\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(kUnbold), std::string::npos) << shown;
}

// Marks keep their reverse video inside a changed word; a lone carriage return is a mark, never sent.
TEST(ColourDiff, MarksOfInvisibleCharactersStayInsideAChangedSpan) {
  // The inserted span covers the character's mark and "b". The mark's own reverse-video codes sit
  // inside the bold emphasis.
  const std::string diff = unified_diff("p.txt", "call(a)\n", "call(a\xE2\x80\xAE" "b)\n");
  const std::string shown = colour_diff(diff, true);
  EXPECT_NE(shown.find(kGreen + "+call(a" + kBoldOn + "\x1b[7m<U+202E>\x1b[27mb" + kUnbold + ")" + kOff + "\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos);
  // "p\r" is a line ended by a lone CR. Its CR is shown as a mark in place of a line end, and the
  // "-q" line follows straight after kOff.
  const std::string hidden = colour_diff(unified_diff("p.txt", "p\rq\n", "p\n"), true);
  EXPECT_NE(hidden.find(kRed + "-p\x1b[7m^M\x1b[27m" + kOff + kRed + "-q" + kOff + "\n"), std::string::npos) << hidden;
  EXPECT_EQ(hidden.find('\r'), std::string::npos);
}

// Off a terminal (colour asked for all the same) every byte of the diff is kept.
TEST(ColourDiff, WithoutEscapingOnlyCodesAreAdded) {
  // With escaping off, the ESC bytes, the CR LF and the missing final newline all pass through.
  // Removing every colour code must give back the diff byte for byte.
  const std::string diff = unified_diff("p.txt", "a\x1b[2Jb\r\nlast", "a\x1b[2Jc\r\nlast\n");
  std::string shown = colour_diff(diff, false);
  for (const std::string& code : {kRed, kGreen, kBoldOn, kOff, kUnbold}) {
    for (std::size_t at; (at = shown.find(code)) != std::string::npos;) shown.erase(at, code.size());
  }
  EXPECT_EQ(shown, diff);
}

TEST(EmphasiseSpans, SpansAroundPlainTextAndMarks) {
  const std::vector<TextSpan> spans = {{0, 1}, {2, 5}};
  // Each span is wrapped in the given markers, and the bytes between spans are copied unchanged.
  EXPECT_EQ(emphasise_spans("abcdef", spans, false, "<", ">"), "<a>b<cde>f");
  EXPECT_EQ(emphasise_spans("a\x01" "bc", spans, true, "<", ">"), "<a>\x1b[7m^A\x1b[27m<bc>");
  // The \x01 mark outside the span stays unemphasised. The \x02 mark inside [2,4) comes after the
  // opening marker.
  EXPECT_EQ(emphasise_spans("x\x01\x02y", std::vector<TextSpan>{{2, 4}}, true, "<", ">"),
            "x\x1b[7m^A\x1b[27m<\x1b[7m^B\x1b[27my>");
}

TEST(DiffPieces, HeadersAndHunksByTheirCounts) {
  // A removed line that reads like a file header stays in its hunk.
  const std::string diff = unified_diff("p.txt", "-- a/x\n++ b/x\nkeep\n", "keep\n") + unified_diff("q.txt", "x", "y");
  const std::vector<DiffPiece> pieces = diff_pieces(diff);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].text, "--- a/p.txt\n+++ b/p.txt\n");
  EXPECT_EQ(pieces[1].kind, DiffPiece::Kind::kHunk);
  EXPECT_EQ(pieces[1].text, "@@ -1,3 +1 @@\n--- a/x\n-++ b/x\n keep\n");
  EXPECT_EQ(pieces[2].kind, DiffPiece::Kind::kFileHeader);
  EXPECT_EQ(pieces[3].text, "@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+y\n\\ No newline at end of file\n");
}

TEST(ChooseHunks, RebuildsEachFileFromItsBase) {
  const std::vector<ContextFile> base = {{"a.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"}, {"b.txt", "x\r\ny"}};
  auto checked = check_proposal("s", {{"a.txt", "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n"}, {"b.txt", "x\r\nz"}}, base);
  ASSERT_TRUE(checked) << checked.error();
  const ValidatedProposal& proposal = *checked;
  ASSERT_EQ(proposal_hunks(proposal, base).size(), 3u);
  const std::vector<std::pair<std::vector<std::size_t>, std::vector<ModelEdit>>> cases = {
      {{0}, {{"a.txt", "one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"}}},
      {{1}, {{"a.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\nten\n"}}},
      {{2}, {{"b.txt", "x\r\nz"}}},
      {{2, 1, 0}, proposal.files},
  };
  for (const auto& [chosen, files] : cases) {
    auto made = choose_hunks(proposal, base, chosen);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->files, files);
    EXPECT_EQ(made->summary, "s");
    std::string diff;
    for (const ModelEdit& edit : files) {
      diff += unified_diff(edit.path, edit.path == "a.txt" ? base[0].content : base[1].content, edit.content);
    }
    EXPECT_EQ(made->diff, diff);
  }
}

TEST(ChooseHunks, APathThatReadsLikeAHunkHeaderIsRefused) {
  // The path holds an LF followed by text shaped like a hunk header, so the diff written with this
  // path cannot be split reliably.
  const std::string path = "x\n@@ -1 +1 @@";
  const std::vector<ContextFile> base = {{path, "a\n"}};
  auto made = check_proposal("s", {{path, "b\n"}}, base);
  ASSERT_TRUE(made) << made.error();
  const std::vector<std::size_t> first = {0};
  auto chosen = choose_hunks(*made, base, first);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), "変更の区切りを読み取れないため、一部だけを反映することはできません");
}

}  // namespace
}  // namespace kelvo
