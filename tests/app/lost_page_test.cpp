// When the page is lost, the back end forgets its connection and its proposal
// slot: the next page starts disconnected with nothing to approve, and a
// command that was still running for the lost page cannot store or show its
// result.
#include "app/lost_page.h"
#include "app_test_support.h"

namespace kelvo::testing {
namespace {

using LostPage = AppTest;

TEST_F(LostPage, ForgetsTheConnectionAndTheProposal) {
  const std::string id = proposed();
  ASSERT_TRUE(slot().pending);
  ASSERT_TRUE(forget_lost_page(app.state()));
  EXPECT_APP_ERROR(app.call("gateway_status"), kNotConnected);
  EXPECT_FALSE(slot().pending);
  EXPECT_FALSE(slot().preview);
  EXPECT_APP_ERROR(approve(id), kNothingPending);
  // The next page connects as on a fresh start.
  ASSERT_TRUE(connect().ok);
  EXPECT_TRUE(app.call("gateway_status").ok);
}

TEST_F(LostPage, ResultsOfCommandsStillRunningAreDropped) {
  struct Case {
    const char* name;
    const char* scenario;
    std::string_view expected;
  };
  const Case cases[] = {
      {"connect_gateway", R"({"behaviours":{"models":[{"delay_ms":1500}]}})", kSessionEnded},
      {"ask_question", R"({"behaviours":{"chat":[{"delay_ms":1500}]}})", kSessionEnded},
      {"generate_proposal", R"({"behaviours":{"chat":[{"delay_ms":1500}]}})", kSessionEnded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command = c.name;
    std::string args = R"({"accessCode":"demo-code"})";
    if (command == "ask_question") {
      ASSERT_TRUE(connect().ok);
      args = R"({"question":"q","model":"kelvo-demo"})";
    } else if (command == "generate_proposal") {
      args = write_json(Json{{"previewId", previewed()}, {"task", "t"}, {"model", "kelvo-demo"}});
    }
    sim.set_scenario(c.scenario);
    const std::size_t before = sim.request_count();
    auto running = app.start(command, args);
    await_requests(before + 1);
    ASSERT_TRUE(forget_lost_page(app.state()));
    EXPECT_APP_ERROR(running.wait(), c.expected);
    EXPECT_APP_ERROR(app.call("gateway_status"), kNotConnected);
    EXPECT_FALSE(slot().pending);
    sim.set_scenario("{}");
  }
}

TEST_F(LostPage, ABrokenConnectionStillClearsTheSlot) {
  previewed();
  app.state().break_part_for_testing(AppState::Part::kConnectionNumber);
  auto forgotten = forget_lost_page(app.state());
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error().message(), "アプリの内部状態を読めません");
  EXPECT_FALSE(slot().preview);
}

}  // namespace
}  // namespace kelvo::testing
