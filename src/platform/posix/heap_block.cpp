// Heap blocks with their size kept in a header of their own, for C libraries
// that cannot report a block's usable size.
#include "platform/heap_block.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace kelvo::platform {
namespace {

// Large enough for the size and keeping the caller's part as aligned as malloc's.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                  : sizeof(std::size_t);

void* with_header(void* raw, std::size_t size) {
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  return static_cast<char*>(raw) + kHeader;
}

}  // namespace

void* heap_allocate(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() - kHeader) return nullptr;
  return with_header(std::malloc(kHeader + size), size);
}

void* heap_allocate_zeroed(std::size_t count, std::size_t size) {
  if (size != 0 && count > (std::numeric_limits<std::size_t>::max() - kHeader) / size) return nullptr;
  return with_header(std::calloc(1, kHeader + count * size), count * size);
}

void heap_release(void* block) {
  if (block != nullptr) std::free(static_cast<char*>(block) - kHeader);
}

std::size_t heap_block_size(const void* block) {
  std::size_t size;
  std::memcpy(&size, static_cast<const char*>(block) - kHeader, sizeof size);
  return size;
}

// Left to the C library, which gives no portable say in it.
void return_large_blocks_promptly() noexcept {}

void wipe_memory(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  std::memset(data, 0, size);
  // The compiler must assume the zeros are read here, so the store stays.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace kelvo::platform
