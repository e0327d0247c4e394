// A walk of the work tree's folders that inspection starts next to `git
// ls-files`: git spends most of its run reading the index before it writes a
// single path, and the walk lists the folders on the otherwise idle core in
// that time, so that examining the listed paths later needs no system call
// for most folders. The walk runs on a thread of its own from construction
// until stop() or destruction; listed() may be called from any thread at the
// same time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/folder_entries.h"
#include "repo/path_list.h"

namespace kelvo {

// One entry of a folder as the walk keeps it: the type its listing gave (a
// platform::EntryType value, or another kind's own number) and its name.
struct WalkedEntry {
  std::uint8_t type;
  std::string_view name;
  bool is(platform::EntryType kind) const { return type == static_cast<std::uint8_t>(kind); }
};

// A walked listing holds its entries back to back, each a type byte, the
// name's length in two bytes (host order) and the name: a third of the
// system's own records, whose fixed header and padding the walk drops.
inline constexpr std::size_t kWalkedHeader = 3;

// The entry at `at` in a listing from TreeWalk::listed(), and `at` moved past it.
inline WalkedEntry next_walked(std::string_view listing, std::size_t& at) {
  const char* start = listing.data() + at;
  std::uint16_t size;
  std::memcpy(&size, start + 1, sizeof size);
  at += kWalkedHeader + size;
  return {static_cast<std::uint8_t>(start[0]), std::string_view(start + kWalkedHeader, size)};
}

class TreeWalk {
 public:
  // The walk lists at most `byte_budget` bytes of entries in all, and leaves
  // a folder unlisted (nor goes below it) when its own entries pass
  // `folder_budget` bytes: the work tree may hold far more than git tracks
  // (build output, dependencies), and whatever the walk has not listed is
  // examined the ordinary way.
  TreeWalk(int root_fd, std::size_t byte_budget, std::size_t folder_budget);
  ~TreeWalk();
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  // Asks the walk to end after the folder it is listing; returns at once.
  void stop();

  // Returns once the walk has ended, by listing all it may or by stop().
  // Called by the owner only (not from several threads at once).
  void wait();

  // Tells the walk that folder `dir` needs no listing any more (it was
  // examined without one): the walk neither lists it nor goes below it, if it
  // has not yet. May be called from any thread.
  void skip(std::string_view dir);

  // The entries of folder `dir` ("" for the root, "a/b" below it) as the
  // system listed them, "." and ".." included (read with next_walked), when
  // the walk has listed the folder; nullptr when it has not (yet). A folder
  // the walk is listing at the moment is waited for rather than listed
  // twice, and the walk then ends: what asks has caught up with it. The walk
  // stops reading a folder at a read that leaves room for more, so an entry
  // it holds is there, but a name it lacks may still exist. The text stays
  // valid and unchanged for the walk's lifetime.
  const std::string_view* listed(std::string_view dir);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  void run();

  const int root_fd_;
  const std::size_t byte_budget_;
  const std::size_t folder_budget_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> ended_ = false;  // set once run() has made its last change to listed_
  mutable std::mutex mutex_;
  std::condition_variable listing_done_;  // signalled when a folder's listing ends
  std::string_view listing_now_;  // the folder the walk is listing, if any; guarded by mutex_
  bool listing_ = false;          // guarded by mutex_
  // Folder names and their entries, both kept in arena_: a walk lists
  // thousands of folders, which then cost no allocation of their own.
  PathArena arena_;  // the walk's thread only
  std::unordered_map<std::string_view, std::string_view, Hash> listed_;  // guarded by mutex_
  std::unordered_set<std::string, Hash, std::equal_to<>> skipped_;            // guarded by mutex_
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace kelvo
