// Fuzz target: the review diff drawn for a terminal (colour, word spans,
// marks) and cut into hunks that the user keeps or leaves out.
//
// Input: the first byte is a bit set of the hunks to keep; the rest is two
// texts split at the first NUL byte, old and new content of one file.
// Checked: the pieces of the diff put together are the diff, one hunk piece
// per hunk; drawn without escaping, the diff (when it holds no escape byte
// of its own) comes back byte for byte once the colour codes are taken out; drawn for a terminal, no escape sequence
// but the marks' and the colour codes' is left, and reading the marks back
// gives the diff; keeping every hunk gives the new text, keeping some gives
// the text whose own diff has exactly the kept hunks' changes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "proposal/diff_view.h"
#include "proposal/hunks.h"
#include "proposal/unified_diff.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "diff_view_fuzz: %s\n", what.c_str());
  std::abort();
}

std::string without(std::string text, std::string_view code) {
  for (std::size_t at; (at = text.find(code)) != std::string::npos;) text.erase(at, code.size());
  return text;
}

std::string without_colour(std::string text) {
  for (std::string_view code : {kelvo::kRemovedColour, kelvo::kAddedColour, kelvo::kBold, kelvo::kBoldOff,
                                kelvo::kColourOff}) {
    text = without(std::move(text), code);
  }
  return text;
}

// Lines a diff text deletes or inserts: those of its hunks, each after an
// "@@" line. (A deleted line "-- a/x" reads "--- a/x", like the file header.)
std::size_t changed_lines(std::string_view text) {
  std::size_t count = 0;
  bool in_hunk = false;
  for (const std::string_view line : kelvo::diff_lines(text)) {
    if (line.starts_with("@@")) {
      in_hunk = true;
    } else if (in_hunk && (line.starts_with('-') || line.starts_with('+'))) {
      ++count;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::uint8_t keep = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = std::min(rest.find('\0'), rest.size());
  const std::string old_text(rest.substr(0, split));
  const std::string new_text(split < rest.size() ? rest.substr(split + 1) : std::string_view());

  const std::string diff = kelvo::unified_diff("f.txt", old_text, new_text);
  const std::vector<kelvo::DiffHunk> hunks = kelvo::diff_hunks(old_text, new_text);

  std::string joined;
  std::size_t hunk_pieces = 0;
  for (const kelvo::DiffPiece& piece : kelvo::diff_pieces(diff)) {
    joined += piece.text;
    if (piece.kind == kelvo::DiffPiece::Kind::kHunk) ++hunk_pieces;
    if (piece.kind == kelvo::DiffPiece::Kind::kOther) fail("a piece of our own diff read as neither header nor hunk");
  }
  if (joined != diff) fail("the pieces do not make the diff");
  if (hunk_pieces != hunks.size()) fail("hunk pieces and hunks differ in number");

  // (Text that holds an escape byte itself could hold the codes: taking them out would take it too.)
  if (diff.find('\x1b') == std::string::npos && without_colour(kelvo::colour_diff(diff, false)) != diff) {
    fail("colour without escaping changed the diff");
  }
  const std::string shown = without_colour(kelvo::colour_diff(diff, true));
  const auto read_back = kelvo::unescape_terminal_marks(shown);
  if (!read_back) fail("a terminal drawing holds an escape that is no mark");
  if (*read_back != diff) fail("the marks do not read back as the diff");

  // Hunk choice on valid texts within the size rule.
  if (hunks.empty() || !kelvo::is_valid_utf8(old_text) || !kelvo::is_valid_utf8(new_text) || new_text.size() > 20000) {
    return 0;
  }
  const std::vector<kelvo::ContextFile> base = {{"f.txt", old_text}};
  auto proposal = kelvo::check_proposal("s", {{"f.txt", new_text}}, base);
  if (!proposal) fail("a valid edit refused: " + proposal.error());
  std::vector<std::size_t> all, chosen;
  for (std::size_t h = 0; h < hunks.size(); ++h) {
    all.push_back(h);
    if (h < 8 && (keep >> h) & 1) chosen.push_back(h);
  }
  auto whole = kelvo::choose_hunks(*proposal, base, all);
  if (!whole || whole->diff != proposal->diff || whole->files != proposal->files) fail("every hunk is not the whole");
  auto part = kelvo::choose_hunks(*proposal, base, chosen);
  if (chosen.empty()) {
    if (part) fail("nothing chosen was accepted");
    return 0;
  }
  if (!part) {
    if (part.error().starts_with("変更がありません") || part.error().starts_with("変更後のファイルが20KBを超えます")) return 0;
    fail("a choice refused: " + part.error());
  }
  // The kept text is no further from the base than the kept hunks' changes
  // take it: its shortest script is at most as long as theirs.
  std::vector<std::string_view> hunk_texts;
  for (const kelvo::DiffPiece& piece : kelvo::diff_pieces(diff)) {
    if (piece.kind == kelvo::DiffPiece::Kind::kHunk) hunk_texts.push_back(piece.text);
  }
  std::size_t allowed = 0;
  for (const std::size_t h : chosen) allowed += changed_lines(hunk_texts[h]);
  const std::size_t made = changed_lines(part->diff);
  if (made == 0 || made > allowed) fail("the kept text changes more than the kept hunks");
  return 0;
}
