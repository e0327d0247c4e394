// Heap blocks whose whole usable size is known, so that a block that may
// have held a secret can be wiped entirely before it goes back to the heap.
// Blocks from these calls are released only by heap_release.
#pragma once

#include <cstddef>

namespace kelvo::platform {

void* heap_allocate(std::size_t size);                            // nullptr when out of memory
void* heap_allocate_zeroed(std::size_t count, std::size_t size);  // nullptr when out of memory or too large
void heap_release(void* block);                                   // nullptr is ignored

// How many bytes of `block` may be written, at least what was asked for:
// whatever the owner wrote lies within it.
std::size_t heap_block_size(const void* block);

// Makes blocks of several megabytes (a large repository's file list as
// text) go back to the system as soon as they are freed. Without it the C
// library raises its threshold for that after the first such block and keeps
// up to twice its size in each thread's heap, so that a long-running process
// grows by tens of megabytes once it has handled one large list. Call at start,
// before any thread is made.
void return_large_blocks_promptly() noexcept;

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not
// drop as a dead store. Null or zero-size is ignored.
void wipe_memory(void* data, std::size_t size) noexcept;

}  // namespace kelvo::platform
