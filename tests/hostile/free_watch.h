// Test support: replaces free() and realloc() of the whole process to find
// freed heap blocks that still hold a secret. Every block freed while a watch
// is armed is searched (over its usable size) before it goes back to the
// allocator; so is a block that realloc() moves. Safe on any thread; one
// armed watch at a time. Not for sanitizer builds, which own the allocator.
//
// Built a second time as a preload library for a whole program: with
// KELVO_FREE_WATCH naming a file that holds the secret, it arms at load and
// appends one line per unwiped block to that file's name followed by ".found".
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvo::testing {

class FreeWatch {
 public:
  explicit FreeWatch(std::string_view needle);  // arms
  ~FreeWatch();                                 // disarms
  FreeWatch(const FreeWatch&) = delete;
  FreeWatch& operator=(const FreeWatch&) = delete;

  // Blocks freed (or moved away from) while still holding the needle.
  std::size_t unwiped() const;
};

}  // namespace kelvo::testing
