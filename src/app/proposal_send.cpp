// The checks that every proposal request passes before it is sent.
#include "app/proposal_send.h"

#include <algorithm>
#include <utility>

#include "app/blocking.h"
#include "repo/context.h"

namespace kelvo {

std::expected<ReadyToSend, AppError> ready_to_send(const CommandContext& context, const std::filesystem::path& root,
                                                   std::string_view head, const std::vector<std::string>& paths,
                                                   const std::vector<ContextFile>& shown, std::string_view model) {
  auto current = state_step(context.state.current_session());
  if (!current) return std::unexpected(current.error());
  // Registered before the checks, so a cancel during them already stops the chat from being sent.
  auto chat = state_step(context.state.begin_chat(current->session));
  if (!chat) return std::unexpected(chat.error());

  // The clean check comes before the comparison with the preview, so an edit
  // on disk is reported as an uncommitted change, not as a changed file.
  auto unchanged_head = blocking(context.blocking_pool, [&]() -> std::expected<void, std::string> {
    auto now = head_commit(root);
    if (!now) return std::unexpected(std::move(now.error()));
    if (*now != head) return std::unexpected(std::string("リポジトリのHEADが変更されました。選び直してください"));
    return ensure_clean(root);
  });
  if (!unchanged_head) return std::unexpected(std::move(unchanged_head.error()));

  auto models = fetch_models(context.endpoint, current->access_code.view());
  if (!models) return std::unexpected(std::move(models.error()));
  const bool listed = std::ranges::any_of(*models, [&](const Model& listed_model) { return listed_model.id == model; });
  if (!listed) return std::unexpected(AppError("選んだモデルは現在利用できません"));

  auto reread = blocking(context.blocking_pool, [&] { return selected_context(root, paths); });
  if (!reread) return std::unexpected(std::move(reread.error()));
  auto unchanged = state_step(ensure_preview_unchanged(shown, *reread));
  if (!unchanged) return std::unexpected(unchanged.error());
  return ReadyToSend{std::move(*current), std::move(*chat), std::move(*reread)};
}

}  // namespace kelvo
