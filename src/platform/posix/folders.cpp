// Folders beneath a root one name at a time: each step opens a single name
// that must be a folder and not a link, and must lie on the root's mount.
#include "platform/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

namespace kelvo::platform {
namespace {

#ifdef O_SEARCH
constexpr int kRootFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kRootFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

int refuse(int fd, int error) {
  if (fd >= 0) ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

int open_root_folder(const char* path) { return ::open(path, kRootFlags); }

int open_folder_beneath(int root_fd, const char* relative) {
  const std::string_view path(relative);
  if (path.starts_with('/')) return refuse(-1, EXDEV);
  struct stat root;
  if (::fstat(root_fd, &root) != 0) return -1;

  int at = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return -1;
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string name(path.substr(start, slash - start));
    start = slash + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return refuse(at, EXDEV);
    // O_NOFOLLOW refuses a link as the opened name itself; the names before
    // it were opened the same way, so no link is passed anywhere.
    const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(at);
    if (next < 0) return refuse(-1, saved);
    struct stat st;
    if (::fstat(next, &st) != 0) return refuse(next, errno);
    if (st.st_dev != root.st_dev) return refuse(next, EXDEV);
    at = next;
  }
  return at;
}

}  // namespace kelvo::platform
