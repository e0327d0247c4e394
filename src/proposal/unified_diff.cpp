// The line diff shown for review: lines split at every kind of line end, a
// shortest edit script with no cost cut-off, and hunks with three lines of
// context.
#include "proposal/unified_diff.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kelvo {
namespace {

constexpr std::size_t kContext = 3;

// Splits after every LF, CR LF and lone CR; the terminator stays with its line,
// and text after the last terminator is a final line without one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    } else if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool has_terminator(std::string_view line) {
  return !line.empty() && (line.back() == '\n' || line.back() == '\r');
}

// Shortest edit script of two id sequences by Myers' algorithm in linear space:
// the middle snake splits each problem into two with half the edit distance,
// and common prefixes and suffixes are stripped before every split. No cost
// cut-off of any kind, so the script is always a shortest one. Marks the
// deleted entries of `x` and the inserted entries of `y`.
class MyersDiff {
 public:
  // `x` and `y` hold kSpare entries before and after the ids themselves: the
  // middle snake puts its end markers next to the ids and may read a few
  // entries past them.
  static constexpr std::size_t kSpare = 4;

  MyersDiff(std::vector<int>& x, std::vector<int>& y, std::vector<char>& x_changed, std::vector<char>& y_changed)
      : x_(x.data() + kSpare),
        y_(y.data() + kSpare),
        x_changed_(x_changed.data()),
        y_changed_(y_changed.data()) {
    const int x_size = static_cast<int>(x.size() - 2 * kSpare), y_size = static_cast<int>(y.size() - 2 * kSpare);
    // Diagonals k = x - y range over [-|y| - 1, |x| + 1].
    const std::size_t diagonals = static_cast<std::size_t>(x_size) + y_size + 3;
    forward_.resize(diagonals);
    backward_.resize(diagonals);
    fd_ = forward_.data() + y_size + 1;
    bd_ = backward_.data() + y_size + 1;
    compare(0, x_size, 0, y_size);
  }

 private:
  struct Split {
    int x, y;
  };

  void compare(int xoff, int xlim, int yoff, int ylim) {
    for (;;) {
      while (xoff < xlim && yoff < ylim && x_[xoff] == y_[yoff]) ++xoff, ++yoff;
      while (xlim > xoff && ylim > yoff && x_[xlim - 1] == y_[ylim - 1]) --xlim, --ylim;
      if (xoff == xlim) {
        std::fill(y_changed_ + yoff, y_changed_ + ylim, 1);
        return;
      }
      if (yoff == ylim) {
        std::fill(x_changed_ + xoff, x_changed_ + xlim, 1);
        return;
      }
      const Split split = middle_snake(xoff, xlim, yoff, ylim);
      // Recurse into the smaller half, loop on the other: stack depth stays logarithmic.
      if ((split.x - xoff) + (split.y - yoff) < (xlim - split.x) + (ylim - split.y)) {
        compare(xoff, split.x, yoff, split.y);
        xoff = split.x;
        yoff = split.y;
      } else {
        compare(split.x, xlim, split.y, ylim);
        xlim = split.x;
        ylim = split.y;
      }
    }
  }

  // Two different negative ids just outside the range (ids are never negative)
  // end every snake there, so the snake loops need no bounds tests. The
  // entries they replace are put back when the search ends.
  class EndMarkers {
   public:
    EndMarkers(int* x, int* y, int xoff, int xlim, int yoff, int ylim)
        : x_(x), y_(y), xoff_(xoff), xlim_(xlim), yoff_(yoff), ylim_(ylim),
          saved_{x[xoff - 1], x[xlim], y[yoff - 1], y[ylim]} {
      x[xoff - 1] = x[xlim] = -1;
      y[yoff - 1] = y[ylim] = -2;
    }
    ~EndMarkers() {
      // Restore in reverse order: where the ranges touch, the outer value wins.
      y_[ylim_] = saved_[3];
      y_[yoff_ - 1] = saved_[2];
      x_[xlim_] = saved_[1];
      x_[xoff_ - 1] = saved_[0];
    }
    EndMarkers(const EndMarkers&) = delete;
    EndMarkers& operator=(const EndMarkers&) = delete;

   private:
    int *x_, *y_;
    int xoff_, xlim_, yoff_, ylim_;
    int saved_[4];
  };

  // A point on a shortest path where the furthest-reaching forward and backward
  // paths meet; both halves have about half the edit distance. The forward
  // paths live in fd_ by diagonal, the backward ones in bd_. Only diagonals
  // that both searches have reached are tested for the meeting.
  Split middle_snake(int xoff, int xlim, int yoff, int ylim) {
    const EndMarkers markers(x_, y_, xoff, xlim, yoff, ylim);
    const long dmin = xoff - ylim, dmax = xlim - yoff;
    const long fmid = xoff - yoff, bmid = xlim - ylim;
    long fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    const bool odd = ((fmid - bmid) & 1) != 0;
    int* const fd = fd_;
    int* const bd = bd_;
    const int* const xv = x_;
    const int* const yv = y_;

    // One step on diagonal d: the furthest x reachable, then the snake from there.
    const auto forward = [&](long d) {
      long x = std::max(fd[d - 1] + 1, fd[d + 1]);
      // A path may step past the box on the far side; no snake there.
      if (x < xlim && x - d < ylim) {
        // Matches come at random in repetitive texts; counting two at a time
        // without branching spares the processor most mispredicted loop exits.
        // The end marker stops the count; reads beyond it are masked.
        const int* xp = xv + x;
        const int* yp = yv + (x - d);
        for (;;) {
          const int m1 = xp[0] == yp[0];
          const int m2 = m1 & (xp[1] == yp[1]);
          const int step = m1 + m2;
          xp += step;
          yp += step;
          if (step < 2) break;
        }
        x = xp - xv;
      }
      fd[d] = static_cast<int>(x);
      return x;
    };
    const auto backward = [&](long d) {
      long x = std::min(bd[d - 1], bd[d + 1] - 1);
      if (x > xoff && x - d > yoff) {
        const int* xp = xv + x;
        const int* yp = yv + (x - d);
        for (;;) {
          const int m1 = xp[-1] == yp[-1];
          const int m2 = m1 & (xp[-2] == yp[-2]);
          const int step = m1 + m2;
          xp -= step;
          yp -= step;
          if (step < 2) break;
        }
        x = xp - xv;
      }
      bd[d] = static_cast<int>(x);
      return x;
    };

    fd[fmid] = xoff;
    bd[bmid] = xlim;
    for (;;) {
      if (fmin > dmin) {
        fd[--fmin - 1] = -1;
      } else {
        ++fmin;
      }
      if (fmax < dmax) {
        fd[++fmax + 1] = -1;
      } else {
        --fmax;
      }
      long d = fmax;
      if (odd) {
        const long lo = std::max(fmin, bmin), hi = std::min(fmax, bmax);
        for (; d > hi && d >= fmin; d -= 2) forward(d);
        for (; d >= lo; d -= 2) {
          const long x = forward(d);
          if (bd[d] <= x) return {static_cast<int>(x), static_cast<int>(x - d)};
        }
      }
      for (; d >= fmin; d -= 2) forward(d);

      if (bmin > dmin) {
        bd[--bmin - 1] = INT_MAX;
      } else {
        ++bmin;
      }
      if (bmax < dmax) {
        bd[++bmax + 1] = INT_MAX;
      } else {
        --bmax;
      }
      d = bmax;
      if (!odd) {
        const long lo = std::max(fmin, bmin), hi = std::min(fmax, bmax);
        for (; d > hi && d >= bmin; d -= 2) backward(d);
        for (; d >= lo; d -= 2) {
          const long x = backward(d);
          if (x <= fd[d]) return {static_cast<int>(x), static_cast<int>(x - d)};
        }
      }
      for (; d >= bmin; d -= 2) backward(d);
    }
  }

  int* x_;
  int* y_;
  char* x_changed_;
  char* y_changed_;
  std::vector<int> forward_, backward_;
  int* fd_ = nullptr;
  int* bd_ = nullptr;
};

using Change = DiffChange;

// The changes of a shortest edit script, in order; within a change the deleted
// lines come before the inserted ones.
std::vector<Change> edit_script(const std::vector<std::string_view>& old_lines,
                                const std::vector<std::string_view>& new_lines) {
  // A common head and tail are unchanged in some shortest script; only the
  // middle needs ids and the search.
  std::size_t head = 0;
  while (head < old_lines.size() && head < new_lines.size() && old_lines[head] == new_lines[head]) ++head;
  std::size_t old_end = old_lines.size(), new_end = new_lines.size();
  while (old_end > head && new_end > head && old_lines[old_end - 1] == new_lines[new_end - 1]) --old_end, --new_end;

  // Equal lines get equal ids, so the algorithm compares integers.
  std::unordered_map<std::string_view, int> ids;
  ids.reserve(old_end - head + new_end - head);
  std::vector<int> old_ids(old_end - head), new_ids(new_end - head);
  std::vector<std::uint32_t> in_old, in_new;
  const auto id_of = [&](std::string_view line) {
    const auto [it, added] = ids.try_emplace(line, static_cast<int>(ids.size()));
    if (added) {
      in_old.push_back(0);
      in_new.push_back(0);
    }
    return it->second;
  };
  for (std::size_t i = 0; i < old_ids.size(); ++i) ++in_old[old_ids[i] = id_of(old_lines[head + i])];
  for (std::size_t j = 0; j < new_ids.size(); ++j) ++in_new[new_ids[j] = id_of(new_lines[head + j])];

  // A line that occurs in only one of the texts can never be unchanged, so set
  // it aside: the common subsequences of the rest are exactly those of the whole.
  std::vector<int> x(MyersDiff::kSpare, 0), y(MyersDiff::kSpare, 0);  // spare entries at each end
  std::vector<std::size_t> x_index, y_index;
  for (std::size_t i = 0; i < old_ids.size(); ++i) {
    if (in_new[old_ids[i]] != 0) {
      x.push_back(old_ids[i]);
      x_index.push_back(head + i);
    }
  }
  for (std::size_t j = 0; j < new_ids.size(); ++j) {
    if (in_old[new_ids[j]] != 0) {
      y.push_back(new_ids[j]);
      y_index.push_back(head + j);
    }
  }
  x.resize(x.size() + MyersDiff::kSpare, 0);
  y.resize(y.size() + MyersDiff::kSpare, 0);
  std::vector<char> x_changed(x_index.size(), 0), y_changed(y_index.size(), 0);
  MyersDiff myers(x, y, x_changed, y_changed);

  // Outside the middle nothing changes; inside it, set-aside lines always do.
  std::vector<char> deleted(old_lines.size(), 0), inserted(new_lines.size(), 0);
  std::fill(deleted.begin() + static_cast<std::ptrdiff_t>(head), deleted.begin() + static_cast<std::ptrdiff_t>(old_end), 1);
  std::fill(inserted.begin() + static_cast<std::ptrdiff_t>(head), inserted.begin() + static_cast<std::ptrdiff_t>(new_end), 1);
  for (std::size_t k = 0; k < x_index.size(); ++k) deleted[x_index[k]] = x_changed[k];
  for (std::size_t k = 0; k < y_index.size(); ++k) inserted[y_index[k]] = y_changed[k];

  std::vector<Change> changes;
  std::size_t i = head, j = head;
  while (i < old_end || j < new_end) {
    if (i < old_end && j < new_end && !deleted[i] && !inserted[j]) {
      ++i, ++j;
      continue;
    }
    Change change{i, i, j, j};
    while (change.old_end < old_end && deleted[change.old_end]) ++change.old_end;
    while (change.new_end < new_end && inserted[change.new_end]) ++change.new_end;
    changes.push_back(change);
    i = change.old_end;
    j = change.new_end;
  }
  return changes;
}

// "{start},{count}", or "{start}" alone when the count is 1; an empty range
// starts at the line before it.
void append_range(std::string& out, std::size_t begin, std::size_t count) {
  if (count == 1) {
    out += std::to_string(begin + 1);
    return;
  }
  out += std::to_string(count == 0 ? begin : begin + 1);
  out += ',';
  out += std::to_string(count);
}

void append_line(std::string& out, char kind, std::string_view line) {
  out += kind;
  out += line;
  if (!has_terminator(line)) out += "\n\\ No newline at end of file\n";
}

// The hunks of a change list: a run of more than 2 * kContext unchanged lines
// ends a hunk. Each hunk names the changes it shows.
struct Grouped {
  DiffHunk hunk;
  std::size_t first, last;  // changes[first..last]
};

std::vector<Grouped> group_hunks(const std::vector<Change>& changes, std::size_t old_size) {
  std::vector<Grouped> hunks;
  std::size_t first = 0;
  while (first < changes.size()) {
    std::size_t last = first;
    while (last + 1 < changes.size() && changes[last + 1].old_begin - changes[last].old_end <= 2 * kContext) ++last;
    const Change& head = changes[first];
    const Change& tail = changes[last];
    const std::size_t before = std::min(kContext, head.old_begin);
    const std::size_t after = std::min(kContext, old_size - tail.old_end);
    hunks.push_back({{head.old_begin - before, tail.old_end + after, head.new_begin - before, tail.new_end + after},
                     first,
                     last});
    first = last + 1;
  }
  return hunks;
}

}  // namespace

std::vector<std::string_view> diff_lines(std::string_view text) { return split_lines(text); }

std::vector<DiffChange> diff_changes(const std::vector<std::string_view>& old_items,
                                     const std::vector<std::string_view>& new_items) {
  return edit_script(old_items, new_items);
}

std::vector<DiffHunk> diff_hunks(std::string_view old_text, std::string_view new_text) {
  const std::vector<std::string_view> old_lines = split_lines(old_text);
  const std::vector<std::string_view> new_lines = split_lines(new_text);
  std::vector<DiffHunk> hunks;
  for (const Grouped& grouped : group_hunks(edit_script(old_lines, new_lines), old_lines.size())) {
    hunks.push_back(grouped.hunk);
  }
  return hunks;
}

std::string unified_diff(std::string_view path, std::string_view old_text, std::string_view new_text) {
  const std::vector<std::string_view> old_lines = split_lines(old_text);
  const std::vector<std::string_view> new_lines = split_lines(new_text);
  const std::vector<Change> changes = edit_script(old_lines, new_lines);

  std::string out;
  out.reserve(old_text.size() + new_text.size() + 2 * path.size() + 64);
  out += "--- a/";
  out += path;
  out += "\n+++ b/";
  out += path;
  out += '\n';

  for (const Grouped& grouped : group_hunks(changes, old_lines.size())) {
    const DiffHunk& hunk = grouped.hunk;
    out += "@@ -";
    append_range(out, hunk.old_begin, hunk.old_end - hunk.old_begin);
    out += " +";
    append_range(out, hunk.new_begin, hunk.new_end - hunk.new_begin);
    out += " @@\n";

    std::size_t i = hunk.old_begin;
    for (std::size_t c = grouped.first; c <= grouped.last; ++c) {
      const Change& change = changes[c];
      for (; i < change.old_begin; ++i) append_line(out, ' ', old_lines[i]);
      for (; i < change.old_end; ++i) append_line(out, '-', old_lines[i]);
      for (std::size_t j = change.new_begin; j < change.new_end; ++j) append_line(out, '+', new_lines[j]);
    }
    for (; i < hunk.old_end; ++i) append_line(out, ' ', old_lines[i]);
  }
  return out;
}

}  // namespace kelvo
