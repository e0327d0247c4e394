// The wiping allocators handed to libcurl and OpenSSL: every freed or moved
// block is zeroed over its usable size, as it may have held the access code.
#include "gateway/wiping_allocators.h"

#include <algorithm>
#include <cstring>

#include "platform/heap_block.h"

namespace kelvo::http {
namespace {

// The usable size, not the requested one: the library may have written up to
// it, and this is what the next owner of the block would see.
void wiping_free(void* block) {
  if (block == nullptr) return;
  platform::wipe_memory(block, platform::heap_block_size(block));
  platform::heap_release(block);
}

// Always moves the contents, so neither an abandoned old block nor the tail
// cut off by shrinking in place is freed unwiped.
void* wiping_realloc(void* block, std::size_t size) {
  if (block == nullptr) return platform::heap_allocate(size);
  if (size == 0) {
    wiping_free(block);
    return nullptr;
  }
  void* moved = platform::heap_allocate(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(size, platform::heap_block_size(block)));
  wiping_free(block);
  return moved;
}

void* curl_malloc(std::size_t size) { return platform::heap_allocate(size); }
void curl_free(void* block) { wiping_free(block); }
void* curl_realloc(void* block, std::size_t size) { return wiping_realloc(block, size); }
void* curl_calloc(std::size_t count, std::size_t size) { return platform::heap_allocate_zeroed(count, size); }
char* curl_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(platform::heap_allocate(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void* ssl_malloc(std::size_t size, const char*, int) { return platform::heap_allocate(size); }
void* ssl_realloc(void* block, std::size_t size, const char*, int) { return wiping_realloc(block, size); }
void ssl_free(void* block, const char*, int) { wiping_free(block); }

}  // namespace

std::expected<void, std::string> install_openssl_wiping_allocators(const CurlLibrary& lib) {
  if (lib.crypto_set_mem_functions(&ssl_malloc, &ssl_realloc, &ssl_free) != 1) {
    return std::unexpected("OpenSSL allocated memory before its wiping allocators were installed");
  }
  return {};
}

std::expected<void, std::string> init_curl_with_wiping_allocators(const CurlLibrary& lib) {
  const CURLcode init =
      lib.global_init_mem(CURL_GLOBAL_DEFAULT, &curl_malloc, &curl_free, &curl_realloc, &curl_strdup, &curl_calloc);
  if (init != CURLE_OK) return std::unexpected(std::string(lib.easy_strerror(init)));
  return {};
}

}  // namespace kelvo::http
