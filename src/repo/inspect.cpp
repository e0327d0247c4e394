#include "repo/inspect.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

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

// Every tracked path passes through here: the lower-cased copy of a name
// lives in a stack buffer, and only longer names than that take the heap.
bool sensitive_component(std::string_view component) {
  char small[128];
  std::string large;
  char* lower = small;
  if (component.size() > sizeof small) {
    large.resize(component.size());
    lower = large.data();
  }
  for (std::size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view name(lower, component.size());

  for (auto v : kSensitiveNames) {
    if (name == v) return true;
  }
  for (auto v : kSensitivePrefixes) {
    if (name.starts_with(v)) return true;
  }
  for (auto v : kSensitiveSuffixes) {
    if (name.ends_with(v)) return true;
  }
  for (auto v : kSensitiveWords) {
    if (name.find(v) != std::string_view::npos) return true;
  }
  return false;
}

// What the working tree holds at a tracked path, as far as known yet.
enum class EntryKind : std::uint8_t { kUnknown, kRegular, kOther };

struct Candidate {
  std::string_view path;  // NUL-terminated in place
  std::size_t name_at;    // where the last component starts
  EntryKind kind = EntryKind::kUnknown;
  std::string_view name() const { return path.substr(name_at); }
};

// Folders with fewer tracked candidates than this get one status call per file.
constexpr std::size_t kMinListedNames = 8;

// Reads the entries of folder `dir` (relative to `root_fd`, "" for the root)
// and sets the kind of every candidate named in `group` from the entries'
// d_type: one listing instead of a status call per file, which is what makes
// large repositories cheap. Leaves the group kUnknown (status calls follow)
// when the folder cannot be read, an entry's type is not reported, or the
// folder holds far more entries than tracked names, so that the listing never
// costs much more than the calls it replaces.
void classify_by_listing(int root_fd, std::string_view dir, std::vector<std::uint32_t>& group,
                         std::vector<Candidate>& candidates) {
  const std::string dir_path = dir.empty() ? std::string(".") : std::string(dir);
  const UniqueFd dir_fd(::openat(root_fd, dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return;

  const auto name_of = [&](std::uint32_t i) { return candidates[i].name(); };
  // Within one folder git's order is already the names' byte order.
  if (!std::ranges::is_sorted(group, {}, name_of)) std::ranges::sort(group, {}, name_of);
  for (std::uint32_t i : group) candidates[i].kind = EntryKind::kOther;  // absent unless listed
  const auto give_up = [&] {
    for (std::uint32_t i : group) candidates[i].kind = EntryKind::kUnknown;
  };

  const std::size_t max_entries = 4 * group.size() + 64;
  std::size_t entries = 0;
  alignas(dirent64) char buffer[32768];
  while (true) {
    const ssize_t n = ::getdents64(dir_fd.get(), buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0) return give_up();
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (++entries > max_entries) return give_up();
      const auto [first, last] = std::ranges::equal_range(group, std::string_view(entry->d_name), {}, name_of);
      for (auto it = first; it != last; ++it) {
        candidates[*it].kind = entry->d_type == DT_REG       ? EntryKind::kRegular
                               : entry->d_type == DT_UNKNOWN ? EntryKind::kUnknown
                                                             : EntryKind::kOther;
      }
    }
  }
}

// True when `path` (NUL-terminated) names a regular file below `root_fd`. A
// final symbolic link is examined, not followed; any error counts as "not offered".
bool is_regular_file_at(int root_fd, const char* path) {
  struct stat st;
  return ::fstatat(root_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Keeps the tracked paths that may be offered, in git's order. `listing` is
// "ls-files -z" output; it is made NUL-terminated so every piece can be
// examined in place, without a copy per path.
std::vector<std::string> offered_files(const std::filesystem::path& root, std::string& listing) {
  if (!listing.empty() && listing.back() != '\0') listing.push_back('\0');

  std::vector<Candidate> candidates;
  candidates.reserve(static_cast<std::size_t>(std::ranges::count(listing, '\0')));
  // Candidates by folder. git lists a folder's files mostly together, so the
  // folder of the previous path is remembered to spare most map look-ups.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_dir;
  std::string_view last_dir;
  std::vector<std::uint32_t>* last_group = nullptr;
  // The folder part's sensitivity is remembered with it: consecutive paths
  // mostly share their folder, so usually only the file name is tested.
  std::string_view sensitive_dir;
  bool sensitive_dir_known = false;
  bool dir_is_sensitive = false;
  for (std::size_t start = 0; start < listing.size();) {
    const std::size_t end = listing.find('\0', start);
    const std::string_view piece(listing.data() + start, end - start);
    start = end + 1;
    if (piece.empty() || !is_valid_utf8(piece)) continue;
    const std::size_t slash = piece.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : piece.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? piece : piece.substr(slash + 1);
    if (!sensitive_dir_known || dir != sensitive_dir) {
      sensitive_dir = dir;
      sensitive_dir_known = true;
      dir_is_sensitive = slash != std::string_view::npos && sensitive_path(dir);
    }
    if (dir_is_sensitive || sensitive_component(name)) continue;
    if (last_group == nullptr || dir != last_dir) {
      last_dir = dir;
      last_group = &by_dir[dir];
    }
    last_group->push_back(static_cast<std::uint32_t>(candidates.size()));
    candidates.push_back({piece, slash == std::string_view::npos ? 0 : slash + 1});
  }

  // Every examination is relative to one handle on the root inspected.
  const UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return {};
  for (auto& [dir, group] : by_dir) {
    if (group.size() >= kMinListedNames) classify_by_listing(root_fd.get(), dir, group, candidates);
  }

  std::vector<std::string> files;
  files.reserve(candidates.size());
  for (const Candidate& c : candidates) {
    const bool regular = c.kind == EntryKind::kUnknown ? is_regular_file_at(root_fd.get(), c.path.data())
                                                       : c.kind == EntryKind::kRegular;
    if (regular) files.emplace_back(c.path);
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
  if (toplevel->ends_with('\n')) toplevel->pop_back();  // names may end in blanks: only the line feed goes
  auto root = resolve(std::filesystem::path(*toplevel));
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
