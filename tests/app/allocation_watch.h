// Test support for the binaries that link allocation_watch.cpp: it replaces
// the global operator new and delete so a test can see what freed memory held
// and which live blocks still hold a given secret. Only blocks allocated while
// the watch is armed are tracked. Safe on any thread; one armed watch at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvo::testing {

class AllocationWatch {
 public:
  // Starts tracking; blocks freed from now on are checked for `needle`.
  explicit AllocationWatch(std::string_view needle);
  ~AllocationWatch();  // stops tracking
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // Tracked blocks freed while still holding the needle.
  std::size_t unwiped_frees() const;
  // Tracked blocks, alive now, that hold the needle.
  std::size_t live_copies() const;
  // Tracked blocks freed so far whose every byte was zero when freed, and
  // whose size was at least `min_size`.
  std::size_t zeroed_frees(std::size_t min_size) const;
  // Arranges that the next free of `block` records whether its whole
  // allocation was zero; `watched_block_zeroed` answers after it was freed.
  void watch_block(const void* block);
  bool watched_block_freed() const;
  bool watched_block_zeroed() const;
  std::size_t watched_block_size() const;
};

}  // namespace kelvo::testing
