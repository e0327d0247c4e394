// The folder examiner: settles whether each tracked path that passed the text
// rules is a regular file in the work tree, one folder at a time, from the
// folder's listing where it can and by a status call per file where it must.
// Inspection hands folders over while git's listing is still being read; a
// second thread examines them meanwhile. Used by inspection only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "repo/tree_walk.h"

namespace kelvo {

// What the working tree holds at a tracked path, as far as known yet.
enum class EntryKind : std::uint8_t { kUnknown, kRegular, kOther };

// A tracked path that passed the text rules and waits for its examination.
// Its text stays where the listing was read into (NUL-terminated, in the
// blocks of the list handed out at the end).
struct Candidate {
  const char* path;
  std::uint32_t size;
  std::uint32_t name_at;  // where the last component starts
  EntryKind kind = EntryKind::kUnknown;
  std::string_view text() const { return std::string_view(path, size); }
  std::string_view name() const { return text().substr(name_at); }
};
// At least as large as the view of a path, so that the list of the offered
// ones can be written over the candidates in place.
static_assert(sizeof(Candidate) >= sizeof(std::string_view) && alignof(Candidate) == alignof(std::string_view));

// One folder's candidates, in git's order, to be examined together.
struct FolderGroup {
  std::string_view dir;  // "" for the root; points into the first candidate's text
  std::vector<Candidate*> members;
};

// Settles the kind of every member of `group`, relative to `root_fd`, from
// `walk`'s listing of the folder when it has one, from a listing of its own
// when that takes fewer system calls than a status call per member, and
// member by member otherwise or when the listing does not settle it. Returns
// how many members took a status call of their own.
std::size_t examine(int root_fd, TreeWalk& walk, FolderGroup& group);

// Examines folders on a second thread while the listing is still being read,
// and on the calling thread too once the listing has ended. Folders are handed
// over in batches, so the threads meet only now and then. add() and finish()
// are for the owning thread only.
class Examiner {
 public:
  Examiner(int root_fd, TreeWalk& walk) : root_fd_(root_fd), walk_(walk) {}
  ~Examiner() { finish(); }
  Examiner(const Examiner&) = delete;
  Examiner& operator=(const Examiner&) = delete;

  // The group's candidates must stay where they are until finish() returns.
  void add(FolderGroup&& group);

  // Examines whatever is left, with both threads once the second one runs,
  // and returns when all is done. A small repository never starts it.
  void finish();

 private:
  static constexpr std::size_t kBatchMembers = 512;

  void hand_over();
  void work();

  const int root_fd_;
  TreeWalk& walk_;
  std::vector<FolderGroup> pending_;  // calling thread only
  std::size_t pending_members_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::vector<FolderGroup>> batches_;
  bool closed_ = false;
  std::thread worker_;
};

}  // namespace kelvo
