// preview_revision and the revision branch of generate_proposal: the pending
// proposal stays pending until a revised one has passed every check and
// replaces it, so a refused, failed or cancelled revision leaves it in place.
#include <utility>

#include "app/blocking.h"
#include "app/commands.h"
#include "app/proposal_send.h"
#include "proposal/revision.h"
#include "repo/context.h"
#include "util/uuid.h"

namespace kelvo {

std::expected<RevisionPreviewView, AppError> preview_revision_inner(const CommandContext& context,
                                                                    std::string_view proposal_id,
                                                                    std::string_view feedback) {
  // Refused feedback leaves the slot as it was.
  if (auto checked = state_step(check_feedback(feedback)); !checked) return std::unexpected(checked.error());
  auto begun = state_step(context.state.begin_revision_preview(proposal_id));
  if (!begun) return std::unexpected(begun.error());
  const std::uint64_t generation = begun->first;
  const PendingProposal& pending = begun->second;

  // The files as first sent, read again: what the preview shows is what will go.
  auto reread = blocking(context.blocking_pool, [&] { return selected_context(pending.root, pending.paths); });
  if (!reread) return std::unexpected(std::move(reread.error()));
  if (auto same = state_step(ensure_files_unchanged(pending.sent, *reread)); !same) {
    return std::unexpected(same.error());
  }

  RevisionPreviewView view{uuid_v4(),        pending.revisions + 1,  pending.task,
                           std::move(*reread), pending.proposal.files, std::string(feedback)};
  auto stored = state_step(context.state.store_revision_preview(
      generation, RevisionSnapshot{view.id, pending.id, std::string(feedback)}));
  if (!stored) return std::unexpected(stored.error());
  return view;
}

std::expected<ProposalView, AppError> generate_revision(const CommandContext& context,
                                                        std::tuple<std::uint64_t, RevisionSnapshot, PendingProposal> begun,
                                                        std::string_view task, std::string_view model) {
  auto& [generation, revision, previous] = begun;
  // The task goes as first sent; another text means the page shows something else.
  if (task != previous.task) return std::unexpected(AppError("送信内容が更新されました。確認し直してください"));
  auto ready = ready_to_send(context, previous.root, previous.head, previous.paths, previous.sent, model);
  if (!ready) return std::unexpected(std::move(ready.error()));
  auto& [current, chat, reread] = *ready;

  auto proposal = fetch_revision(context.endpoint, current.access_code.view(), model,
                                 RevisionRequest{previous.task, reread, previous.proposal.files, revision.feedback},
                                 chat.monitor());
  if (!proposal) return std::unexpected(std::move(proposal.error()));

  ProposalView view{uuid_v4(), proposal->summary, proposal->diff};
  auto still = state_step(context.state.ensure_session(current.session));
  if (!still) return std::unexpected(still.error());
  auto stored = state_step(context.state.store_revised(
      PendingProposal{view.id, previous.root, previous.head, std::move(*proposal), generation, previous.task,
                      previous.paths, std::move(reread), previous.revisions + 1},
      previous.id));
  if (!stored) return std::unexpected(stored.error());
  return view;
}

}  // namespace kelvo
