// Forgetting a lost page: disconnects and discards the proposal, both even
// when the first fails, so nothing of the old page's session survives.
#include "app/lost_page.h"

#include "app/commands.h"

namespace kelvo {

std::expected<void, AppError> forget_lost_page(AppState& state) {
  auto disconnected = disconnect_gateway(state);
  auto discarded = discard_proposal(state);
  if (!disconnected) return disconnected;
  return discarded;
}

}  // namespace kelvo
