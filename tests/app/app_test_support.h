// Shared fixture of the back-end suites: a gateway simulator on a free port, a
// headless dispatcher aimed at it, and a real git repository with a few files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/app_harness.h"
#include "support/gateway_sim.h"
#include "support/temp_repo.h"

namespace kelvo::testing {

// Application error texts the suites expect. Tests compare them through error_json, so the
// application's wording must match these exactly.
inline constexpr std::string_view kSessionEnded = "この接続は終了しました。接続し直してください";
inline constexpr std::string_view kNotConnected = "先にゲートウェイへ接続してください";
inline constexpr std::string_view kSuperseded = "新しい操作が始まったため、この変更案は失効しました";
inline constexpr std::string_view kPreviewFirst = "送信内容を先に確認してください";
inline constexpr std::string_view kPreviewUpdated = "送信内容が更新されました。確認し直してください";
inline constexpr std::string_view kNothingPending = "承認できる変更案がありません";
inline constexpr std::string_view kProposalUpdated = "変更案が更新されました。差分を確認し直してください";
inline constexpr std::string_view kFilesChanged = "確認後にファイルが変更されました。送信内容を確認し直してください";
inline constexpr std::string_view kUncommitted = "追跡済みファイルに未コミット変更があります。先に保存または退避してください";

// Binds the outcome to a reference so the expression is evaluated once, then checks that it failed
// and that its JSON equals error_json(message). The do/while(0) makes the macro a single
// statement, so it works after an if.
#define EXPECT_APP_ERROR(outcome, message)                           \
  do {                                                               \
    const ::kelvo::CommandOutcome& got_ = (outcome);                 \
    EXPECT_FALSE(got_.ok);                                           \
    EXPECT_EQ(got_.json, ::kelvo::testing::error_json(message));     \
  } while (0)

// Same shape as EXPECT_APP_ERROR, but the expected JSON comes from bridge_json, for refusals made
// by the bridge.
#define EXPECT_BRIDGE_ERROR(outcome, text)                           \
  do {                                                               \
    const ::kelvo::CommandOutcome& got_ = (outcome);                 \
    EXPECT_FALSE(got_.ok);                                           \
    EXPECT_EQ(got_.json, ::kelvo::testing::bridge_json(text));       \
  } while (0)

class AppTest : public ::testing::Test {
 protected:
  // app is built from sim.endpoint(), so sim must already exist. That holds because sim is
  // declared before app below.
  explicit AppTest(GatewaySimOptions options = {}) : sim(std::move(options)), app(sim.endpoint()) {}

  void SetUp() override {
    // A plain source file, a file with a non-ASCII name and a dotfile, all added in one initial
    // commit.
    repo.add("src/app.py", "print('hi')\n");
    repo.add("README.md", "# Demo\n");
    repo.add("notes/日本語.txt", "こんにちは\n");
    repo.add(".env", "SECRET=1\n");
    repo.commit("initial");
  }

  CommandOutcome connect(std::string_view code = GatewaySim::kAccessCode) {
    return app.call_with("connect_gateway", Json{{"accessCode", std::string(code)}});
  }
  CommandOutcome open(const std::string& path) { return app.call_with("open_repository", Json{{"path", path}}); }
  CommandOutcome preview(const std::vector<std::string>& paths) {
    return app.call_with("preview_context", Json{{"paths", paths}});
  }
  CommandOutcome generate(const std::string& preview_id, std::string_view task = "末尾にコメントを足す",
                          std::string_view model = GatewaySim::kDemoModel) {
    return app.call_with("generate_proposal",
                         Json{{"previewId", preview_id}, {"task", std::string(task)}, {"model", std::string(model)}});
  }
  CommandOutcome approve(const std::string& id) { return app.call_with("approve_proposal", Json{{"id", id}}); }

  // Connects, opens the repository and previews `paths`; returns the preview id.
  std::string previewed(const std::vector<std::string>& paths = {"src/app.py"}) {
    // EXPECT rather than ASSERT, because this helper returns a value. On failure it continues, and
    // the returned id may be empty.
    EXPECT_TRUE(connect().ok);
    EXPECT_TRUE(open(repo.root().string()).ok);
    auto shown = preview(paths);
    EXPECT_TRUE(shown.ok) << shown.json;
    // An answer without an id yields an empty string rather than throwing.
    return outcome_json(shown).value("id", "");
  }

  // As `previewed`, then generates; returns the proposal id.
  std::string proposed() {
    auto made = generate(previewed());
    EXPECT_TRUE(made.ok) << made.json;
    return outcome_json(made).value("id", "");
  }

  // Waits until the simulator has received `count` requests in all.
  void await_requests(std::size_t count) {
    // Polls every 5 ms for up to 20 s. FAIL() only returns from this helper, so the calling test
    // continues after a timeout.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sim.request_count() < count) {
      if (std::chrono::steady_clock::now() > until) FAIL() << "the simulator never got request " << count;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  struct Slot {
    bool preview;
    bool pending;
  };
  // Reads both flags while the slot lock is held, so the pair is consistent. If lock_slot yields
  // nothing, EXPECT_TRUE fails but the dereference still follows.
  Slot slot() {
    auto held = app.state().lock_slot();
    EXPECT_TRUE(held);
    return {(*held)->preview.has_value(), (*held)->pending.has_value()};
  }

  // Declaration order is construction order: sim, then app, then repo.
  GatewaySim sim;
  AppHarness app;
  TempRepo repo;
};

}  // namespace kelvo::testing
