// Folders beneath a root in one system call: the kernel resolves the whole
// path and refuses links, escapes and mount crossings on the way.
#include "platform/folders.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvo::platform {

int open_root_folder(const char* path) { return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

int open_folder_beneath(int root_fd, const char* relative) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  const long fd = ::syscall(SYS_openat2, root_fd, *relative == '\0' ? "." : relative, &how, sizeof how);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

}  // namespace kelvo::platform
