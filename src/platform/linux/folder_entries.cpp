// Folder entries as the kernel writes them: its own records are the
// interface's layout, so a batch is one system call and no copy.
#include "platform/folder_entries.h"

#include <dirent.h>
#include <unistd.h>

#include <cstddef>

namespace kelvo::platform {

static_assert(offsetof(dirent64, d_ino) == offsetof(EntryRecord, serial));
static_assert(offsetof(dirent64, d_off) == offsetof(EntryRecord, cookie));
static_assert(offsetof(dirent64, d_reclen) == offsetof(EntryRecord, length));
static_assert(offsetof(dirent64, d_type) == offsetof(EntryRecord, type));
static_assert(offsetof(dirent64, d_name) == EntryRecord::kNameOffset);
static_assert(alignof(dirent64) <= 8);
static_assert(DT_UNKNOWN == static_cast<int>(EntryType::kUnknown) && DT_DIR == static_cast<int>(EntryType::kFolder) &&
              DT_REG == static_cast<int>(EntryType::kRegular));

FolderEntries::FolderEntries(int dir_fd) : fd_(dir_fd) {}

FolderEntries::~FolderEntries() {
  if (fd_ >= 0) ::close(fd_);
}

ssize_t FolderEntries::read(char* buffer, std::size_t size) {
  if (fd_ < 0) return -1;
  return ::getdents64(fd_, buffer, size);
}

}  // namespace kelvo::platform
