// The folder walk's thread: reads folders with raw directory entries within
// byte and folder budgets, never passing a link or another mount.
#include "repo/tree_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/folder_entries.h"
#include "platform/folders.h"

namespace kelvo {
namespace {

// True for the entries the walk never goes into: the folder itself, its
// parent, and git's own folder (and a nested repository's), which git never
// lists paths from.
bool skipped(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, ".git") == 0;
}

// A buffer for one folder's entries, reused from folder to folder, so that
// reading a folder seldom allocates. Its storage is aligned for the records.
struct Records {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;

  // Room for `more` bytes past the end.
  char* room(std::size_t more) {
    if (size + more > capacity) {
      const std::size_t grown = std::max(2 * capacity, size + more);
      auto larger = std::make_unique_for_overwrite<char[]>(grown);
      if (size > 0) std::memcpy(larger.get(), data.get(), size);
      data = std::move(larger);
      capacity = grown;
    }
    return data.get() + size;
  }
  std::string_view view() const { return {data.get(), size}; }
};

// Reads the entries of `folder` into `records`, in place; false when the
// folder cannot be read or its entries pass `limit` bytes. A read that left
// room for another entry is taken as the last one, which saves the read that
// would find the end: file systems fill the buffer while entries remain, and
// a name missed all the same only costs its examination a status call.
bool read_entries(platform::FolderEntries& folder, std::size_t limit, Records& records) {
  constexpr std::size_t kRead = 32768;
  records.size = 0;
  while (true) {
    const ssize_t n = folder.read(records.room(kRead), kRead);
    if (n == 0) return true;
    if (n < 0 || records.size + static_cast<std::size_t>(n) > limit) return false;
    records.size += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) + platform::kMaxEntryRecord <= kRead) return true;
  }
}

// Rewrites the records in `records` as walked entries, in place (each is
// shorter than the record it comes from, so none is overwritten before it is
// read); returns their size.
std::size_t keep_types_and_names(Records& records) {
  char* out = records.data.get();
  std::size_t written = 0;
  for (std::size_t at = 0; at < records.size;) {
    const platform::EntryRecord& entry = platform::next_entry(records.view(), at);
    const char type = static_cast<char>(entry.type);
    const char* name = entry.name();
    // A record's length fits in two bytes, so its name's does too.
    const auto size = static_cast<std::uint16_t>(entry.name_size());
    out[written] = type;
    std::memcpy(out + written + 1, &size, sizeof size);
    std::memmove(out + written + kWalkedHeader, name, size);
    written += kWalkedHeader + size;
  }
  return written;
}

}  // namespace

TreeWalk::TreeWalk(int root_fd, std::size_t byte_budget, std::size_t folder_budget)
    : root_fd_(root_fd), byte_budget_(byte_budget), folder_budget_(folder_budget), thread_([this] { run(); }) {}

TreeWalk::~TreeWalk() {
  stop();
  wait();
}

void TreeWalk::wait() {
  if (thread_.joinable()) thread_.join();
}

void TreeWalk::stop() { stopping_.store(true, std::memory_order_relaxed); }

void TreeWalk::skip(std::string_view dir) {
  // A walk that is ending or has ended lists nothing more.
  if (stopping_.load(std::memory_order_relaxed) || ended_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  skipped_.emplace(dir);
}

const std::string_view* TreeWalk::listed(std::string_view dir) {
  const auto find = [&]() -> const std::string_view* {
    const auto it = listed_.find(dir);
    return it == listed_.end() ? nullptr : &it->second;
  };
  // Once the walk has ended the listings no longer change, and are read without the lock.
  if (ended_.load(std::memory_order_acquire)) return find();
  std::unique_lock lock(mutex_);
  if (listing_ && listing_now_ == dir) {
    // The examination has caught up with the walk: from here on it lists
    // folders as fast as the walk would, and the two would only race for the
    // same ones, so the walk ends after this folder.
    stopping_.store(true, std::memory_order_relaxed);
    listing_done_.wait(lock, [&] { return !listing_ || listing_now_ != dir; });
  }
  return find();
}

// Depth first, each folder's subfolders in byte order, which is the order
// git lists paths in, so the folders the listing reaches first are ready
// first. A link to a folder is left to the ordinary examination. A folder
// examined before the walk got there is passed by with everything below it:
// git lists the paths below a folder before moving past it, so its subfolders
// have been handed to the examiner too.
void TreeWalk::run() {
  std::vector<std::string> pending{std::string()};
  std::size_t spent = 0;
  Records records;
  {
    std::lock_guard lock(mutex_);
    listed_.reserve(1024);
  }
  while (!pending.empty() && spent < byte_budget_ && !stopping_.load(std::memory_order_relaxed)) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    {
      std::lock_guard lock(mutex_);
      if (skipped_.contains(dir)) continue;
      listing_now_ = dir;
      listing_ = true;
    }
    // Ends the folder's listing, keeping its entries when it was read (folder
    // name, entries); whatever becomes of it, an examination waiting for it goes on.
    const auto end_listing = [&](const std::pair<std::string_view, std::string_view>* kept) {
      {
        std::lock_guard lock(mutex_);
        if (kept != nullptr) listed_.emplace(kept->first, kept->second);
        listing_ = false;
      }
      listing_done_.notify_all();
    };
    // Never past a link or a mount point: the work tree may hold a mount
    // that hangs (a network share, an automount), and the walk goes where no
    // tracked path leads. A folder that cannot be opened so is left to the
    // ordinary examination.
    platform::FolderEntries folder(platform::open_folder_beneath(root_fd_, dir.c_str()));
    if (!folder.opened() || !read_entries(folder, std::min(folder_budget_, byte_budget_ - spent), records)) {
      end_listing(nullptr);
      continue;
    }

    const std::size_t first_child = pending.size();
    for (std::size_t at = 0; at < records.size;) {
      const platform::EntryRecord& entry = platform::next_entry(records.view(), at);
      if (entry.is(platform::EntryType::kFolder) && !skipped(entry.name())) {
        pending.push_back(dir.empty() ? std::string(entry.name()) : dir + '/' + entry.name());
      }
    }
    // Last out first: the smallest name is listed next.
    std::sort(pending.begin() + static_cast<std::ptrdiff_t>(first_child), pending.end(), std::greater<>());

    spent += records.size;
    const std::size_t size = keep_types_and_names(records);
    auto* kept = static_cast<char*>(arena_.allocate(size, 1));
    if (size > 0) std::memcpy(kept, records.data.get(), size);
    const std::pair<std::string_view, std::string_view> listing(std::string_view(arena_.copy(dir), dir.size()),
                                                                std::string_view(kept, size));
    end_listing(&listing);
  }
  ended_.store(true, std::memory_order_release);
}

}  // namespace kelvo
