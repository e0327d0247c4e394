// What the back end forgets when the page that used it is gone (its web
// process died or was ended): the connection and the proposal slot, so that
// nothing of the old page's session is left for the page that replaces it.
// Call on the thread that delivers bridge calls, like disconnect_gateway and
// discard_proposal, the commands it stands for.
#pragma once

#include <expected>

#include "error/app_error.h"

namespace kelvo {

class AppState;

// Ends the connection (the stored access code is wiped) and clears the
// proposal slot, exactly as disconnect_gateway and discard_proposal do; both
// counters grow, so a command still running for the lost page has its result
// refused when it finishes. The slot is cleared even when the connection's
// parts are broken; the first failure is returned.
std::expected<void, AppError> forget_lost_page(AppState& state);

}  // namespace kelvo
