// Kelvo's worktrees of a repository after approval: found in git's own list,
// judged against the record approval left, made into a branch on request, and
// removed through git so that its bookkeeping stays right.
//
// The record: approval writes "kelvo-record.json" into the worktree's own
// administrative folder inside the repository's git folder (the one git
// creates for each worktree and deletes when it removes or prunes it). It
// holds the base commit and, per written file, its path and git's blob id of
// the bytes written: no content, no task, no access code. So a record never
// outlives its worktree, Kelvo's worktree folder still holds nothing but
// worktrees, and a worktree whose folder is gone can still say what it held.
//
// Blocking (runs git, reads files); stateless, so calls may run concurrently.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

enum class WorktreeState { unchanged, changed, missing };

// "未変更", "変更あり", "見つかりません".
std::string_view state_text(WorktreeState state);

struct KelvoWorktree {
  std::string path;                       // as git lists it
  std::string base;                       // the base commit (HEAD where no record is left)
  std::string base_short;                 // git's short form of `base`
  std::optional<std::time_t> written;     // when approval wrote it, where still known
  std::vector<std::string> files;         // the files the proposal changed, in the proposal's order
  std::uintmax_t size_bytes = 0;          // blocks taken on disk by the folder
  WorktreeState state = WorktreeState::missing;
  std::vector<std::string> changes;       // for "変更あり": what differs from what Kelvo wrote (at most kMaxNamedChanges)
  bool more_changes = false;              // more differ than `changes` names
};

constexpr std::size_t kMaxNamedChanges = 20;
// A repository may list at most this many worktrees below one Kelvo folder.
constexpr std::size_t kMaxKelvoWorktrees = 1000;

// Writes the record of a freshly written worktree (see above); `files` are the
// paths written, as the proposal names them.
std::expected<void, std::string> write_worktree_record(const std::filesystem::path& worktree, std::string_view base,
                                                       const std::vector<std::string>& files);

// The worktrees of the repository at `repository` that git lists directly
// below `parent` under a "kelvo-" and 32 hexadecimal digits name, oldest first.
std::expected<std::vector<KelvoWorktree>, std::string> list_kelvo_worktrees(const std::filesystem::path& repository,
                                                                             const std::filesystem::path& parent);

// The listed worktree at `path` (compared with links resolved), or a failure
// naming the path when it is not one of them.
std::expected<KelvoWorktree, std::string> find_kelvo_worktree(const std::vector<KelvoWorktree>& listed,
                                                              const std::filesystem::path& path);

// "a.txt, b.txt" and ", …" when more differ.
std::string changes_text(const KelvoWorktree& worktree);

// Removes the listed worktree with `git worktree remove`: an unchanged one or a
// missing one (which only leaves git's list) plainly, a changed one only when
// `force`, otherwise failing with "変更があるため削除しません: {changes}".
std::expected<void, std::string> remove_kelvo_worktree(const std::filesystem::path& repository,
                                                       const KelvoWorktree& worktree, bool force);

// "kelvo/" and the first 8 hexadecimal digits of the worktree's name.
std::string default_branch_name(const KelvoWorktree& worktree);

// `git switch -c NAME` inside the worktree: it becomes a branch at its HEAD,
// with its uncommitted changes kept. git's own message when it refuses.
std::expected<void, std::string> branch_kelvo_worktree(const KelvoWorktree& worktree, std::string_view name);

}  // namespace kelvo
