// Large blocks of memory for bulk text (paths by the million), taken from the
// system directly rather than the heap, and given back whole.
#pragma once

#include <cstddef>

namespace kelvo::platform {

// A zero-filled, page-aligned block of `size` bytes, or nullptr when the
// system has no memory for it. Blocks from 2 MiB up are filled with as few
// page faults as the system allows.
void* map_large_block(std::size_t size);

// Gives back a block from map_large_block with its size, or the end of one
// from a page boundary on.
void unmap_large_block(void* block, std::size_t size);

}  // namespace kelvo::platform
