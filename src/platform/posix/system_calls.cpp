// A pipe marked close-on-exec after the fact, and random bytes from
// getentropy, 256 bytes a call.
#include "platform/system_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelvo::platform {

int open_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  // A child another thread starts between the two calls inherits the ends
  // (see docs/porting.md).
  if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0) {
    const int saved = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = saved;
    return -1;
  }
  return 0;
}

bool fill_random(void* data, std::size_t size) {
  auto* at = static_cast<unsigned char*>(data);
  while (size != 0) {
    const std::size_t step = std::min<std::size_t>(size, 256);
    if (::getentropy(at, step) != 0) return false;
    at += step;
    size -= step;
  }
  return true;
}

}  // namespace kelvo::platform
