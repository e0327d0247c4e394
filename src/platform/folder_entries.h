// Reading a folder's entries in large batches of fixed-layout records, which
// callers walk in place without a call per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

namespace kelvo::platform {

// What an entry is, as the folder's listing reports it (without a status
// call). A file system that does not say gives kUnknown. The numbers are the
// ones POSIX systems that report types use (DT_DIR, DT_REG).
enum class EntryType : std::uint8_t { kUnknown = 0, kFolder = 4, kRegular = 8 };

// One entry record: a fixed header, then the name with its NUL and fewer
// than eight bytes of padding. Records lie back to back, each `length` bytes
// and starting 8-byte aligned.
struct EntryRecord {
  std::uint64_t serial;  // the entry's file serial number (inode)
  std::int64_t cookie;   // where the listing goes on after this entry (the reader's own)
  std::uint16_t length;
  std::uint8_t type;  // an EntryType value, or another kind's own number

  static constexpr std::size_t kNameOffset = 19;
  const char* name() const { return reinterpret_cast<const char*>(this) + kNameOffset; }
  // The name's length, found from the record's end: its NUL lies in the last eight bytes.
  std::size_t name_size() const {
    const char* record = reinterpret_cast<const char*>(this);
    std::size_t at = length > kNameOffset + 8 ? length - 8u : kNameOffset;
    while (record[at] != '\0') ++at;
    return at - kNameOffset;
  }
  // Any other type (a link, a device, a pipe, a socket) is none of these.
  bool is(EntryType kind) const { return type == static_cast<std::uint8_t>(kind); }
};

// The largest record: its header and a 255-byte name with its NUL, rounded
// up to eight bytes.
inline constexpr std::size_t kMaxEntryRecord = (EntryRecord::kNameOffset + 256 + 7) / 8 * 8;

// The record at `at` in `records` (a batch as read), and `at` moved past it.
inline const EntryRecord& next_entry(std::string_view records, std::size_t& at) {
  const auto* entry = reinterpret_cast<const EntryRecord*>(records.data() + at);
  at += entry->length;
  return *entry;
}

// The entries of one open folder, read batch by batch. Owns the folder's
// handle from construction. "." and ".." may be among the entries.
class FolderEntries {
 public:
  explicit FolderEntries(int dir_fd);  // -1 gives a reader whose every read fails
  ~FolderEntries();
  FolderEntries(const FolderEntries&) = delete;
  FolderEntries& operator=(const FolderEntries&) = delete;

  bool opened() const { return fd_ >= 0; }

  // Fills `buffer` (8-byte aligned, at least kMaxEntryRecord bytes) with
  // whole records; the byte count, 0 at the end, -1 on failure. A read fills
  // the buffer while entries remain: one that leaves room for a largest
  // record was the last with entries.
  ssize_t read(char* buffer, std::size_t size);

 private:
  int fd_;
  // A form's own state, where it needs any.
  [[maybe_unused]] void* stream_ = nullptr;       // a listing stream on the folder
  [[maybe_unused]] const void* held_ = nullptr;  // an entry read that did not fit the last batch
};

}  // namespace kelvo::platform
