// Many threads issue random commands, good and bad, against the simulator
// and a real repository while a monitor keeps checking the slot. Afterwards
// the state's invariants hold and every call was answered exactly once. Run
// under ThreadSanitizer by the tsan preset.
#include <atomic>
#include <mutex>
#include <random>

#include "app_test_support.h"

namespace kelvo::testing {
namespace {

class Stress : public AppTest {
 protected:
  Stress()
      : AppTest(GatewaySimOptions{.scenario = R"({"behaviours":{"chat":[{"delay_ms":30},{"delay_ms":5},{"delay_ms":60},
          {"delay_ms":10},{"delay_ms":40},{"delay_ms":20}],"models":[{"delay_ms":25},{"delay_ms":5}],
          "status":[{"delay_ms":15}]}})"}) {}

  // The ids the back end handed out last; threads race to use them.
  std::mutex ids_mutex;
  std::string preview_id = "none";
  std::string proposal_id = "none";

  void remember(const CommandOutcome& outcome, std::string& slot_id) {
    if (!outcome.ok) return;
    auto parsed = read_json(outcome.json);
    if (!parsed || !parsed->is_object() || !parsed->contains("id")) return;
    std::lock_guard lock(ids_mutex);
    slot_id = (*parsed)["id"].get<std::string>();
  }
  std::string id_of(const std::string& slot_id) {
    std::lock_guard lock(ids_mutex);
    return slot_id;
  }

  void one_random_call(std::mt19937& random) {
    const std::string root = repo.root().string();
    // Weighted so that questions and proposals often get as far as the gateway.
    static constexpr int kWeights[] = {2, 1, 1, 4, 5, 1, 3, 3, 4, 4, 3, 1, 1, 1};
    int pick = static_cast<int>(random() % 34);
    int choice = 0;
    while (pick >= kWeights[choice]) pick -= kWeights[choice++];
    switch (choice) {
      case 0: app.call("connect_gateway", R"({"accessCode":"demo-code"})"); break;
      case 1: app.call("connect_gateway", random() % 2 ? R"({"accessCode":"wrong"})" : R"({"accessCode":"  "})"); break;
      case 2: app.call("disconnect_gateway"); break;
      case 3: app.call("gateway_status"); break;
      case 4: app.call("ask_question", R"({"question":"q","model":"kelvo-demo"})"); break;
      case 5: app.call_with("open_repository", Json{{"path", random() % 4 ? root : "/nonexistent"}}); break;
      case 6:
      case 7: remember(app.call("preview_context", R"({"paths":["src/app.py","README.md"]})"), preview_id); break;
      case 8:
      case 9:
        remember(app.call_with("generate_proposal",
                               Json{{"previewId", id_of(preview_id)}, {"task", "t"}, {"model", "kelvo-demo"}}),
                 proposal_id);
        break;
      case 10: app.call_with("approve_proposal", Json{{"id", id_of(proposal_id)}}); break;
      case 11: app.call("discard_proposal"); break;
      case 12: app.call("preview_context", R"({"paths":[1]})"); break;
      default: app.call("no_such_command"); break;
    }
  }
};

TEST_F(Stress, RandomCommandsKeepTheInvariants) {
  ASSERT_TRUE(open(repo.root().string()).ok);
  std::atomic<bool> stop{false};
  std::atomic<int> both_seen{0};
  std::thread monitor([&] {
    while (!stop.load()) {
      auto held = app.state().lock_slot();
      if (held && (*held)->preview && (*held)->pending) ++both_seen;
      held = std::unexpected(std::string());  // release before yielding
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> callers;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    callers.emplace_back([this, seed] {
      std::mt19937 random(seed);
      for (int i = 0; i < 40; ++i) {
        one_random_call(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 10));
      }
    });
  }
  // Overlapping calls started without waiting, answered exactly once each.
  std::vector<PendingCall> unwaited;
  for (int i = 0; i < 10; ++i) {
    unwaited.push_back(app.start("gateway_status"));
    unwaited.push_back(app.start("discard_proposal"));
  }
  for (auto& caller : callers) caller.join();
  for (auto& call : unwaited) {
    call.wait();
    EXPECT_EQ(call.completions(), 1);
  }
  stop = true;
  monitor.join();

  EXPECT_EQ(both_seen.load(), 0);
  // The mix reached the slow paths (chats in flight while the state changed), not only the refusals.
  std::size_t chats = 0;
  for (const auto& request : sim.requests()) chats += request.path == "/v1/chat" ? 1 : 0;
  EXPECT_GT(chats, 0u);
  // Still consistent and usable: a disconnect leaves no code behind, and the full flow works.
  ASSERT_TRUE(app.call("disconnect_gateway").ok);
  EXPECT_EQ(app.state().current_session().error(), kNotConnected);
  auto slot_now = slot();
  EXPECT_FALSE(slot_now.preview || slot_now.pending);
  sim.set_scenario("{}");
  ASSERT_TRUE(connect().ok);
  ASSERT_TRUE(open(repo.root().string()).ok);
  auto shown = preview({"README.md"});
  ASSERT_TRUE(shown.ok) << shown.json;
  auto made = generate(outcome_json(shown)["id"]);
  ASSERT_TRUE(made.ok) << made.json;
  EXPECT_TRUE(approve(outcome_json(made)["id"]).ok);
}

}  // namespace
}  // namespace kelvo::testing
