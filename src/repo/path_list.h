// A list of repository paths held as text in a few large blocks, with one
// index entry per path: a repository of a million files costs a handful of
// allocations instead of one per path, and its memory comes in blocks the
// system fills with few page faults where it can.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// Bump allocation from large blocks (platform/large_block.h) that only grow;
// everything is released at once when the arena goes. Blocks are multiples of
// 2 MiB from that size up, the size of a huge page.
class PathArena {
 public:
  PathArena() = default;
  // An arena whose first block is `first_block` bytes when the system gives
  // that much address space (else as usual), for contents that should stay
  // in one block: what is never written costs no memory.
  explicit PathArena(std::size_t first_block) : first_block_(first_block) {}
  ~PathArena();
  PathArena(const PathArena&) = delete;
  PathArena& operator=(const PathArena&) = delete;

  // `bytes` (may be zero) aligned to `align` (a power of two up to 4096).
  // Never fails short of the process running out of memory (throws std::bad_alloc).
  void* allocate(std::size_t bytes, std::size_t align);

  // A NUL-terminated copy of `text`.
  const char* copy(std::string_view text);

  // Takes over the blocks of `other`, which are then released with this
  // arena's; `other` is left empty. Allocation goes on in this arena's block.
  void adopt(PathArena&& other);

  // Gives the memory of the last block past `end` (which lies in it) back to
  // the system, from the next 64 KiB boundary on; nothing more is allocated
  // from that block.
  void trim(const void* end);

 private:
  struct Block {
    void* base;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  // Huge-page sized from the start: a small list may hold up to 2 MiB it
  // does not need, and a large one is filled with one fault per 2 MiB.
  std::size_t next_block_ = 2 * 1024 * 1024;
  std::size_t first_block_ = 0;
};

class PathList {
 public:
  using value_type = std::string_view;
  using const_iterator = const std::string_view*;
  using iterator = const_iterator;

  PathList() = default;
  PathList(std::initializer_list<std::string_view> paths);
  explicit PathList(const std::vector<std::string>& paths);
  // Takes over `arena`, which holds the text every entry of `paths` points into.
  PathList(std::unique_ptr<PathArena> arena, std::span<const std::string_view> paths)
      : arena_(std::move(arena)), paths_(paths) {}
  PathList(const PathList& other);
  PathList& operator=(const PathList& other);
  PathList(PathList&&) noexcept = default;
  PathList& operator=(PathList&&) noexcept = default;

  std::size_t size() const { return paths_.size(); }
  bool empty() const { return paths_.empty(); }
  std::string_view operator[](std::size_t i) const { return paths_[i]; }
  const_iterator begin() const { return paths_.data(); }
  const_iterator end() const { return paths_.data() + paths_.size(); }

  operator std::vector<std::string>() const { return {begin(), end()}; }

  friend bool operator==(const PathList& a, const PathList& b) {
    return std::ranges::equal(a.paths_, b.paths_);
  }
  friend bool operator==(const PathList& a, const std::vector<std::string>& b) {
    return std::ranges::equal(a.paths_, b);
  }

 private:
  template <typename Range>
  void assign(const Range& paths);

  std::unique_ptr<PathArena> arena_;
  std::span<const std::string_view> paths_;
};

}  // namespace kelvo
