// The path list's storage: an arena of the system's large blocks, from which
// the paths' text is copied.
#include "repo/path_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/large_block.h"

namespace kelvo {
namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kLargestStep = 64 * 1024 * 1024;

}  // namespace

PathArena::~PathArena() {
  for (const Block& block : blocks_) platform::unmap_large_block(block.base, block.size);
}

void* PathArena::allocate(std::size_t bytes, std::size_t align) {
  auto at = reinterpret_cast<std::uintptr_t>(next_);
  // Rounds up to a multiple of `align`, which must be a power of two: with `next_` at 0x1003 and
  // `align` 16, the result is 0x1010.
  at = (at + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
  // `next_` is null before the first block and after `trim`, so either state takes a new block.
  if (next_ == nullptr || at > reinterpret_cast<std::uintptr_t>(end_) ||
      bytes > static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end_) - at)) {
    // A new block, at least twice the last (up to a limit), and large enough
    // for this request; what is left of the old one stays unused.
    std::size_t size = std::max(next_block_, bytes + align);
    // For example, a 3,000,000-byte request with `next_block_` at 2 MiB becomes a 4 MiB block.
    if (size >= kHugePage) size = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* base = nullptr;
    // Only the first block may use the reserved size, and only when it is larger than needed; if
    // that mapping fails, the plain size is tried.
    if (blocks_.empty() && first_block_ > size) {
      base = platform::map_large_block(first_block_);
      if (base != nullptr) size = first_block_;
    }
    if (base == nullptr) base = platform::map_large_block(size);
    if (base == nullptr) throw std::bad_alloc();
    blocks_.push_back({base, size});
    // The default size doubles with every new block, even one sized by the request: 2, 4, 8 MiB,
    // up to `kLargestStep`.
    next_block_ = std::min(2 * next_block_, kLargestStep);
    next_ = static_cast<char*>(base);
    end_ = next_ + size;
    at = (reinterpret_cast<std::uintptr_t>(next_) + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
  }
  next_ = reinterpret_cast<char*>(at) + bytes;
  return reinterpret_cast<void*>(at);
}

const char* PathArena::copy(std::string_view text) {
  // One extra byte holds the NUL, so an empty text still gets a one-byte string.
  auto* out = static_cast<char*>(allocate(text.size() + 1, 1));
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void PathArena::adopt(PathArena&& other) {
  // Only block records move; the memory stays mapped where it is, so pointers into it stay valid.
  blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
  other.blocks_.clear();
  other.next_ = other.end_ = nullptr;
}

void PathArena::trim(const void* end) {
  if (blocks_.empty()) return;
  // A multiple of every page size in use, so that the cut lies on a page boundary.
  constexpr std::size_t kStep = 64 * 1024;
  Block& last = blocks_.back();
  auto* base = static_cast<char*>(last.base);
  const auto used = static_cast<std::size_t>(static_cast<const char*>(end) - base);
  // For example, 100,000 bytes used round up to 131,072, which is two 64 KiB steps.
  const std::size_t keep = (used + kStep - 1) / kStep * kStep;
  // This is cleared before the early return too, so no later allocation reuses the trimmed block.
  next_ = end_ = nullptr;
  if (keep >= last.size) return;
  platform::unmap_large_block(base + keep, last.size - keep);
  if (keep == 0) {
    // With nothing used, the whole block is gone, so its record is dropped and the destructor does
    // not unmap it again.
    blocks_.pop_back();
  } else {
    last.size = keep;
  }
}

template <typename Range>
void PathList::assign(const Range& paths) {
  const std::size_t count = std::ranges::size(paths);
  if (count == 0) {
    arena_.reset();
    paths_ = {};
    return;
  }
  auto arena = std::make_unique<PathArena>();
  // The index entries and then each path's text come from the same arena, so one owner frees them
  // all.
  auto* entries = static_cast<std::string_view*>(arena->allocate(count * sizeof(std::string_view),
                                                                 alignof(std::string_view)));
  std::size_t i = 0;
  for (const auto& path : paths) {
    const std::string_view text(path);
    new (&entries[i++]) std::string_view(arena->copy(text), text.size());
  }
  // The members change only after every copy succeeded, so a `std::bad_alloc` leaves the list as
  // it was.
  arena_ = std::move(arena);
  paths_ = std::span<const std::string_view>(entries, count);
}

PathList::PathList(std::initializer_list<std::string_view> paths) { assign(paths); }

PathList::PathList(const std::vector<std::string>& paths) { assign(paths); }

PathList::PathList(const PathList& other) { assign(other.paths_); }

PathList& PathList::operator=(const PathList& other) {
  if (this != &other) assign(other.paths_);
  return *this;
}

}  // namespace kelvo
