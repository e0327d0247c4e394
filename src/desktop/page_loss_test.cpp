// Tests of the page-loss rules: a reload unless lost again soon after one, and
// the unresponsive watch that a running command restarts.
#include "desktop/page_loss.h"

#include <gtest/gtest.h>

namespace kelvo::desktop {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A fixed point on the steady clock, so that every case sees the same times whenever the test
// runs.
const PageClock::time_point kStart{seconds(1000)};

TEST(PageLossRule, ReloadsUnlessLostAgainWithinTenSecondsOfTheReload) {
  struct Case {
    const char* name;
    std::initializer_list<PageClock::duration> losses;  // after kStart
    LossResponse last;
  };
  // Traced for the window case: the losses at 0 s and 12 s each reload, then 20 − 12 = 8 s is
  // under 10 s, so the rule gives up. A loss at exactly 10 s still reloads because the comparison
  // is strict.
  const Case cases[] = {
      {"a first loss", {seconds(0)}, LossResponse::reload},
      {"lost just before ten seconds", {seconds(0), milliseconds(9999)}, LossResponse::give_up},
      {"lost at ten seconds", {seconds(0), seconds(10)}, LossResponse::reload},
      {"losses spaced wider than the window", {seconds(0), seconds(15), seconds(30)}, LossResponse::reload},
      {"the window counts from the latest reload", {seconds(0), seconds(12), seconds(20)}, LossResponse::give_up},
      {"given up stays given up", {seconds(0), seconds(1), seconds(60)}, LossResponse::give_up},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh rule, because a rule that has given up never reloads again.
    PageLossRule rule;
    // Only the answer to the latest loss is kept; earlier answers are overwritten.
    LossResponse response{};
    for (auto after : c.losses) response = rule.on_loss(kStart + after);
    EXPECT_EQ(response, c.last);
  }
}

TEST(UnresponsiveWatch, ExpiresAfterThirtyQuietSeconds) {
  UnresponsiveWatch watch;
  watch.start(kStart);
  EXPECT_FALSE(watch.expired(kStart + seconds(29), false));
  EXPECT_TRUE(watch.expired(kStart + seconds(30), false));
}

TEST(UnresponsiveWatch, ARunningCommandRestartsTheCount) {
  UnresponsiveWatch watch;
  watch.start(kStart);
  // This check runs with a command running, which moves the start of the quiet count to 40 s.
  // Expiry therefore comes at 40 + 30 = 70 s and not at 30 s.
  EXPECT_FALSE(watch.expired(kStart + seconds(40), true));
  EXPECT_FALSE(watch.expired(kStart + seconds(69), false));
  EXPECT_TRUE(watch.expired(kStart + seconds(70), false));
}

}  // namespace
}  // namespace kelvo::desktop
