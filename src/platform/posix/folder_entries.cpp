// Folder entries from readdir, copied into the interface's records: one
// library call per entry instead of one system call per batch.
#include "platform/folder_entries.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo::platform {
namespace {

// The system's own type number, which is the interface's where the system
// reports one at all.
std::uint8_t type_of([[maybe_unused]] const dirent* entry) {
#ifdef DT_UNKNOWN
  static_assert(DT_UNKNOWN == static_cast<int>(EntryType::kUnknown) &&
                DT_DIR == static_cast<int>(EntryType::kFolder) && DT_REG == static_cast<int>(EntryType::kRegular));
  return entry->d_type;
#else
  return static_cast<std::uint8_t>(EntryType::kUnknown);  // the system does not say: status calls follow
#endif
}

}  // namespace

FolderEntries::FolderEntries(int dir_fd) : fd_(dir_fd) {
  if (fd_ < 0) return;
  stream_ = ::fdopendir(fd_);  // takes the handle over on success
  if (stream_ == nullptr) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderEntries::~FolderEntries() {
  if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
}

ssize_t FolderEntries::read(char* buffer, std::size_t size) {
  if (stream_ == nullptr) return -1;
  std::size_t filled = 0;
  while (true) {
    // An entry held over from the last batch stays valid: readdir was not called since.
    const auto* entry = static_cast<const dirent*>(held_);
    held_ = nullptr;
    if (entry == nullptr) {
      errno = 0;
      entry = ::readdir(static_cast<DIR*>(stream_));
      if (entry == nullptr) return errno != 0 ? -1 : static_cast<ssize_t>(filled);
    }
    const std::size_t name_size = std::strlen(entry->d_name) + 1;
    const std::size_t length = (EntryRecord::kNameOffset + name_size + 7) / 8 * 8;
    if (length > size - filled) {
      held_ = entry;
      return static_cast<ssize_t>(filled);
    }
    char* out = buffer + filled;
    std::memset(out, 0, length);
    auto* record = reinterpret_cast<EntryRecord*>(out);
    record->serial = static_cast<std::uint64_t>(entry->d_ino);
    record->length = static_cast<std::uint16_t>(length);
    record->type = type_of(entry);
    std::memcpy(out + EntryRecord::kNameOffset, entry->d_name, name_size);
    filled += length;
  }
}

}  // namespace kelvo::platform
