// Reading a review diff back by its hunk headers' counts, and drawing it in
// colour line by line.
#include "proposal/diff_view.h"

#include <optional>

#include "proposal/unified_diff.h"
#include "proposal/word_diff.h"
#include "util/terminal_text.h"

namespace kelvo {
namespace {

// "N" or "N,M" at `at`; the count is 1 when not written.
std::optional<std::size_t> read_count(std::string_view text, std::size_t& at) {
  // Reads at most 12 digits, so the value stays below 10^12 and cannot overflow. Any further
  // digits stay at `at`, and the caller's check of the text that follows then fails.
  const auto number = [&]() -> std::optional<std::size_t> {
    const std::size_t begin = at;
    std::size_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 12) value = value * 10 + (text[at++] - '0');
    if (at == begin) return std::nullopt;
    return value;
  };
  // The start line is read and dropped; only the count is returned. For example, "3,4" gives 4 and
  // "5" gives 1.
  if (!number()) return std::nullopt;
  if (at < text.size() && text[at] == ',') {
    ++at;
    return number();
  }
  return 1;
}

// The old and new line counts of a hunk header "@@ -R +R @@".
std::optional<std::pair<std::size_t, std::size_t>> hunk_counts(std::string_view line) {
  // Only the two counts are taken, so "@@ -1 +1,2 @@\n" gives {1, 2}. Anything after " @@" is not
  // checked.
  if (!line.starts_with("@@ -")) return std::nullopt;
  std::size_t at = 4;
  const auto old_count = read_count(line, at);
  if (!old_count || line.substr(at, 2) != " +") return std::nullopt;
  at += 2;
  const auto new_count = read_count(line, at);
  if (!new_count || !line.substr(at).starts_with(" @@")) return std::nullopt;
  return std::pair{*old_count, *new_count};
}

// A line's text without its line end, and the line end.
std::pair<std::string_view, std::string_view> split_end(std::string_view line) {
  // CR LF is tested first so that it splits off as a single line end: "a\r\n" gives {"a", "\r\n"}.
  // A last line without an end gives an empty end.
  if (line.ends_with("\r\n")) return {line.substr(0, line.size() - 2), line.substr(line.size() - 2)};
  if (line.ends_with('\n') || line.ends_with('\r')) return {line.substr(0, line.size() - 1), line.substr(line.size() - 1)};
  return {line, {}};
}

// Gathers the whole coloured text in out_, one call per piece in diff order; take() hands it over
// at the end.
class Painter {
 public:
  explicit Painter(bool escape) : escape_(escape) {}

  // One line of our own or a header: bold.
  void bold(std::string_view line) {
    const auto [text, end] = split_end(line);
    out_ += kBold;
    out_ += emphasise_spans(text, {}, escape_, kBold, kBoldOff);
    out_ += kColourOff;
    out_ += end;
  }

  // A line of a hunk: its kind's colour, the spans in bold.
  void content(std::string_view line, const std::vector<TextSpan>& spans) {
    const char kind = line.front();
    auto [text, end] = split_end(line.substr(1));
    // A lone carriage return is marked on a terminal, never sent as it is.
    if (escape_ && end == "\r") {
      text = line.substr(1);
      end = {};
    }
    // Context lines get no colour, so no colour-off code follows them; only their bold spans are
    // added.
    const std::string_view colour = kind == '-' ? kRemovedColour : kind == '+' ? kAddedColour : std::string_view();
    out_ += colour;
    out_ += kind;
    out_ += emphasise_spans(text, spans, escape_, kBold, kBoldOff);
    if (!colour.empty()) out_ += kColourOff;
    out_ += end;
  }

  void plain(std::string_view text) { out_ += emphasise_spans(text, {}, escape_, kBold, kBoldOff); }

  void hunk(std::string_view text) {
    const std::vector<std::string_view> lines = diff_lines(text);
    // The first line of a hunk piece is its header, drawn bold like the file header lines.
    bold(lines.front());
    std::size_t i = 1;
    while (i < lines.size()) {
      // A no-line-end note outside a change is copied as it is, without colour or escaping.
      if (lines[i].starts_with('\\')) {
        out_ += lines[i++];
        continue;
      }
      if (!lines[i].starts_with('-') && !lines[i].starts_with('+')) {
        content(lines[i++], {});
        continue;
      }
      // One change: its removed lines, then its added lines, each perhaps
      // followed by the no-line-end note.
      std::vector<std::size_t> removed, added;
      // Only the indexes of '-' lines are kept; notes are passed over here and drawn in place by
      // the loop below.
      while (i < lines.size() && (lines[i].starts_with('-') || lines[i].starts_with('\\'))) {
        if (lines[i].starts_with('-')) removed.push_back(i);
        ++i;
      }
      while (i < lines.size() && (lines[i].starts_with('+') || lines[i].starts_with('\\'))) {
        if (lines[i].starts_with('+')) added.push_back(i);
        ++i;
      }
      // There is one entry per removed line. Entries stay empty unless lines_pair accepts the two
      // counts; if it does, the k-th removed line is compared with the k-th added line, both
      // without their kind mark and line end.
      std::vector<WordSpans> spans(removed.size());
      if (lines_pair(removed.size(), added.size())) {
        for (std::size_t k = 0; k < removed.size(); ++k) {
          spans[k] = word_spans(split_end(lines[removed[k]].substr(1)).first, split_end(lines[added[k]].substr(1)).first);
        }
      }
      std::size_t r = 0, a = 0;
      // This redraws the change from its first '-' line (or its first '+' line when nothing was
      // removed) up to i, so notes stay in place. At least one list is non-empty because lines[i]
      // began with '-' or '+'.
      for (std::size_t k = removed.empty() ? added.front() : removed.front(); k < i; ++k) {
        if (lines[k].starts_with('\\')) {
          out_ += lines[k];
        } else if (lines[k].starts_with('-')) {
          content(lines[k], r < spans.size() && !added.empty() ? spans[r].old_spans : std::vector<TextSpan>{});
          ++r;
        } else {
          content(lines[k], a < spans.size() && !removed.empty() ? spans[a].new_spans : std::vector<TextSpan>{});
          ++a;
        }
      }
    }
  }

  // Moves the text out, leaving the painter empty.
  std::string take() { return std::move(out_); }

 private:
  bool escape_;
  std::string out_;
};

}  // namespace

std::vector<DiffPiece> diff_pieces(std::string_view diff) {
  const std::vector<std::string_view> lines = diff_lines(diff);
  std::vector<DiffPiece> pieces;
  // Offsets come from the line views' addresses, which works because diff_lines returns views into
  // `diff`. The piece runs from the start of line `first` to the end of line `end - 1`.
  const auto piece_of = [&](DiffPiece::Kind kind, std::size_t first, std::size_t end) {
    const std::size_t begin = static_cast<std::size_t>(lines[first].data() - diff.data());
    const std::size_t stop = static_cast<std::size_t>(lines[end - 1].data() - diff.data()) + lines[end - 1].size();
    pieces.push_back({kind, diff.substr(begin, stop - begin)});
  };
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].starts_with("--- ") && i + 1 < lines.size() && lines[i + 1].starts_with("+++ ")) {
      piece_of(DiffPiece::Kind::kFileHeader, i, i + 2);
      i += 2;
      continue;
    }
    const auto counts = hunk_counts(lines[i]);
    if (!counts) {
      piece_of(DiffPiece::Kind::kOther, i, i + 1);
      ++i;
      continue;
    }
    // Each hunk line uses up its counts: with "@@ -1 +1,2 @@", " first" leaves {0, 1} and "+Kelvo
    // demo…" leaves {0, 0}.
    auto [old_left, new_left] = *counts;
    const std::size_t first = i++;
    while (i < lines.size()) {
      const char kind = lines[i].front();
      // Notes are taken before the exhausted check, so a note after a hunk's last line still
      // belongs to the hunk.
      if (kind == '\\') {
        ++i;
        continue;
      }
      if (old_left == 0 && new_left == 0) break;
      // A context line needs both counts. A line that fits neither count ends the hunk, and the
      // outer loop then reads it as a header or a kOther piece.
      if ((kind == ' ' && old_left > 0 && new_left > 0)) {
        --old_left, --new_left;
      } else if (kind == '-' && old_left > 0) {
        --old_left;
      } else if (kind == '+' && new_left > 0) {
        --new_left;
      } else {
        break;
      }
      ++i;
    }
    piece_of(DiffPiece::Kind::kHunk, first, i);
  }
  return pieces;
}

// File header lines are bolded one by one; kOther text is only escaped when `escape` is set.
std::string colour_diff(std::string_view diff, bool escape) {
  Painter painter(escape);
  for (const DiffPiece& piece : diff_pieces(diff)) {
    switch (piece.kind) {
      case DiffPiece::Kind::kFileHeader:
        for (const std::string_view line : diff_lines(piece.text)) painter.bold(line);
        break;
      case DiffPiece::Kind::kHunk: painter.hunk(piece.text); break;
      case DiffPiece::Kind::kOther: painter.plain(piece.text); break;
    }
  }
  return painter.take();
}

}  // namespace kelvo
