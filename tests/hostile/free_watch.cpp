// The free watch's replaced free() and realloc(): freed blocks searched for
// the secret with system calls only, armed by a test or, preloaded, from
// KELVO_FREE_WATCH.
#include "free_watch.h"

#include <fcntl.h>
#include <malloc.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

extern "C" void __libc_free(void* block);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace kelvo::testing {
namespace {

std::atomic<bool> armed{false};
char needle[256];
std::size_t needle_size = 0;
std::atomic<std::size_t> found{0};
char report_path[4096];  // preload form only: where each finding is appended

bool holds_needle(void* block) {
  if (!armed.load(std::memory_order_acquire) || block == nullptr) return false;
  return memmem(block, malloc_usable_size(block), needle, needle_size) != nullptr;
}

// Only system calls here: this runs inside free().
void record_finding() {
  found.fetch_add(1, std::memory_order_relaxed);
  if (report_path[0] == '\0') return;
  const int fd = ::open(report_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, "unwiped block\n", 14);
  ::close(fd);
}

void arm(std::string_view text) {
  needle_size = text.size() < sizeof needle ? text.size() : sizeof needle;
  memcpy(needle, text.data(), needle_size);
  found.store(0);
  armed.store(needle_size != 0, std::memory_order_release);
}

#ifdef KELVO_FREE_WATCH_PRELOAD
// Reads the needle from the file named by KELVO_FREE_WATCH, without allocating.
__attribute__((constructor)) void arm_from_environment() {
  const char* file = std::getenv("KELVO_FREE_WATCH");
  if (file == nullptr || strlen(file) + 7 > sizeof report_path) return;
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char text[sizeof needle];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return;
  memcpy(report_path, file, strlen(file));
  memcpy(report_path + strlen(file), ".found", 7);
  arm(std::string_view(text, static_cast<std::size_t>(n)));
}
#endif

}  // namespace

FreeWatch::FreeWatch(std::string_view text) { arm(text); }
FreeWatch::~FreeWatch() { armed.store(false); }
std::size_t FreeWatch::unwiped() const { return found.load(); }

}  // namespace kelvo::testing

extern "C" void free(void* block) {
  if (kelvo::testing::holds_needle(block)) kelvo::testing::record_finding();
  __libc_free(block);
}

extern "C" void* realloc(void* block, std::size_t size) {
  const bool held = kelvo::testing::holds_needle(block);
  void* moved = __libc_realloc(block, size);
  if (held && (size == 0 || (moved != nullptr && moved != block))) kelvo::testing::record_finding();
  return moved;
}
