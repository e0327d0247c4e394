// The NUL-field readers of git's worktree list and short status: fields cut at
// their limit and records handed over as soon as they are complete.
#include "workflow/git_listing.h"

#include <algorithm>

namespace kelvo {

// Each NUL ends a field. Bytes after the last NUL of a call stay in field_ and join the next call,
// so feed("ab\0c") then feed("d\0") hands over "ab" and then "cd".
void NulFields::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    const std::string_view piece = bytes.substr(0, end);
    // field_ never grows past kMaxField, so this cannot underflow. Once room is 0, every further
    // byte of the field is dropped and only marks it cut.
    const std::size_t room = kMaxField - field_.size();
    field_.append(piece.substr(0, std::min(room, piece.size())));
    if (piece.size() > room) cut_ = true;
    if (end == std::string_view::npos) return;
    sink_(field_, cut_);
    field_.clear();
    cut_ = false;
    bytes.remove_prefix(end + 1);
  }
}

void NulFields::finish() {
  // A listing that ends in NUL leaves nothing pending here, so no extra empty field is handed
  // over.
  if (field_.empty() && !cut_) return;
  sink_(field_, cut_);
  field_.clear();
  cut_ = false;
}

WorktreeListReader::WorktreeListReader(Sink sink)
    : sink_(std::move(sink)), fields_([this](std::string_view text, bool cut) { field(text, cut); }) {}

void WorktreeListReader::hand_over() {
  // An entry whose path was cut is dropped. The reset runs either way, so no attribute carries
  // over into the next entry.
  if (open_ && !broken_) sink_(std::move(current_));
  current_ = ListedWorktree{};
  open_ = false;
  broken_ = false;
}

void WorktreeListReader::field(std::string_view text, bool cut) {
  if (text.empty() && !cut) {
    hand_over();
    return;
  }
  constexpr std::string_view kWorktree = "worktree ";
  constexpr std::string_view kHead = "HEAD ";
  if (text.starts_with(kWorktree)) {
    // A new entry without the empty field that should have closed the last one.
    if (open_) hand_over();
    open_ = true;
    broken_ = cut;
    current_.path = text.substr(kWorktree.size());
    return;
  }
  // Attribute fields before the first "worktree" field belong to no entry.
  if (!open_) return;
  if (text.starts_with(kHead)) {
    current_.head = text.substr(kHead.size());
  } else if (text == "prunable" || text.starts_with("prunable ")) {
    current_.prunable = true;
  }
}

void WorktreeListReader::finish() {
  fields_.finish();
  hand_over();
}

StatusReader::StatusReader(Sink sink)
    : sink_(std::move(sink)), fields_([this](std::string_view text, bool cut) { field(text, cut); }) {}

void StatusReader::field(std::string_view text, bool cut) {
  if (skip_next_) {
    skip_next_ = false;
    return;
  }
  // An entry needs two letters, a space and at least one path byte, hence 4. A stray empty field
  // is not handed over.
  if (text.size() < 4 || text[2] != ' ') {
    if (!text.empty() || cut) sink_(StatusEntry{'?', '?', text, cut});
    return;
  }
  const StatusEntry entry{text[0], text[1], text.substr(3), cut};
  // Set for a rename or copy, so the next field (the original path) is skipped, whatever it holds.
  skip_next_ = entry.index == 'R' || entry.index == 'C' || entry.worktree == 'R' || entry.worktree == 'C';
  sink_(entry);
}

}  // namespace kelvo
