// Test support (unit tests and the fuzz target, never the deliverables): an
// independent reader of the unified diffs that `unified_diff` writes. It
// applies a one-file diff to the old text and checks every format rule of the
// review diff along the way: the header, the hunk headers' ranges, three lines of
// context, hunks split exactly at runs of more than six unchanged lines,
// deletions before insertions, and the "\ No newline at end of file" lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

struct CheckedDiff {
  std::string new_text;       // the old text with the diff applied
  std::size_t changed_lines;  // deleted plus inserted lines
};

// Lines of `text`, each ending after LF, CR LF or a lone CR; the rest is a final line.
inline std::vector<std::string> diff_check_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    line += text[i];
    const bool cr_alone = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
    if (text[i] == '\n' || cr_alone) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Lines deleted plus lines inserted by a shortest edit script between the
// line lists: N + M - 2 * LCS, by the plain O(N·M) table.
inline std::size_t shortest_script_length(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::vector<std::size_t>> lcs(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      lcs[i][j] = a[i - 1] == b[j - 1] ? lcs[i - 1][j - 1] + 1 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    }
  }
  return a.size() + b.size() - 2 * lcs[a.size()][b.size()];
}

namespace diff_check_detail {

enum class Op { kSame, kDelete, kInsert };

struct Step {
  Op op;
  int hunk;  // index of the hunk that shows it, or -1
};

// Reads "N" or "N,M" from `text` at `at`; `count` defaults to 1.
inline bool read_range(std::string_view text, std::size_t& at, std::size_t& start, std::size_t& count) {
  const auto number = [&](std::size_t& value) {
    const std::size_t begin = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') value = value * 10 + (text[at++] - '0');
    return at > begin && (at - begin == 1 || text[begin] != '0');
  };
  if (!number(start)) return false;
  count = 1;
  if (at < text.size() && text[at] == ',') {
    ++at;
    if (!number(count) || count == 1) return false;  // a count of 1 is written without ",1"
  }
  return true;
}

}  // namespace diff_check_detail

inline std::expected<CheckedDiff, std::string> check_unified_diff(std::string_view diff, std::string_view path,
                                                                   std::string_view old_text) {
  using diff_check_detail::Op;
  using diff_check_detail::Step;
  const std::string header = "--- a/" + std::string(path) + "\n+++ b/" + std::string(path) + "\n";
  if (diff.substr(0, header.size()) != header) return std::unexpected("bad file header");
  const std::vector<std::string> lines = diff_check_lines(diff.substr(header.size()));
  const std::vector<std::string> old_lines = diff_check_lines(old_text);
  constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";

  std::vector<std::string> new_lines;
  std::vector<Step> steps;
  std::size_t old_at = 0, k = 0;
  int hunk = -1;
  while (k < lines.size()) {
    const std::string& head = lines[k++];
    ++hunk;
    std::size_t at = 4, old_start, old_count, new_start, new_count;
    if (head.rfind("@@ -", 0) != 0 || !diff_check_detail::read_range(head, at, old_start, old_count) ||
        head.compare(at, 2, " +") != 0 || !diff_check_detail::read_range(head, at += 2, new_start, new_count) ||
        head.substr(at) != " @@\n") {
      return std::unexpected("bad hunk header: " + head);
    }
    const std::size_t old_begin = old_count == 0 ? old_start : old_start - 1;
    const std::size_t new_begin = new_count == 0 ? new_start : new_start - 1;
    if (old_count != 0 && old_start == 0) return std::unexpected("range starts at 0: " + head);
    if (old_begin < old_at || old_begin > old_lines.size()) return std::unexpected("hunk out of order: " + head);
    for (; old_at < old_begin; ++old_at) {
      new_lines.push_back(old_lines[old_at]);
      steps.push_back({Op::kSame, -1});
    }
    if (new_begin != new_lines.size()) return std::unexpected("new range does not line up: " + head);
    std::size_t old_seen = 0, new_seen = 0;
    while (old_seen < old_count || new_seen < new_count) {
      if (k >= lines.size() || lines[k].empty()) return std::unexpected("hunk ends early: " + head);
      std::string text = lines[k].substr(1);
      const char kind = lines[k][0];
      ++k;
      if (k < lines.size() && lines[k] == kNoNewline) {
        if (text.empty() || text.back() != '\n') return std::unexpected("marker after a terminated line");
        text.pop_back();
        ++k;
      } else if (text.empty() || (text.back() != '\n' && text.back() != '\r')) {
        return std::unexpected("unterminated line without marker");
      }
      if (kind == ' ' || kind == '-') {
        if (old_at >= old_lines.size() || old_lines[old_at] != text) return std::unexpected("old line differs");
        ++old_at;
        ++old_seen;
      }
      if (kind == ' ' || kind == '+') {
        new_lines.push_back(text);
        ++new_seen;
      }
      if (kind == ' ') {
        steps.push_back({Op::kSame, hunk});
      } else if (kind == '-') {
        steps.push_back({Op::kDelete, hunk});
      } else if (kind == '+') {
        steps.push_back({Op::kInsert, hunk});
      } else {
        return std::unexpected("bad line kind");
      }
    }
    if (old_seen != old_count || new_seen != new_count) return std::unexpected("hunk counts differ: " + head);
  }
  for (; old_at < old_lines.size(); ++old_at) {
    new_lines.push_back(old_lines[old_at]);
    steps.push_back({Op::kSame, -1});
  }

  // Format rules over the whole alignment.
  CheckedDiff result{{}, 0};
  for (const std::string& line : new_lines) result.new_text += line;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    if (steps[s].op == Op::kSame) continue;
    ++result.changed_lines;
    if (steps[s].hunk < 0) return std::unexpected("change outside every hunk");
    if (s + 1 < steps.size() && steps[s + 1].op != Op::kSame && steps[s + 1].hunk != steps[s].hunk) {
      return std::unexpected("one change split between hunks");
    }
    if (steps[s].op == Op::kInsert && s + 1 < steps.size() && steps[s + 1].op == Op::kDelete) {
      return std::unexpected("insertion before deletion within a change");
    }
  }
  for (std::size_t s = 0; s < steps.size();) {
    if (steps[s].op != Op::kSame) {
      ++s;
      continue;
    }
    std::size_t e = s;
    while (e < steps.size() && steps[e].op == Op::kSame) ++e;
    const std::size_t run = e - s;
    const bool after_change = s > 0, before_change = e < steps.size();
    for (std::size_t p = s; p < e; ++p) {
      const std::size_t from_start = p - s, to_end = e - 1 - p;
      bool shown = (after_change && from_start < 3) || (before_change && to_end < 3);
      if (after_change && before_change && run <= 6) shown = true;
      if (shown != (steps[p].hunk >= 0)) return std::unexpected("wrong context around a change");
    }
    if (after_change && before_change) {
      const bool joined = steps[s - 1].hunk == steps[e].hunk;
      if (joined != (run <= 6)) return std::unexpected("wrong hunk split");
    }
    s = e;
  }
  return result;
}

}  // namespace kelvo
