// A close-on-exec pipe in one call (no window for another thread's child to
// inherit it) and random bytes from the kernel's generator.
#include "platform/system_calls.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo::platform {

int open_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

bool fill_random(void* data, std::size_t size) {
  auto* at = static_cast<unsigned char*>(data);
  while (size != 0) {
    const ssize_t n = ::getrandom(at, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace kelvo::platform
