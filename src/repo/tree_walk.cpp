#include "repo/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/unique_fd.h"

namespace kelvo {
namespace {

// True for the entries the walk never goes into: the folder itself, its
// parent, and git's own folder (and a nested repository's), which git never
// lists paths from.
bool skipped(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, ".git") == 0;
}

// Opens folder `dir` below `root_fd` without passing a link or a mount point
// on the way: the work tree may hold a mount that hangs (a network share, an
// automount), and the walk goes where no tracked path leads. Fails, and the
// folder is left to the ordinary examination, where the system cannot
// resolve this way.
UniqueFd open_folder(int root_fd, const std::string& dir) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  const long fd = ::syscall(SYS_openat2, root_fd, dir.empty() ? "." : dir.c_str(), &how, sizeof how);
  return UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

// Appends the entries of `dir_fd` to `records`; false when the folder cannot
// be read or its entries pass `limit` bytes.
bool read_entries(int dir_fd, std::size_t limit, std::string& records) {
  alignas(dirent64) char buffer[32768];
  while (true) {
    const ssize_t n = ::getdents64(dir_fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 || records.size() + static_cast<std::size_t>(n) > limit) return false;
    records.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

TreeWalk::TreeWalk(int root_fd, std::size_t byte_budget, std::size_t folder_budget)
    : root_fd_(root_fd), byte_budget_(byte_budget), folder_budget_(folder_budget), thread_([this] { run(); }) {}

TreeWalk::~TreeWalk() {
  stop();
  wait();
}

void TreeWalk::wait() {
  if (thread_.joinable()) thread_.join();
}

void TreeWalk::stop() { stopping_.store(true, std::memory_order_relaxed); }

const std::string* TreeWalk::listed(std::string_view dir) const {
  std::lock_guard lock(mutex_);
  const auto it = listed_.find(dir);
  return it == listed_.end() ? nullptr : &it->second;
}

// Depth first, each folder's subfolders in byte order, which is the order
// git lists paths in, so the folders the listing reaches first are ready
// first. A link to a folder is left to the ordinary examination.
void TreeWalk::run() {
  std::vector<std::string> pending{std::string()};
  std::size_t spent = 0;
  while (!pending.empty() && spent < byte_budget_ && !stopping_.load(std::memory_order_relaxed)) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    const UniqueFd dir_fd = open_folder(root_fd_, dir);
    std::string records;
    if (!dir_fd || !read_entries(dir_fd.get(), std::min(folder_budget_, byte_budget_ - spent), records)) continue;

    const std::size_t first_child = pending.size();
    for (std::size_t at = 0; at < records.size();) {
      const auto* entry = reinterpret_cast<const dirent64*>(records.data() + at);
      at += entry->d_reclen;
      if (entry->d_type == DT_DIR && !skipped(entry->d_name)) {
        pending.push_back(dir.empty() ? std::string(entry->d_name) : dir + '/' + entry->d_name);
      }
    }
    // Last out first: the smallest name is listed next.
    std::sort(pending.begin() + static_cast<std::ptrdiff_t>(first_child), pending.end(), std::greater<>());

    spent += records.size();
    std::lock_guard lock(mutex_);
    listed_.emplace(dir, std::move(records));
  }
}

}  // namespace kelvo
