// Reading context files: each path is opened component by component below the
// repository's root without following links or stalling on special files, and
// read within the size limits as UTF-8.
#include "repo/context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "repo/inspect.h"
#include "repo/sensitive_path.h"
#include "util/utf8.h"

namespace kelvo {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

// The names to descend through, or nothing when `relative` is not a plain
// relative path: absolute, empty, with a ".." anywhere, or starting with ".".
// Repeated and trailing "/" add nothing; an inner "." is dropped.
std::optional<std::vector<std::string_view>> plain_components(std::string_view relative) {
  if (relative.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> names;
  std::size_t start = 0;
  bool first = true;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string_view name = relative.substr(start, slash - start);
    start = slash + 1;
    if (name.empty()) continue;
    if (name == "..") return std::nullopt;
    if (name == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    names.push_back(name);
  }
  if (names.empty()) return std::nullopt;
  return names;
}

}  // namespace

std::expected<std::string, std::string> read_capped(int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t n = ::read(fd, bytes.data() + filled, limit - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("ファイルを読めません: " + system_error_text(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

OrderedJson to_json(const ContextFile& file) {
  OrderedJson j;
  j["path"] = file.path;
  j["content"] = file.content;
  return j;
}

std::expected<UniqueFd, std::string> open_under_root(const std::filesystem::path& root, std::string_view relative,
                                                     bool write) {
  const auto names = plain_components(relative);
  if (!names) return std::unexpected(std::string("不正なファイルパスです"));

  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected("リポジトリを開けません: " + system_error_text(errno));

  // One name at a time, never following a link: a directory swapped for a
  // symbolic link after inspection cannot redirect the open outside the root.
  // Non-blocking, so a named pipe or device cannot stall the open itself.
  constexpr int kCommon = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const std::string name((*names)[i]);
    if (name.find('\0') != std::string::npos) return std::unexpected(std::string("不正なファイル名です"));
    const bool last = i + 1 == names->size();
    const int flags = !last ? O_RDONLY | O_DIRECTORY | kCommon : (write ? O_WRONLY : O_RDONLY) | kCommon;
    UniqueFd next(::openat(dir.get(), name.c_str(), flags));
    if (!next) return std::unexpected("ファイルを開けません: " + system_error_text(errno));
    dir = std::move(next);
  }
  return dir;
}

std::expected<std::vector<ContextFile>, std::string> selected_context(const std::filesystem::path& folder,
                                                                      const std::vector<std::string>& paths) {
  if (paths.empty() || paths.size() > 3) return std::unexpected(std::string("対象ファイルを1〜3件選んでください"));

  auto summary = inspect_repository(folder);
  if (!summary) return std::unexpected(std::move(summary.error()));

  std::vector<ContextFile> selected;
  std::size_t total = 0;
  for (const std::string& path : paths) {
    // A sensitive name is refused on its own, before the offered list is searched.
    if (sensitive_path(path) || std::ranges::find(summary->files, path) == summary->files.end()) {
      return std::unexpected("許可されていないファイルです: " + path);
    }
    auto fd = open_under_root(summary->root_path, path, false);
    if (!fd) return std::unexpected(std::move(fd.error()));

    // Type and size come from the open handle, not the path, so a file
    // replaced after the open cannot slip past them.
    struct stat st;
    if (::fstat(fd->get(), &st) != 0) return std::unexpected("ファイルを調べられません: " + system_error_text(errno));
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxFileBytes)) {
      return std::unexpected("通常の20KB以下のファイルを選んでください: " + path);
    }
    // One byte more than allowed tells a file that grew since fstat apart from one that fits.
    auto content = read_capped(fd->get(), kMaxFileBytes + 1);
    fd->reset();
    if (!content) return std::unexpected(std::move(content.error()));
    if (content->size() > kMaxFileBytes) return std::unexpected("20KB以下のファイルを選んでください: " + path);

    total += content->size();
    if (total > kMaxSelectionBytes) return std::unexpected(std::string("選択ファイルの合計は40KB以下にしてください"));
    if (auto bad = utf8_error(*content)) return std::unexpected("UTF-8のテキストを読めません: " + *bad);

    selected.push_back(ContextFile{path, std::move(*content)});
  }
  return selected;
}

}  // namespace kelvo
