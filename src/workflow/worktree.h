// Worktree materialization: an approved proposal written into a new detached
// git worktree at its base commit, never into the user's working tree.
// Blocking (git and file I/O); stateless, so calls may run concurrently.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "proposal/proposal.h"
#include "util/json.h"

namespace kelvo {

struct WorktreeResult {
  std::string path;
  std::string diff;
};

// {"path":…,"diff":…} in that order.
OrderedJson to_json(const WorktreeResult& result);

// HEAD's commit id, trimmed.
std::expected<std::string, std::string> head_commit(const std::filesystem::path& repository);

// Succeeds when tracked files have no uncommitted change (untracked files do not count).
std::expected<void, std::string> ensure_clean(const std::filesystem::path& repository);

// Checks base commit, HEAD, cleanliness and paths, adds the worktree under
// `parent`, writes the proposal's files, takes git's diff there and reads every
// file back: success only when each holds exactly the approved content. Then
// leaves the record by which the worktree is judged later (worktree_list.h). A
// failure after the worktree exists removes it again.
std::expected<WorktreeResult, std::string> materialize_worktree(const std::filesystem::path& repository,
                                                                const std::string& base_commit,
                                                                const ValidatedProposal& proposal,
                                                                const std::filesystem::path& parent);

// Called with the worktree's path after the files are written and before they
// are read back; tests use it to stand in for whatever could change a file in
// between (a filter, a hook, a concurrent writer).
using BeforeReadBack = std::function<void(const std::filesystem::path& worktree)>;
std::expected<WorktreeResult, std::string> materialize_worktree(const std::filesystem::path& repository,
                                                                const std::string& base_commit,
                                                                const ValidatedProposal& proposal,
                                                                const std::filesystem::path& parent,
                                                                const BeforeReadBack& before_read_back);

}  // namespace kelvo
