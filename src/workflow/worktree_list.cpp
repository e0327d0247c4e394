// Listing, branching and removing Kelvo's worktrees: entries from git's list
// below Kelvo's folder, judged by the record approval left, which is read as
// outside input.
#include "workflow/worktree_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <limits>
#include <utility>
#include <system_error>

#include "repo/context.h"
#include "repo/git_runner.h"
#include "util/json.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "workflow/git_listing.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordName = "kelvo-record.json";
constexpr std::string_view kNamePrefix = "kelvo-";
// Records larger than 1048576 bytes are refused outright by read_small.
constexpr std::size_t kMaxRecordBytes = 1 << 20;
constexpr std::size_t kMaxSmallFile = 1 << 16;

// Accepts lowercase only and checks no length, so a record's base or blob of any hex length
// passes.
bool is_hex(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Exactly "kelvo-" followed by 32 lowercase hex digits, 38 bytes in all; any other folder name is
// not treated as Kelvo's.
bool is_kelvo_name(std::string_view name) {
  return name.size() == kNamePrefix.size() + 32 && name.starts_with(kNamePrefix) && is_hex(name.substr(kNamePrefix.size()));
}

// "dir/./b.txt" and "dir//b.txt" as git names them: "dir/b.txt".
std::string git_form(std::string_view path) {
  // Empty and "." names are dropped and ".." is kept, so "./a//b/" becomes "a/b". A leading "/" is
  // lost too, which is why read_record checks the raw name for it.
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (!out.empty()) out.push_back('/');
    out.append(name);
  }
  return out;
}

// Runs git in `dir` and hands its standard output to `feed` as it comes;
// `feed` returns false once it has seen enough, and git is then stopped.
std::expected<void, std::string> stream_git(const fs::path& dir, std::initializer_list<std::string_view> args,
                                            const std::function<bool(std::string_view)>& feed) {
  auto child = start_git(dir, args);
  if (!child) return std::unexpected(std::move(child.error()));
  std::array<char, 1 << 16> buffer;
  while (const std::size_t n = child->read_output(buffer.data(), buffer.size())) {
    // Returns success without calling finish(), so stopping early never turns git's exit status
    // into an error.
    if (!feed(std::string_view(buffer.data(), n))) return {};
  }
  // Only reached after all output was read; reports git's own failure.
  auto rest = child->finish();
  if (!rest) return std::unexpected(std::move(rest.error()));
  return {};
}

std::expected<std::string, std::string> git_line(const fs::path& dir, std::initializer_list<std::string_view> args) {
  auto out = run_git_text(dir, args);
  if (!out) return std::unexpected(std::move(out.error()));
  return std::string(trim(*out));
}

// A small file read without following a link in its last component.
std::optional<std::string> read_small(const fs::path& file, std::size_t limit) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link, and any failed open
  // yields nothing.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // One byte past the limit is read so that an oversized file shows: with a limit of 65536,
  // getting 65537 bytes means too large.
  auto content = read_capped(fd.get(), limit + 1);
  if (!content || content->size() > limit) return std::nullopt;
  return std::move(*content);
}

struct RecordedFile {
  std::string path;  // in git's form
  std::string blob;
};

struct Record {
  std::string base;
  std::vector<RecordedFile> files;
  // The record file's modification time; empty when it cannot be read.
  std::optional<std::time_t> written;
};

// The record in a worktree's administrative folder; nothing when it is
// missing or malformed (it lives in the repository's git folder: outside input).
std::optional<Record> read_record(const fs::path& admin) {
  const fs::path file = admin / kRecordName;
  auto text = read_small(file, kMaxRecordBytes);
  if (!text) return std::nullopt;
  auto json = read_json(*text);
  if (!json || !json->is_object()) return std::nullopt;
  const auto base = json->find("base");
  const auto files = json->find("files");
  // Both keys are required with the right types; any other key is ignored.
  if (base == json->end() || !base->is_string() || files == json->end() || !files->is_array()) return std::nullopt;
  Record record{base->get<std::string>(), {}, std::nullopt};
  if (!is_hex(record.base)) return std::nullopt;
  for (const Json& item : *files) {
    if (!item.is_object()) return std::nullopt;
    const auto path = item.find("path");
    const auto blob = item.find("blob");
    if (path == item.end() || !path->is_string() || blob == item.end() || !blob->is_string()) return std::nullopt;
    const std::string& named = path->get_ref<const std::string&>();
    // The path is stored in git's form so it compares equal to the paths git status reports.
    RecordedFile f{git_form(named), blob->get<std::string>()};
    // Only names below the worktree, as approval writes them.
    const bool climbs = named.starts_with('/') || f.path == ".." || f.path.starts_with("../") ||
                        f.path.ends_with("/..") || f.path.find("/../") != std::string::npos;
    // A name such as "." or "//" reduces to empty and rejects the whole record.
    if (f.path.empty() || climbs || !is_hex(f.blob)) return std::nullopt;
    record.files.push_back(std::move(f));
  }
  struct stat st;
  // This stat follows links, unlike read_small. If it fails, written stays empty and the listing
  // falls back to the folder's time.
  if (::stat(file.c_str(), &st) == 0) record.written = st.st_mtime;
  return record;
}

// The administrative folder git keeps for the worktree at `path`, when its
// "gitdir" file points back at that worktree.
std::optional<fs::path> admin_folder(const fs::path& common_dir, const std::string& path) {
  // The admin folder is found by the worktree folder's last name and accepted only if its gitdir
  // file, trimmed, names exactly this path plus "/.git".
  const fs::path admin = common_dir / "worktrees" / fs::path(path).filename();
  auto gitdir = read_small(admin / "gitdir", kMaxSmallFile);
  if (!gitdir || trim(*gitdir) != path + "/.git") return std::nullopt;
  return admin;
}

// Sums allocated blocks (st_blocks times 512) of the folder and everything below it, using lstat
// so links are not followed. A failing step ends the walk and returns the total so far.
std::uintmax_t disk_usage(const fs::path& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  struct stat st;
  if (::lstat(folder.c_str(), &st) == 0) total += static_cast<std::uintmax_t>(st.st_blocks) * 512;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uintmax_t>(st.st_blocks) * 512;
  }
  return total;
}

// Collects the names of what differs, each once, up to kMaxNamedChanges.
class Changes {
 public:
  explicit Changes(KelvoWorktree& worktree) : worktree_(worktree) {}
  // A duplicate is ignored before the limit is checked. Once the limit is reached, more_changes is
  // set and every later new name is dropped.
  void add(std::string_view name) {
    if (std::ranges::find(worktree_.changes, name) != worktree_.changes.end()) return;
    if (worktree_.changes.size() >= kMaxNamedChanges) {
      worktree_.more_changes = true;
      return;
    }
    worktree_.changes.emplace_back(name);
  }
  // Becomes true only after a name beyond the limit was offered, not when exactly kMaxNamedChanges
  // are held.
  bool full() const { return worktree_.more_changes; }

 private:
  KelvoWorktree& worktree_;
};

// Judges an existing worktree against its record: unchanged only when HEAD
// is still the base, git's status lists nothing but the written files as
// changed in the working tree (untracked and ignored files count), and each
// written file still hashes to the recorded blob.
std::expected<void, std::string> judge(KelvoWorktree& worktree, const std::optional<Record>& record,
                                       const std::string& head) {
  const fs::path dir = worktree.path;
  Changes changes(worktree);
  // Only a known base can be compared. Without a record the branch is skipped and the missing
  // record is reported below.
  if (record && head != record->base) {
    // Committed since: the files the commits touched.
    NulFields names([&](std::string_view name, bool) { changes.add(name); });
    auto listed = stream_git(dir, {"diff", "--no-ext-diff", "--no-textconv", "--name-only", "-z", record->base, "HEAD", "--"},
                             [&](std::string_view bytes) {
                               names.feed(bytes);
                               // Returning false stops reading git's output once the list is full.
                               return !changes.full();
                             });
    names.finish();
    // A base git no longer has still means a commit was made.
    if (!listed || worktree.changes.empty()) changes.add("HEAD");
  }
  StatusReader status([&](const StatusEntry& entry) {
    const bool written = record && std::ranges::any_of(record->files, [&](const RecordedFile& f) {
                           return f.path == entry.path;
                         });
    // The only expected status is a written file modified in the working tree and not staged ("
    // M"). Anything else is a change: staged, deleted, untracked, ignored, another file, or a cut
    // path. For example, "M " on a written file counts.
    if (!(written && entry.index == ' ' && entry.worktree == 'M') || entry.path_cut) changes.add(entry.path);
  });
  auto listed = stream_git(dir,
                           {"--no-optional-locks", "status", "--porcelain", "-z", "--untracked-files=normal", "--ignored",
                            "--ignore-submodules=dirty"},
                           [&](std::string_view bytes) {
                             status.feed(bytes);
                             return !changes.full();
                           });
  // Returned before finish(), so the caller shows the error in place of partial results.
  if (!listed) return listed;
  status.finish();
  if (record) {
    for (const RecordedFile& file : record->files) {
      if (changes.full()) break;
      // --no-filters hashes the bytes on disk, matching how write_worktree_record computed the
      // recorded blob.
      auto blob = git_line(dir, {"hash-object", "--no-filters", "--", file.path});
      // A file that cannot be hashed, for example one that was deleted, counts as changed.
      if (!blob || *blob != file.blob) changes.add(file.path);
    }
  } else {
    // Without a record nothing can vouch for the folder.
    if (worktree.changes.empty()) changes.add("(記録なし)");
  }
  // Sorted so the list is shown in a stable order. "HEAD" and the placeholder sort among the file
  // names.
  std::ranges::sort(worktree.changes);
  worktree.state = worktree.changes.empty() ? WorktreeState::unchanged : WorktreeState::changed;
  return {};
}

// lstat: a symbolic link to a folder does not count, so such a worktree is reported missing.
bool is_folder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Resolves links in the part of the path that exists. On any error it falls back to the plain
// absolute, lexically normal path.
fs::path comparable(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path, ec).lexically_normal() : out.lexically_normal();
}

// When rev-parse fails or returns something that is not lowercase hex, the first 7 characters of
// the id are used.
std::string short_commit(const fs::path& repository, const std::string& commit) {
  if (commit.empty()) return {};
  auto out = git_line(repository, {"rev-parse", "--short", commit});
  if (out && is_hex(*out)) return *out;
  return commit.substr(0, 7);
}

}  // namespace

// missing, and any value outside the enumerators, fall through to the last text.
std::string_view state_text(WorktreeState state) {
  switch (state) {
    case WorktreeState::unchanged:
      return "未変更";
    case WorktreeState::changed:
      return "変更あり";
    case WorktreeState::missing:
      break;
  }
  return "見つかりません";
}

std::expected<void, std::string> write_worktree_record(const fs::path& worktree, std::string_view base,
                                                       const std::vector<std::string>& files) {
  // For a linked worktree this is its administrative folder, where read_record later looks for the
  // record.
  auto admin = git_line(worktree, {"rev-parse", "--absolute-git-dir"});
  if (!admin) return std::unexpected(std::move(admin.error()));
  OrderedJson listed = OrderedJson::array();
  for (const std::string& path : files) {
    // Recorded in git's form so judge can match it against status paths.
    const std::string name = git_form(path);
    auto blob = git_line(worktree, {"hash-object", "--no-filters", "--", name});
    if (!blob) return std::unexpected(std::move(blob.error()));
    listed.push_back(OrderedJson{{"path", name}, {"blob", *blob}});
  }
  // The record is written once, after all files are hashed; a hashing failure writes no record.
  const std::string text = write_json(OrderedJson{{"base", base}, {"files", std::move(listed)}}) + "\n";
  const fs::path file = fs::path(*admin) / kRecordName;
  // "x": never through a link or over a file already there.
  std::FILE* out = std::fopen(file.c_str(), "wxe");
  if (out == nullptr) return std::unexpected("作業領域の記録を書けません: " + file.string());
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fclose is checked because buffered data may only fail to reach disk when it is flushed.
  if (std::fclose(out) != 0 || !written) return std::unexpected("作業領域の記録を書けません: " + file.string());
  return {};
}

std::expected<std::vector<KelvoWorktree>, std::string> list_kelvo_worktrees(const fs::path& repository,
                                                                             const fs::path& parent) {
  std::error_code ec;
  // Both the lexical and the resolved form of the parent are kept, since git may list the worktree
  // under either.
  const fs::path parent_given = fs::absolute(parent, ec).lexically_normal();
  const fs::path parent_real = comparable(parent);

  std::vector<ListedWorktree> ours;
  bool too_many = false;
  WorktreeListReader reader([&](ListedWorktree&& listed) {
    const fs::path path(listed.path);
    // Only folders named like Kelvo's are kept.
    if (!is_kelvo_name(path.filename().native())) return;
    const fs::path folder = path.lexically_normal().parent_path();
    // Only direct children of the parent; a Kelvo-named folder deeper down or elsewhere is
    // skipped.
    if (folder != parent_given && folder != parent_real) return;
    // Past the limit the whole listing fails instead of returning a partial one. too_many also
    // stops the stream.
    if (ours.size() >= kMaxKelvoWorktrees) {
      too_many = true;
      return;
    }
    ours.push_back(std::move(listed));
  });
  auto listed = stream_git(repository, {"worktree", "list", "--porcelain", "-z"}, [&](std::string_view bytes) {
    reader.feed(bytes);
    return !too_many;
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  // Hands over the last entry even if git's output lacked its closing empty field.
  reader.finish();
  if (too_many) {
    return std::unexpected("Kelvoのworktreeが多すぎます（" + std::to_string(kMaxKelvoWorktrees) + "件まで）");
  }

  // Administrative folders of all worktrees live under the common git folder, not the worktree's
  // own.
  auto common = git_line(repository, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common) return std::unexpected(std::move(common.error()));

  std::vector<KelvoWorktree> out;
  for (ListedWorktree& listed_tree : ours) {
    KelvoWorktree worktree;
    worktree.path = std::move(listed_tree.path);
    const auto admin = admin_folder(*common, worktree.path);
    // With no matching admin folder there is no record, and judge treats the worktree as changed.
    const std::optional<Record> record = admin ? read_record(*admin) : std::nullopt;
    // Without a record the base is git's current HEAD, which is empty for a worktree without
    // commits.
    worktree.base = record ? record->base : listed_tree.head;
    worktree.base_short = short_commit(repository, worktree.base);
    if (record) {
      worktree.written = record->written;
      for (const RecordedFile& f : record->files) worktree.files.push_back(f.path);
    }
    // A missing worktree is neither measured nor judged; it keeps its default empty change list.
    if (listed_tree.prunable || !is_folder(worktree.path)) {
      worktree.state = WorktreeState::missing;
    } else {
      // Falls back to the folder's own modification time when the record gave none.
      if (!worktree.written) {
        struct stat st;
        if (::stat(worktree.path.c_str(), &st) == 0) worktree.written = st.st_mtime;
      }
      worktree.size_bytes = disk_usage(worktree.path);
      if (auto judged = judge(worktree, record, listed_tree.head); !judged) {
        // A worktree git cannot read is not one to take away unasked.
        worktree.state = WorktreeState::changed;
        // Any names collected before the error are replaced by the error text alone.
        worktree.changes = {judged.error()};
      }
    }
    out.push_back(std::move(worktree));
  }
  // Oldest first (git lists them in no useful order); unknown times last.
  std::ranges::sort(out, [](const KelvoWorktree& a, const KelvoWorktree& b) {
    // Unknown times compare as the largest value, so they sort last; equal times are ordered by
    // path.
    const std::time_t never = std::numeric_limits<std::time_t>::max();
    return std::pair(a.written.value_or(never), a.path) < std::pair(b.written.value_or(never), b.path);
  });
  return out;
}

std::expected<KelvoWorktree, std::string> find_kelvo_worktree(const std::vector<KelvoWorktree>& listed,
                                                              const fs::path& path) {
  std::error_code ec;
  const fs::path given = fs::absolute(path, ec).lexically_normal();
  const fs::path real = comparable(path);
  for (const KelvoWorktree& worktree : listed) {
    const fs::path own(worktree.path);
    // An entry matches when its lexical or resolved form equals the given path's lexical or
    // resolved form, so a path given through a link still finds it.
    if (own.lexically_normal() == given || own.lexically_normal() == real || comparable(own) == real) return worktree;
  }
  return std::unexpected("Kelvoのworktreeではありません: " + path.string());
}

std::string changes_text(const KelvoWorktree& worktree) {
  std::string text;
  for (const std::string& name : worktree.changes) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  // The ellipsis marks that names past kMaxNamedChanges were dropped.
  if (worktree.more_changes) text += ", …";
  return text;
}

std::expected<void, std::string> remove_kelvo_worktree(const fs::path& repository, const KelvoWorktree& worktree,
                                                       bool force) {
  if (worktree.state == WorktreeState::missing) {
    // Only git's entry is left; git takes it out of its list.
    auto removed = run_git_text(repository, {"worktree", "remove", worktree.path});
    if (!removed) return std::unexpected(std::move(removed.error()));
    return {};
  }
  // A changed worktree is kept unless force is given; the error lists what differs.
  if (worktree.state == WorktreeState::changed && !force) {
    return std::unexpected("変更があるため削除しません: " + changes_text(worktree));
  }
  // The written files are uncommitted changes, so git needs --force even for
  // an unchanged one; a locked worktree still stays.
  auto removed = run_git_text(repository, {"worktree", "remove", "--force", worktree.path});
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

std::string default_branch_name(const KelvoWorktree& worktree) {
  const std::string name = fs::path(worktree.path).filename().string();
  // The first 8 characters after the prefix, so "kelvo-0123abcd…" gives "kelvo/0123abcd". substr
  // clamps on a shorter name.
  return "kelvo/" + name.substr(std::min(name.size(), kNamePrefix.size()), 8);
}

std::expected<void, std::string> branch_kelvo_worktree(const KelvoWorktree& worktree, std::string_view name) {
  if (worktree.state == WorktreeState::missing) return std::unexpected("worktreeが見つかりません: " + worktree.path);
  // Creates the branch at the worktree's current HEAD and switches to it; git fails if a branch of
  // that name already exists.
  auto switched = run_git_text(worktree.path, {"switch", "--quiet", "-c", name});
  if (!switched) return std::unexpected(std::move(switched.error()));
  return {};
}

}  // namespace kelvo
