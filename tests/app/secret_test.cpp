// The access code's copies in the back end: every buffer that held it is
// zeroed before it is freed, and none is left once the connection ends.
// Links allocation_watch.cpp, which replaces operator new and delete.
#include "allocation_watch.h"
#include "app/command_args.h"
#include "app/lost_page.h"
#include "app_test_support.h"
#include "util/wiped_text.h"

namespace kelvo::testing {
namespace {

// Long enough that no string keeps it inline in its own object.
constexpr std::string_view kSecret = "kelvo-access-code-6b1f0e2d9c8a7f35";

// The page's argument text for connect_gateway, in a buffer that is wiped by its owner.
class ConnectArgs {
 public:
  explicit ConnectArgs(std::string_view code) {
    text_.reserve(256);
    text_ += R"({"accessCode":")";
    text_ += code;
    text_ += R"("})";
  }
  ~ConnectArgs() { wipe_string(text_); }
  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

TEST(SecretLifetime, RefusedStoreWipesTheGivenCode) {
  AllocationWatch watch(kSecret);
  {
    AppState state;
    const auto first = *state.begin_session();
    ASSERT_TRUE(state.begin_session());
    EXPECT_FALSE(state.store_access_code(first, WipedText(kSecret)));
    EXPECT_EQ(watch.live_copies(), 0u);
  }
  EXPECT_EQ(watch.unwiped_frees(), 0u);
}

TEST(SecretLifetime, EndingTheSessionWipesTheStoredCodeAndEveryCopy) {
  AllocationWatch watch(kSecret);
  AppState state;
  ASSERT_TRUE(state.store_access_code(*state.begin_session(), WipedText(kSecret)));
  {
    auto copy = state.current_session();
    ASSERT_TRUE(copy);
    EXPECT_EQ(watch.live_copies(), 2u);
  }
  EXPECT_EQ(watch.live_copies(), 1u);
  ASSERT_TRUE(state.store_access_code(1, WipedText("replacement-code-that-is-long")));  // replaces: old one wiped
  ASSERT_TRUE(state.store_access_code(1, WipedText(kSecret)));
  ASSERT_TRUE(state.begin_session());
  EXPECT_EQ(watch.live_copies(), 0u);
  EXPECT_EQ(watch.unwiped_frees(), 0u);
}

TEST(SecretLifetime, ReadingTheArgumentsLeavesNoUnwipedBuffer) {
  ConnectArgs args(kSecret);
  AllocationWatch watch(kSecret);
  {
    auto read = CommandArgs::read("connect_gateway", args.text());
    ASSERT_TRUE(read);
    auto code = read->secret("accessCode");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->view(), kSecret);
  }
  EXPECT_EQ(watch.unwiped_frees(), 0u);
  {
    // A refused argument text is not echoed, so its copy is not kept in the message either.
    std::string broken(args.text().substr(0, args.text().size() - 2));
    auto refused = CommandArgs::read("connect_gateway", broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().find(kSecret), std::string::npos);
    wipe_string(broken);
  }
  EXPECT_EQ(watch.live_copies(), 0u);
  EXPECT_EQ(watch.unwiped_frees(), 0u);
}

class SecretThroughTheDispatcher : public AppTest {
 protected:
  SecretThroughTheDispatcher()
      : AppTest(GatewaySimOptions{.scenario = R"({"access_code":")" + std::string(kSecret) + R"("})"}) {}
};

TEST_F(SecretThroughTheDispatcher, NoCopyRemainsAfterDisconnect) {
  ConnectArgs args(kSecret);
  AllocationWatch watch(kSecret);
  auto connected = app.start("connect_gateway", args.text()).wait();
  ASSERT_TRUE(connected.ok) << connected.json;
  ASSERT_TRUE(app.call("gateway_status").ok);
  ASSERT_TRUE(app.call("ask_question", R"({"question":"q","model":"kelvo-demo"})").ok);
  EXPECT_EQ(watch.live_copies(), 1u);  // the stored code
  ASSERT_TRUE(app.call("disconnect_gateway").ok);
  EXPECT_EQ(watch.live_copies(), 0u);
  EXPECT_EQ(watch.unwiped_frees(), 0u);
}

TEST_F(SecretThroughTheDispatcher, NoCopyRemainsAfterThePageIsLost) {
  ConnectArgs args(kSecret);
  AllocationWatch watch(kSecret);
  ASSERT_TRUE(app.start("connect_gateway", args.text()).wait().ok);
  EXPECT_EQ(watch.live_copies(), 1u);
  ASSERT_TRUE(forget_lost_page(app.state()));
  EXPECT_EQ(watch.live_copies(), 0u);
  EXPECT_EQ(watch.unwiped_frees(), 0u);
}

TEST_F(SecretThroughTheDispatcher, NoCopyRemainsAfterARefusedStore) {
  sim.set_scenario(R"({"access_code":")" + std::string(kSecret) + R"(","behaviours":{"models":[{"delay_ms":1000}]}})");
  ConnectArgs args(kSecret);
  AllocationWatch watch(kSecret);
  auto connecting = app.start("connect_gateway", args.text());
  // Not await_requests: the simulator's request log holds the code in this process too.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(app.call("disconnect_gateway").ok);
  EXPECT_APP_ERROR(connecting.wait(), kSessionEnded);  // its store was refused
  EXPECT_EQ(watch.live_copies(), 0u);
  EXPECT_EQ(watch.unwiped_frees(), 0u);
}


TEST_F(SecretThroughTheDispatcher, NoCopyRemainsAfterAProposalAndItsRevision) {
  ConnectArgs args(kSecret);
  AllocationWatch watch(kSecret);
  ASSERT_TRUE(app.start("connect_gateway", args.text()).wait().ok);
  ASSERT_TRUE(open(repo.root().string()).ok);
  auto shown = preview({"src/app.py"});
  ASSERT_TRUE(shown.ok) << shown.json;
  auto made = generate(outcome_json(shown)["id"]);
  ASSERT_TRUE(made.ok) << made.json;
  auto revision = app.call_with("preview_revision", Json{{"id", outcome_json(made)["id"]}, {"feedback", "直す"}});
  ASSERT_TRUE(revision.ok) << revision.json;
  ASSERT_TRUE(generate(outcome_json(revision)["id"]).ok);
  EXPECT_EQ(watch.live_copies(), 1u);  // the stored code
  ASSERT_TRUE(app.call("disconnect_gateway").ok);
  EXPECT_EQ(watch.live_copies(), 0u);
  EXPECT_EQ(watch.unwiped_frees(), 0u);
}

}  // namespace
}  // namespace kelvo::testing
