// The rules by which the shell answers the loss of its page's web process:
// reload the page, unless it is lost again soon after a reload, and count a
// page that stops answering while no command runs as lost. No GTK and no
// clock of its own: the caller passes the time. Not thread-safe; the shell
// uses it on its main thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kelvo::desktop {

// The entry page with the mark that the page reads once, after a loss, to tell
// the user that the screen was reloaded and the connection is gone.
inline constexpr char kReloadedEntryUri[] = "kelvo://app/?reloaded";

// Shown in the window in place of the page once reloading has given up.
inline constexpr std::string_view kPageLostText = "画面を表示できません。アプリを再起動してください";

using PageClock = std::chrono::steady_clock;

enum class LossResponse { reload, give_up };

// Reloads after a loss, but a page lost again within kRepeatWindow of its
// reload would only be lost again: then it gives up, for good.
class PageLossRule {
 public:
  static constexpr PageClock::duration kRepeatWindow = std::chrono::seconds(10);

  // The answer to a loss at `now`; a reload is remembered as made at `now`.
  LossResponse on_loss(PageClock::time_point now);

 private:
  std::optional<PageClock::time_point> last_reload_;
  bool given_up_ = false;
};

// How long the page has been unresponsive with no command running. A command
// that is running may keep the page waiting, so it restarts the count.
class UnresponsiveWatch {
 public:
  static constexpr PageClock::duration kLimit = std::chrono::seconds(30);

  // The page stopped answering at `now`.
  void start(PageClock::time_point now) { quiet_since_ = now; }

  // Checked while the page stays unresponsive: true once it has been so for
  // kLimit since the later of `start` and the last check that saw a command running.
  bool expired(PageClock::time_point now, bool command_running);

 private:
  PageClock::time_point quiet_since_{};
};

}  // namespace kelvo::desktop
