#include "repo/inspect.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "repo/git_runner.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace kelvo {
namespace {

// The absolute path with every link resolved, or the system's error text.
std::expected<std::filesystem::path, std::string> resolve(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::unexpected(std::string(std::strerror(errno)));
  return std::filesystem::path(resolved.get());
}

constexpr std::array<std::string_view, 9> kSensitiveNames = {
    ".env", ".ssh", ".aws", ".npmrc", ".netrc", ".envrc", ".pgpass", ".pypirc", ".git-credentials"};
constexpr std::array<std::string_view, 2> kSensitivePrefixes = {".env.", "id_"};
constexpr std::array<std::string_view, 7> kSensitiveSuffixes = {".pem", ".key", ".p12", ".pfx",
                                                                ".jks", ".keystore", ".ppk"};
constexpr std::array<std::string_view, 3> kSensitiveWords = {"secret", "token", "credential"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` lower-cased for ASCII letters equals `lower`: compares without a
// lower-cased copy, since every tracked path passes through here.
bool equals_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool sensitive_component(std::string_view name) {
  for (auto v : kSensitiveNames) {
    if (equals_folded(name, v)) return true;
  }
  for (auto v : kSensitivePrefixes) {
    if (name.size() >= v.size() && equals_folded(name.substr(0, v.size()), v)) return true;
  }
  for (auto v : kSensitiveSuffixes) {
    if (name.size() >= v.size() && equals_folded(name.substr(name.size() - v.size()), v)) return true;
  }
  for (auto v : kSensitiveWords) {
    for (std::size_t at = 0; at + v.size() <= name.size(); ++at) {
      if (equals_folded(name.substr(at, v.size()), v)) return true;
    }
  }
  return false;
}

// True when `path` (NUL-terminated in place) names a regular file below the
// directory `root_fd`. A final symbolic link is examined, not followed; any
// error counts as "not offered".
bool is_regular_file_at(int root_fd, const char* path) {
  struct stat st;
  return root_fd >= 0 && ::fstatat(root_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Keeps the tracked paths that may be offered, in git's order. `listing` is
// "ls-files -z" output; it is made NUL-terminated so every piece can be
// examined in place, without a copy per path.
std::vector<std::string> offered_files(const std::filesystem::path& root, std::string& listing) {
  if (!listing.empty() && listing.back() != '\0') listing.push_back('\0');
  // One handle on the root for every examination: cheaper than re-walking the
  // root's own components for each path, and fixed to the root inspected.
  const UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> files;
  std::size_t start = 0;
  while (start < listing.size()) {
    const std::size_t end = listing.find('\0', start);
    const std::string_view piece(listing.data() + start, end - start);
    start = end + 1;
    if (piece.empty() || !is_valid_utf8(piece) || sensitive_path(piece)) continue;
    if (is_regular_file_at(root_fd.get(), piece.data())) files.emplace_back(piece);
  }
  return files;
}

}  // namespace

bool sensitive_path(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (sensitive_component(path.substr(start, slash - start))) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

OrderedJson to_json(const RepositorySummary& summary) {
  OrderedJson j;
  j["root"] = summary.root;
  j["branch"] = summary.branch;
  j["files"] = summary.files;
  return j;
}

std::expected<RepositorySummary, std::string> inspect_repository(const std::filesystem::path& folder) {
  auto start_dir = resolve(folder);
  if (!start_dir) return std::unexpected("フォルダーを開けません: " + start_dir.error());

  auto toplevel = run_git(*start_dir, {"rev-parse", "--show-toplevel"});
  if (!toplevel) return std::unexpected(std::move(toplevel.error()));
  if (!is_valid_utf8(*toplevel)) return std::unexpected(std::string("Gitパスを読めません"));
  auto root = resolve(std::filesystem::path(std::string(trim(*toplevel))));
  if (!root) return std::unexpected("Gitのルートを確認できません: " + root.error());

  auto branch = run_git(*root, {"branch", "--show-current"});
  if (!branch) return std::unexpected(std::move(branch.error()));
  if (!is_valid_utf8(*branch)) return std::unexpected(std::string("ブランチ名を読めません"));

  auto listing = run_git(*root, {"ls-files", "-z"});
  if (!listing) return std::unexpected(std::move(listing.error()));

  RepositorySummary summary;
  summary.root = lossy_utf8(root->native());
  summary.branch = std::string(trim(*branch));
  summary.files = offered_files(*root, *listing);
  summary.root_path = std::move(*root);
  return summary;
}

}  // namespace kelvo
