// Readers of git's NUL-separated listings, fed as the bytes arrive: the
// worktree list (`git worktree list --porcelain -z`) and the short status
// (`git status --porcelain -z`). The output is outside input: a path may hold
// any byte but NUL, and no field is kept beyond `kMaxField` bytes, so memory
// stays bounded whatever git writes. Pure; one reader per listing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kelvo {

// The most bytes of one field that a reader keeps; the rest is dropped and the
// field marked cut.
constexpr std::size_t kMaxField = 1 << 16;

// Splits a stream at NUL bytes and hands over each field, cut to kMaxField.
class NulFields {
 public:
  // `cut` is true when the field was longer than kMaxField.
  using Sink = std::function<void(std::string_view field, bool cut)>;
  explicit NulFields(Sink sink) : sink_(std::move(sink)) {}

  void feed(std::string_view bytes);
  // A last field without its NUL still counts.
  void finish();

 private:
  Sink sink_;
  std::string field_;
  bool cut_ = false;
};

// One worktree as git lists it. `head` is empty for a worktree without
// commits; `prunable` when git itself finds its folder gone.
struct ListedWorktree {
  std::string path;
  std::string head;
  bool prunable = false;
};

// Reads `git worktree list --porcelain -z`: per worktree one field per
// attribute ("worktree PATH", "HEAD ID", "detached", "branch REF", "locked",
// "prunable [REASON]", ...) and an empty field at its end. A worktree whose
// path was cut is not handed over (it could only be misnamed).
class WorktreeListReader {
 public:
  using Sink = std::function<void(ListedWorktree&&)>;
  explicit WorktreeListReader(Sink sink);

  void feed(std::string_view bytes) { fields_.feed(bytes); }
  void finish();

 private:
  void field(std::string_view text, bool cut);
  void hand_over();

  Sink sink_;
  NulFields fields_;
  ListedWorktree current_;
  bool open_ = false;  // a "worktree" field began the current entry
  bool broken_ = false;
};

// One entry of `git status --porcelain -z`: the two status letters and the
// path (the new path of a rename or copy). `path_cut` when the path was longer
// than kMaxField.
struct StatusEntry {
  char index = ' ';
  char worktree = ' ';
  std::string_view path;
  bool path_cut = false;
};

// Reads `git status --porcelain -z` (version 1): "XY PATH" per entry, and for
// a rename or copy the original path as a field of its own, which is skipped.
// A field too short to be an entry is handed over as a change of that name.
class StatusReader {
 public:
  using Sink = std::function<void(const StatusEntry&)>;
  explicit StatusReader(Sink sink);

  void feed(std::string_view bytes) { fields_.feed(bytes); }
  void finish() { fields_.finish(); }

 private:
  void field(std::string_view text, bool cut);

  Sink sink_;
  NulFields fields_;
  bool skip_next_ = false;
};

}  // namespace kelvo
