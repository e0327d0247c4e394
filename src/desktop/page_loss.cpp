// The page-loss rules' decisions: reload or give up after a loss, and when an
// unresponsive page counts as lost, from the times the caller passes.
#include "desktop/page_loss.h"

namespace kelvo::desktop {

LossResponse PageLossRule::on_loss(PageClock::time_point now) {
  if (given_up_ || (last_reload_ && now - *last_reload_ < kRepeatWindow)) {
    given_up_ = true;
    return LossResponse::give_up;
  }
  last_reload_ = now;
  return LossResponse::reload;
}

bool UnresponsiveWatch::expired(PageClock::time_point now, bool command_running) {
  if (command_running) {
    quiet_since_ = now;
    return false;
  }
  return now - quiet_since_ >= kLimit;
}

}  // namespace kelvo::desktop
