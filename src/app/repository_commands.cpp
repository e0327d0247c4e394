// open_repository, preview_context, generate_proposal, approve_proposal and discard_proposal.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/blocking.h"
#include "app/commands.h"
#include "proposal/proposal.h"
#include "repo/context.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace kelvo {
namespace {

// Counted with count_chars, so the limit is on characters as that function counts them rather than
// bytes: a task of 4000 passes, one of 4001 is refused, and a blank one is refused at any length.
constexpr std::size_t kMaxTaskChars = 4000;

// Carries both results of the blocking step out of the lambda, so the summary and the HEAD read at
// its root reach state together.
struct OpenedRepository {
  RepositorySummary summary;
  std::string head;
};

}  // namespace

// Nothing in state changes until the repository is inspected and its HEAD read. Only then is the
// repository replaced, and after that the proposals are reset. A failed open leaves the previous
// repository and its preview in place.
std::expected<RepositorySummary, AppError> open_repository_inner(const CommandContext& context,
                                                                 const std::string& path) {
  // No folder name holds a NUL byte; the system calls below would silently
  // cut the path there and open whatever folder the front part names.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(AppError("フォルダーを開けません: " + std::string(std::strerror(EINVAL))));
  }
  auto opened = blocking(context.blocking_pool, [&path]() -> std::expected<OpenedRepository, std::string> {
    auto summary = inspect_repository(path);
    if (!summary) return std::unexpected(std::move(summary.error()));
    // HEAD is read at the root that inspect_repository found, not at the path as given.
    auto head = head_commit(summary->root_path);
    if (!head) return std::unexpected(std::move(head.error()));
    return OpenedRepository{std::move(*summary), std::move(*head)};
  });
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The root and HEAD stored here are what preview_context later records in its snapshot, and what
  // generate_proposal compares HEAD against.
  auto replaced = state_step(context.state.replace_repository({opened->summary.root_path, opened->head}));
  if (!replaced) return std::unexpected(replaced.error());
  // A preview or proposal made for the previous repository must not survive the switch.
  auto reset = state_step(context.state.reset_proposals());
  if (!reset) return std::unexpected(reset.error());
  return std::move(opened->summary);
}

std::expected<PreviewView, AppError> preview_context_inner(const CommandContext& context,
                                                           const std::vector<std::string>& paths) {
  // The generation is taken first and handed back to store_preview below, which ties the stored
  // snapshot to the preview begun here.
  auto generation = state_step(context.state.begin_preview());
  if (!generation) return std::unexpected(generation.error());
  auto repository = state_step(context.state.repository());
  if (!repository) return std::unexpected(repository.error());
  // The outer failure is a state error; an empty inner value means no repository has been opened
  // yet.
  if (!*repository) return std::unexpected(AppError("先にリポジトリを選んでください"));
  // A local value, so the blocking lambda reads root and head without touching state.
  const RepositorySession opened = std::move(**repository);

  auto files = blocking(context.blocking_pool, [&] { return selected_context(opened.root, paths); });
  if (!files) return std::unexpected(std::move(files.error()));

  // The view copies the files before the snapshot takes them by move; in the other order the view
  // would get moved-from content.
  PreviewView view{uuid_v4(), *files};
  auto stored = state_step(context.state.store_preview(
      *generation, PreviewSnapshot{view.id, opened.root, opened.head, paths, std::move(*files)}));
  if (!stored) return std::unexpected(stored.error());
  return view;
}

// The order is the task text, then HEAD and a clean tree, then the model list, then a fresh read
// compared with the snapshot. Only after all of these pass is the proposal fetched, and it is
// stored only if the session check after the fetch succeeds.
std::expected<ProposalView, AppError> generate_proposal_inner(const CommandContext& context,
                                                              std::string_view preview_id, std::string_view task,
                                                              std::string_view model) {
  auto begun = state_step(context.state.begin_generation(preview_id));
  if (!begun) return std::unexpected(begun.error());
  // snapshot refers into begun, which lives until the function returns.
  const std::uint64_t generation = begun->first;
  const PreviewSnapshot& snapshot = begun->second;

  if (is_blank(task) || count_chars(task) > kMaxTaskChars) {
    return std::unexpected(AppError("依頼内容は1〜4000文字で入力してください"));
  }
  auto current = state_step(context.state.current_session());
  if (!current) return std::unexpected(current.error());
  // Registered before the checks, so a cancel during them already stops the chat from being sent.
  auto chat = state_step(context.state.begin_chat(current->session));
  if (!chat) return std::unexpected(chat.error());

  // The clean check comes before the comparison with the preview, so an edit
  // on disk is reported as an uncommitted change, not as a changed file.
  auto unchanged_head = blocking(context.blocking_pool, [&]() -> std::expected<void, std::string> {
    auto head = head_commit(snapshot.root);
    if (!head) return std::unexpected(std::move(head.error()));
    if (*head != snapshot.head) return std::unexpected(std::string("リポジトリのHEADが変更されました。選び直してください"));
    return ensure_clean(snapshot.root);
  });
  if (!unchanged_head) return std::unexpected(std::move(unchanged_head.error()));

  auto models = fetch_models(context.endpoint, current->access_code.view());
  if (!models) return std::unexpected(std::move(models.error()));
  const bool listed = std::ranges::any_of(*models, [&](const Model& listed_model) { return listed_model.id == model; });
  if (!listed) return std::unexpected(AppError("選んだモデルは現在利用できません"));

  auto reread = blocking(context.blocking_pool, [&] { return selected_context(snapshot.root, snapshot.paths); });
  if (!reread) return std::unexpected(std::move(reread.error()));
  // Compared with the files the preview showed. The reread copy, not the snapshot, is what gets
  // sent and stored.
  auto unchanged = state_step(ensure_preview_unchanged(snapshot.files, *reread));
  if (!unchanged) return std::unexpected(unchanged.error());

  auto proposal = fetch_proposal(context.endpoint, current->access_code.view(), model, task, *reread, chat->monitor());
  if (!proposal) return std::unexpected(std::move(proposal.error()));

  ProposalView view{uuid_v4(), proposal->summary, proposal->diff};
  // Checked after the network call, which may take long, and before storing, so a proposal fetched
  // under one session is not stored if this check fails.
  auto still = state_step(context.state.ensure_session(current->session));
  if (!still) return std::unexpected(still.error());
  auto stored = state_step(context.state.store_proposal(
      PendingProposal{view.id, snapshot.root, snapshot.head, std::move(*proposal), generation, std::move(*reread)}));
  if (!stored) return std::unexpected(stored.error());
  return view;
}

std::expected<WorktreeResult, AppError> approve_proposal_inner(const CommandContext& context, std::string_view id) {
  // app_data_dir is an optional callable; when it is empty, the same error path is taken as when
  // it fails.
  std::expected<std::filesystem::path, std::string> data_dir =
      context.app_data_dir ? context.app_data_dir()
                           : std::unexpected(std::string("アプリのデータフォルダーが設定されていません"));
  if (!data_dir) return std::unexpected(AppError("作業領域を取得できません: " + data_dir.error()));
  const std::filesystem::path worktrees = *data_dir / "worktrees";

  // pending refers into claimed; on a failed write it is moved back through restore_pending.
  auto claimed = state_step(context.state.claim_pending(id));
  if (!claimed) return std::unexpected(claimed.error());
  PendingProposal& pending = *claimed;

  auto written = blocking(context.blocking_pool, [&] {
    return materialize_worktree(pending.root, pending.head, pending.proposal, worktrees);
  });
  if (!written) {
    // Give the user another try with the same proposal, unless something newer began meanwhile.
    auto restored = state_step(context.state.restore_pending(std::move(pending)));
    // If restoring fails, its error is returned in place of the write error.
    if (!restored) return std::unexpected(restored.error());
    return std::unexpected(std::move(written.error()));
  }
  return std::move(*written);
}

// Only the proposals are reset; the open repository stays.
std::expected<void, AppError> discard_proposal(AppState& state) { return state_step(state.reset_proposals()); }

}  // namespace kelvo
