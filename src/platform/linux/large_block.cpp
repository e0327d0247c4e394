// Large blocks as anonymous mappings, advised for transparent huge pages from
// 2 MiB up, so that filling one takes a fault per 2 MiB instead of per 4 KiB.
#include "platform/large_block.h"

#include <sys/mman.h>

namespace kelvo::platform {

void* map_large_block(std::size_t size) {
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // Only advice: where huge pages are off or short, ordinary pages serve.
  constexpr std::size_t kHugePage = 2 * 1024 * 1024;
  if (size >= kHugePage) ::madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void unmap_large_block(void* block, std::size_t size) { ::munmap(block, size); }

}  // namespace kelvo::platform
