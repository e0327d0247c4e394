// Heap blocks straight from the C library, which reports every block's
// usable size itself.
#include "platform/heap_block.h"

#include <malloc.h>
#include <string.h>

#include <cstdint>
#include <cstdlib>

namespace kelvo::platform {

void* heap_allocate(std::size_t size) { return std::malloc(size); }
// A product that does not fit is refused here, as calloc would, so that no
// allocator in between (a sanitizer's) has to decide what it does with it.
void* heap_allocate_zeroed(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return std::calloc(count, size);
}
void heap_release(void* block) { std::free(block); }
std::size_t heap_block_size(const void* block) { return ::malloc_usable_size(const_cast<void*>(block)); }

// A fixed threshold also keeps the library from moving it.
void return_large_blocks_promptly() noexcept { ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024); }

void wipe_memory(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) ::explicit_bzero(data, size);
}

}  // namespace kelvo::platform
