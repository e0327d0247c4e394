// choose_hunks: the pending proposal cut down to the hunks the user keeps.
// Pure work on a copy, no lock held; the result replaces the proposal only
// when it is still the one pending.
#include "app/commands.h"
#include "proposal/hunks.h"
#include "util/uuid.h"

namespace kelvo {

std::expected<ProposalView, AppError> choose_hunks_inner(const CommandContext& context, std::string_view id,
                                                         const std::vector<std::size_t>& hunks) {
  auto pending = state_step(context.state.copy_pending(id));
  if (!pending) return std::unexpected(pending.error());
  auto chosen = state_step(choose_hunks(pending->proposal, pending->sent, hunks));
  if (!chosen) return std::unexpected(chosen.error());

  PendingProposal next = std::move(*pending);
  next.id = uuid_v4();
  next.proposal = std::move(*chosen);
  ProposalView view{next.id, next.proposal.summary, next.proposal.diff};
  auto replaced = state_step(context.state.replace_pending(id, std::move(next)));
  if (!replaced) return std::unexpected(replaced.error());
  return view;
}

}  // namespace kelvo
