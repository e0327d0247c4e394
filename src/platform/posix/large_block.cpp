// Large blocks as plain anonymous mappings, without advice.
#include "platform/large_block.h"

#include <sys/mman.h>

namespace kelvo::platform {

void* map_large_block(std::size_t size) {
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void unmap_large_block(void* block, std::size_t size) { ::munmap(block, size); }

}  // namespace kelvo::platform
