// The desktop commands. Each `*_inner` body checks its arguments, reads or
// changes AppState through its methods, does its slow work (gateway calls
// directly, git and file work through `blocking`) without holding a lock, and
// stores or returns its result only when no newer operation has overtaken it.
// The bodies block; the dispatcher runs them where the command table says:
// on its command threads, or at once for those that only touch the state.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/thread_pool.h"
#include "app/views.h"
#include "error/app_error.h"
#include "gateway/gateway.h"
#include "repo/inspect.h"
#include "util/wiped_text.h"
#include "workflow/worktree.h"

namespace kelvo {

using AppDataDir = std::function<std::expected<std::filesystem::path, std::string>()>;
using OpenFolder = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// What every command body may use besides its arguments.
struct CommandContext {
  AppState& state;
  const Endpoint& endpoint;    // every gateway call goes here
  ThreadPool& blocking_pool;   // every git run, file read and worktree write runs here
  const AppDataDir& app_data_dir;  // the per-user application data folder, or the shell's error text
  const OpenFolder& open_folder;   // shows a folder in the desktop's file manager (may be empty)
};

// Connection and questions.
std::expected<ConnectionView, AppError> connect_gateway_inner(const CommandContext& context, WipedText access_code);
std::expected<void, AppError> disconnect_gateway(AppState& state);
std::expected<StatusView, AppError> gateway_status_inner(const CommandContext& context);
std::expected<AnswerView, AppError> ask_question_inner(const CommandContext& context, std::string_view question,
                                                       std::string_view model);
// The running question or proposal of the current connection: its figures, and its abort.
std::expected<ProgressView, AppError> chat_progress(AppState& state);
std::expected<void, AppError> cancel_chat(AppState& state);
// The running question's answer text from `from` on, the offset in decimal digits.
std::expected<ChatTextView, AppError> chat_text(AppState& state, std::string_view from);

// Repository and proposals.
std::expected<RepositorySummary, AppError> open_repository_inner(const CommandContext& context,
                                                                 const std::string& path);
std::expected<PreviewView, AppError> preview_context_inner(const CommandContext& context,
                                                           const std::vector<std::string>& paths);
std::expected<ProposalView, AppError> generate_proposal_inner(const CommandContext& context,
                                                              std::string_view preview_id, std::string_view task,
                                                              std::string_view model);
std::expected<WorktreeResult, AppError> approve_proposal_inner(const CommandContext& context, std::string_view id);
std::expected<void, AppError> discard_proposal(AppState& state);
// The pending proposal `id` with only the hunks numbered in `hunks` (in diff
// order across its files, from 0); the result replaces it under a new id.
std::expected<ProposalView, AppError> choose_hunks_inner(const CommandContext& context, std::string_view id,
                                                         const std::vector<std::size_t>& hunks);

// Revisions of the pending proposal `proposal_id`: the preview of what the
// next one sends, and its sending, which generate_proposal hands on when its
// preview id is a revision preview's.
std::expected<RevisionPreviewView, AppError> preview_revision_inner(const CommandContext& context,
                                                                    std::string_view proposal_id,
                                                                    std::string_view feedback);
std::expected<ProposalView, AppError> generate_revision(const CommandContext& context,
                                                        std::tuple<std::uint64_t, RevisionSnapshot, PendingProposal> begun,
                                                        std::string_view task, std::string_view model);

// The open repository's Kelvo worktrees (below the data folder's "worktrees"),
// and what may be done with one of them, named by its path.
std::expected<WorktreeListView, AppError> list_worktrees_inner(const CommandContext& context);
// `force` is "force" for a changed one, "" otherwise; answers the list left.
std::expected<WorktreeListView, AppError> remove_worktree_inner(const CommandContext& context,
                                                                const std::string& path, std::string_view force);
std::expected<void, AppError> branch_worktree_inner(const CommandContext& context, const std::string& path,
                                                    std::string_view name);
// A patch of the worktree's tracked files against its base, as `git apply` takes it.
std::expected<WorktreeResult, AppError> worktree_diff_inner(const CommandContext& context, const std::string& path);
std::expected<void, AppError> open_folder_inner(const CommandContext& context, const std::string& path);

// A step of AppState or of the core below the gateway client fails with a
// plain message; commands pass it on as an AppError without code.
template <typename T>
std::expected<T, AppError> state_step(std::expected<T, std::string> step) {
  if (!step) return std::unexpected(AppError(std::move(step.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*step);
  }
}

}  // namespace kelvo
