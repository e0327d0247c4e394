// Heap blocks straight from the C library, which reports every block's
// usable size itself.
#include "platform/heap_block.h"

#include <malloc.h>
#include <string.h>

#include <cstdlib>

namespace kelvo::platform {

void* heap_allocate(std::size_t size) { return std::malloc(size); }
void* heap_allocate_zeroed(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void heap_release(void* block) { std::free(block); }
std::size_t heap_block_size(const void* block) { return ::malloc_usable_size(const_cast<void*>(block)); }

void wipe_memory(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) ::explicit_bzero(data, size);
}

}  // namespace kelvo::platform
