// A long generation seen from the page's side: chat_progress while the
// answer arrives slowly, cancel_chat during it, and what a cancel leaves (the
// preview, the next connection's chats).
#include <regex>
#include <set>

#include "app_test_support.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kIdle = R"({"active":false,"receivedBytes":0,"answerChars":0,"elapsedMs":0})";
const std::string kAbortedJson = R"({"code":"client_aborted","message":"依頼を取り消しました"})";
// The demo model's own answer, one event every `event_ms`.
std::string slow_chats(int count, int event_ms) {
  std::string list;
  for (int i = 0; i < count; ++i) list += (i ? "," : "") + std::string(R"({"event_ms":)") + std::to_string(event_ms) + "}";
  return R"({"behaviours":{"chat":[)" + list + "]}}";
}

class Cancel : public AppTest {
 protected:
  Json progress() {
    auto outcome = app.call("chat_progress");
    EXPECT_TRUE(outcome.ok) << outcome.json;
    return outcome_json(outcome);
  }
  // Waits until the running chat has received part of its body.
  void await_body() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (progress()["receivedBytes"] == 0) {
      if (std::chrono::steady_clock::now() > until) FAIL() << "no body arrived";
      std::this_thread::sleep_for(5ms);
    }
  }
  // Waits until the simulator saw the client leave a stream before its end.
  bool eventually_abandoned() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (sim.abandoned_streams() == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  PendingCall start_generation(const std::string& preview_id) {
    return app.start("generate_proposal",
                     write_json(Json{{"previewId", preview_id}, {"task", "末尾にコメントを足す"}, {"model", "kelvo-demo"}}));
  }
  PendingCall start_question() { return app.start("ask_question", R"({"question":"q","model":"kelvo-demo"})"); }
};

TEST_F(Cancel, ProgressGrowsDuringASlowGenerationAndIsIdleAfterIt) {
  const std::string preview_id = previewed();
  EXPECT_EQ(app.call("chat_progress").json, kIdle);
  sim.set_scenario(slow_chats(1, 150));
  auto generation = start_generation(preview_id);

  const std::regex shape(R"(\{"active":true,"receivedBytes":\d+,"answerChars":\d+,"elapsedMs":\d+\})");
  std::vector<Json> seen;
  while (!generation.done()) {
    auto outcome = app.call("chat_progress");
    ASSERT_TRUE(outcome.ok);
    if (outcome.json == kIdle) {  // not yet registered, or just ended
      if (!seen.empty()) break;
      std::this_thread::sleep_for(5ms);
      continue;
    }
    EXPECT_TRUE(std::regex_match(outcome.json, shape)) << outcome.json;
    seen.push_back(outcome_json(outcome));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(generation.wait().ok) << generation.wait().json;

  std::set<std::uint64_t> partial_sizes;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i]["receivedBytes"], seen[i - 1]["receivedBytes"]);
    EXPECT_GE(seen[i]["answerChars"], seen[i - 1]["answerChars"]);
    if (seen[i]["receivedBytes"] > 0 && seen[i]["answerChars"] > 0) partial_sizes.insert(seen[i]["receivedBytes"].get<std::uint64_t>());
  }
  EXPECT_GE(partial_sizes.size(), 3u);  // the figures changed while the answer arrived
  EXPECT_EQ(app.call("chat_progress").json, kIdle);
}

TEST_F(Cancel, CancelledProposalKeepsThePreviewForAnotherSend) {
  const std::string preview_id = previewed();
  sim.set_scenario(slow_chats(1, 2000));
  auto generation = start_generation(preview_id);
  await_body();

  auto cancelled = app.start("cancel_chat");
  ASSERT_TRUE(cancelled.done());
  EXPECT_EQ(cancelled.wait().json, "null");
  const auto refused = generation.wait(1s);  // the contract the page relies on
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, kAbortedJson);
  EXPECT_EQ(app.call("chat_progress").json, kIdle);
  EXPECT_TRUE(eventually_abandoned());

  EXPECT_TRUE(slot().preview);
  EXPECT_FALSE(slot().pending);
  auto again = generate(preview_id);  // the same preview, no new selection
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_TRUE(approve(outcome_json(again)["id"]).ok);
}

TEST_F(Cancel, CancelWhileTheChecksRunStopsTheChatBeforeItIsSent) {
  const std::string preview_id = previewed();
  sim.set_scenario(R"({"behaviours":{"models":[{"delay_ms":800}]}})");
  sim.clear_requests();
  auto generation = start_generation(preview_id);
  await_requests(1);  // the model list, held back
  EXPECT_EQ(app.call("cancel_chat").json, "null");
  EXPECT_EQ(generation.wait().json, kAbortedJson);
  EXPECT_EQ(sim.request_count(), 1u);  // no chat went out
  EXPECT_TRUE(slot().preview);
}

TEST_F(Cancel, NothingRunningAnswersNullAndTheNextConnectionIsUntouched) {
  ASSERT_TRUE(connect().ok);
  EXPECT_EQ(app.call("cancel_chat").json, "null");
  EXPECT_EQ(app.call("chat_progress").json, kIdle);

  // A question of connection 1 still runs when connection 2 begins.
  sim.set_scenario(slow_chats(2, 400));
  sim.clear_requests();
  auto first = start_question();
  await_requests(1);
  ASSERT_TRUE(connect().ok);
  EXPECT_EQ(app.call("chat_progress").json, kIdle);  // connection 2 runs nothing yet

  auto second = start_question();
  await_requests(3);  // the reconnect's model list, then the second chat
  EXPECT_EQ(app.call("cancel_chat").json, "null");
  EXPECT_EQ(second.wait(1s).json, kAbortedJson);
  // The first was not cancelled: it ran to its end, then found its connection gone.
  EXPECT_APP_ERROR(first.wait(), kSessionEnded);

  // The cancel does not stay behind for later chats.
  auto third = app.call("ask_question", R"({"question":"q","model":"kelvo-demo"})");
  EXPECT_TRUE(third.ok) << third.json;
}

TEST_F(Cancel, CommandsAreRoutedAndRefuseArgumentTextsThatAreNoObject) {
  for (std::string_view name : {"chat_progress", "cancel_chat"}) EXPECT_TRUE(Dispatcher::is_command(name)) << name;
  EXPECT_FALSE(Dispatcher::is_command("Cancel_chat"));
  EXPECT_EQ(app.call("chat_progress", "").json, kIdle);  // an omitted argument object
  EXPECT_EQ(app.call("cancel_chat", "null").json, "null");
  EXPECT_BRIDGE_ERROR(app.call("chat_progress", "[1]"),
                      "invalid args for command `chat_progress`: invalid type: sequence, expected a map");
  EXPECT_BRIDGE_ERROR(app.call("cancel_chat", "{"),
                      "invalid args for command `cancel_chat`: not one JSON value (syntax error at byte 2)");
}

}  // namespace
}  // namespace kelvo::testing
