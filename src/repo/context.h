// Context file selection: reading the one to three files the user chose, and
// the single way the core opens a file inside a repository. Blocking;
// stateless, so calls may run concurrently on any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/unique_fd.h"

namespace kelvo {

inline constexpr std::size_t kMaxFileBytes = 20000;
inline constexpr std::size_t kMaxSelectionBytes = 40000;

struct ContextFile {
  std::string path;     // exactly as requested
  std::string content;  // valid UTF-8, at most 20000 bytes, unchanged
  bool operator==(const ContextFile&) const = default;
};

// {"path":…,"content":…} in that order.
OrderedJson to_json(const ContextFile& file);

// Re-inspects `folder` and reads `paths` in order, enforcing the count, offered-list,
// type, size and encoding rules. Fails with the message of the first refusal.
std::expected<std::vector<ContextFile>, std::string> selected_context(const std::filesystem::path& folder,
                                                                      const std::vector<std::string>& paths);

// Reads from `fd` until end of file, but at most `limit` bytes.
// Fails with "ファイルを読めません: {}" and the system's error text.
std::expected<std::string, std::string> read_capped(int fd, std::size_t limit);

// Opens `relative` below `root` one component at a time without following any
// symbolic link. Read-only, or with `write` write-only without creating or truncating.
std::expected<UniqueFd, std::string> open_under_root(const std::filesystem::path& root, std::string_view relative,
                                                     bool write);

}  // namespace kelvo
