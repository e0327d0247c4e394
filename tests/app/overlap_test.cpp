// Calls that overlap: the last operation to begin wins, and a slow gateway
// call never keeps the quick commands from being answered.
#include <cstdlib>

#include "app_test_support.h"

namespace kelvo::testing {
namespace {

using Overlap = AppTest;

TEST_F(Overlap, DisconnectWhileAQuestionAwaitsItsAnswer) {
  ASSERT_TRUE(connect().ok);
  sim.set_scenario(R"({"behaviours":{"chat":[{"delay_ms":1500}]}})");
  const std::size_t before = sim.request_count();
  auto question = app.start("ask_question", R"({"question":"q","model":"kelvo-demo"})");
  // Waiting until the simulator has seen one more request ensures the question is already in
  // flight when the disconnect starts, rather than not yet sent.
  await_requests(before + 1);
  auto disconnected = app.start("disconnect_gateway");
  // The disconnect is done immediately after start while the question still waits on its 1500 ms
  // reply, so disconnect_gateway does not wait for running chats.
  ASSERT_TRUE(disconnected.done());
  EXPECT_FALSE(question.done());
  EXPECT_APP_ERROR(question.wait(), kSessionEnded);
}

// A second connect ends the session the slow status read belongs to, so that read fails, while a
// fresh status call on the new session succeeds.
TEST_F(Overlap, ReconnectWhileAStatusIsReadFailsTheStatus) {
  ASSERT_TRUE(connect().ok);
  sim.set_scenario(R"({"behaviours":{"status":[{"delay_ms":1000}]}})");
  const std::size_t before = sim.request_count();
  auto status = app.start("gateway_status");
  await_requests(before + 1);
  ASSERT_TRUE(connect().ok);
  EXPECT_APP_ERROR(status.wait(), kSessionEnded);
  EXPECT_TRUE(app.call("gateway_status").ok);
}

TEST_F(Overlap, DiscardWhileAProposalIsGenerated) {
  const std::string preview_id = previewed();
  sim.set_scenario(R"({"behaviours":{"chat":[{"delay_ms":1500}]}})");
  // Clearing the log makes the count absolute, so await_requests(2) counts only this generation's
  // model list and chat.
  sim.clear_requests();
  auto generation = app.start("generate_proposal", write_json(Json{{"previewId", preview_id}, {"task", "t"}, {"model", "kelvo-demo"}}));
  await_requests(2);  // the model list, then the chat
  auto discarded = app.start("discard_proposal");
  ASSERT_TRUE(discarded.done());
  EXPECT_APP_ERROR(generation.wait(), kSuperseded);
  EXPECT_FALSE(slot().pending);
  EXPECT_FALSE(slot().preview);
}

TEST_F(Overlap, NewPreviewWhileAProposalIsGenerated) {
  const std::string preview_id = previewed();
  sim.set_scenario(R"({"behaviours":{"chat":[{"delay_ms":1500}]}})");
  sim.clear_requests();
  auto generation = app.start("generate_proposal", write_json(Json{{"previewId", preview_id}, {"task", "t"}, {"model", "kelvo-demo"}}));
  await_requests(2);
  auto newer = preview({"README.md"});
  ASSERT_TRUE(newer.ok);
  EXPECT_APP_ERROR(generation.wait(), kSuperseded);
  EXPECT_TRUE(slot().preview);  // the newer operation's state stands
  EXPECT_FALSE(slot().pending);
  // The newer preview's id still generates, so the superseded generation left the newer preview in
  // place.
  EXPECT_TRUE(generate(outcome_json(newer)["id"]).ok);
}

TEST_F(Overlap, TwoConnectsTheLaterWins) {
  sim.set_scenario(R"({"behaviours":{"models":[{"delay_ms":1500}]}})");
  auto first = app.start("connect_gateway", R"({"accessCode":"demo-code"})");
  await_requests(1);
  auto second = connect();
  ASSERT_TRUE(second.ok) << second.json;
  // The later connect is reported as session 2, and the status read below still reports 2 after
  // the first connect ends, so its late completion did not replace the later session.
  EXPECT_EQ(outcome_json(second)["session"], 2);
  EXPECT_APP_ERROR(first.wait(), kSessionEnded);
  auto status = app.call("gateway_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(outcome_json(status)["session"], 2);
}

TEST_F(Overlap, DisconnectWhileConnectingLeavesNoCode) {
  sim.set_scenario(R"({"behaviours":{"models":[{"delay_ms":1000}]}})");
  auto connecting = app.start("connect_gateway", R"({"accessCode":"demo-code"})");
  await_requests(1);
  ASSERT_TRUE(app.call("disconnect_gateway").ok);
  EXPECT_APP_ERROR(connecting.wait(), kSessionEnded);
  // Status still reports not connected, so the abandoned connect installed nothing after the
  // disconnect.
  EXPECT_APP_ERROR(app.call("gateway_status"), kNotConnected);
}

TEST_F(Overlap, QuickCommandsAreServedWhileLongChatsRun) {
  ASSERT_TRUE(connect().ok);
  sim.set_scenario(R"({"behaviours":{"chat":[{"delay_ms":4000},{"delay_ms":4000},{"delay_ms":4000}]}})");
  const std::size_t before = sim.request_count();
  std::vector<PendingCall> chats;
  for (int i = 0; i < 3; ++i) chats.push_back(app.start("ask_question", R"({"question":"q","model":"kelvo-demo"})"));
  await_requests(before + 3);
  auto status = app.start("gateway_status");
  // Each chat is held for 4000 ms, so an answer within 3000 ms shows gateway_status is not queued
  // behind them.
  EXPECT_TRUE(status.wait(std::chrono::milliseconds(3000)).ok);  // well before any chat ends
  ASSERT_TRUE(open(repo.root().string()).ok);
  EXPECT_TRUE(preview({"README.md"}).ok);
  // The chats are still unfinished here, so open and preview were answered while all three were in
  // flight.
  for (auto& chat : chats) EXPECT_FALSE(chat.done());
  EXPECT_TRUE(app.start("discard_proposal").done());
  for (auto& chat : chats) EXPECT_TRUE(chat.wait().ok);
}

TEST_F(Overlap, FailedApprovalAfterADiscardDropsTheProposal) {
  const std::string id = proposed();
  // A git first on the search path whose "worktree add" waits and fails makes
  // the worktree step slow and unsuccessful (the repository's own hooks never run).
  std::string real_git = run_command({"sh", "-c", "command -v git"}).out;
  // pop_back drops the trailing newline that command -v prints before the path is spliced into the
  // script.
  real_git.pop_back();
  TempDir bin;
  // The wrapper acts only when the third argument is worktree, sleeping a second and exiting 1;
  // every other git call is handed to the real binary by exec.
  bin.write("git", "#!/bin/sh\nif [ \"$3\" = worktree ]; then sleep 1; echo 'fatal: refused' >&2; exit 1; fi\nexec '" +
                       real_git + "' \"$@\"\n");
  // Execute permission is needed for the shell to run the wrapper found through PATH.
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  // Restoring PATH in a destructor puts the old search path back even when an ASSERT leaves the
  // test early.
  struct RestorePath {
    std::string old = std::getenv("PATH");
    ~RestorePath() { ::setenv("PATH", old.c_str(), 1); }
  } restore;
  ::setenv("PATH", (bin.path().string() + ":" + restore.old).c_str(), 1);
  auto approval = app.start("approve_proposal", write_json(Json{{"id", id}}));
  // 300 ms falls inside the wrapper's one-second sleep, so the approval is checked while still in
  // its worktree step.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_FALSE(approval.done());
  EXPECT_TRUE(app.start("discard_proposal").done());
  // The approval fails, and after the discard nothing is pending, so its id is refused.
  EXPECT_FALSE(approval.wait().ok);
  EXPECT_FALSE(slot().pending);
  EXPECT_APP_ERROR(approve(id), kNothingPending);
}

TEST_F(Overlap, ShutdownWaitsForAPendingChatAndAnswersIt) {
  std::optional<PendingCall> chat;
  {
    // A separate harness is used so its destruction can happen in the middle of the test while the
    // chat is still running.
    AppHarness short_lived(sim.endpoint());
    ASSERT_TRUE(short_lived.call_with("connect_gateway", Json{{"accessCode", "demo-code"}}).ok);
    sim.set_scenario(R"({"behaviours":{"chat":[{"delay_ms":800}]}})");
    const std::size_t before = sim.request_count();
    chat = short_lived.start("ask_question", R"({"question":"q","model":"kelvo-demo"})");
    await_requests(before + 1);
  }  // the dispatcher and the state go here, with the chat in flight
  // Leaving the scope waited for the 800 ms chat, which completed exactly once, with a successful
  // answer.
  ASSERT_TRUE(chat->done());
  EXPECT_EQ(chat->completions(), 1);
  EXPECT_TRUE(chat->wait().ok);
}

}  // namespace
}  // namespace kelvo::testing
