// Worktree materialization: an approved proposal written into a new detached
// git worktree at its base commit, never into the user's working tree.
// Blocking (git and file I/O); stateless, so calls may run concurrently.
#pragma once

#include <expected>
#include <filesystem>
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
// `parent`, writes the proposal's files and returns git's diff there. A failure
// after the worktree exists removes it again.
std::expected<WorktreeResult, std::string> materialize_worktree(const std::filesystem::path& repository,
                                                                const std::string& base_commit,
                                                                const ValidatedProposal& proposal,
                                                                const std::filesystem::path& parent);

}  // namespace kelvo
