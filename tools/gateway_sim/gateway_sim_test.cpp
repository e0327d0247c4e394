// The simulator as other tests rely on it: one CA however many start at once,
// the demo model's answers accepted by the real proposal pipeline, and
// scenario mistakes reported instead of silently ignored.
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/chat.h"
#include "proposal/proposal.h"
#include "proposal/revision.h"
#include "support/gateway_sim.h"
#include "support/temp_repo.h"

namespace kelvo {
namespace {

using testing::GatewaySim;

// Three threads construct simulators at once over one state directory; after the joins every
// simulator must report exactly the bytes of ca.pem, and a models fetch that verifies the server
// certificate must succeed against each of them.
TEST(GatewaySimulator, SimulatorsStartingTogetherShareOneCertificateAuthority) {
  testing::TempDir state;
  std::vector<std::unique_ptr<GatewaySim>> sims(3);
  std::vector<std::thread> starters;
  for (auto& sim : sims) {
    // Each thread writes only its own slot of `sims`, which is sized up front and never resized,
    // so the threads share no element.
    starters.emplace_back([&sim, &state] { sim = std::make_unique<GatewaySim>(testing::GatewaySimOptions{.state_dir = state.path()}); });
  }
  for (auto& t : starters) t.join();
  // Read only after every join, so all three starts have finished writing the state directory.
  const std::string ca = state.read("ca.pem");
  for (const auto& sim : sims) {
    ASSERT_TRUE(sim);
    EXPECT_EQ(sim->ca_pem(), ca);
    auto models = fetch_models(sim->endpoint(), GatewaySim::kAccessCode);  // its certificate chains to that CA
    EXPECT_TRUE(models) << models.error().message();
  }
  // A later start reuses the files.
  GatewaySim again({.state_dir = state.path()});
  EXPECT_EQ(again.ca_pem(), ca);
}

TEST(GatewaySimulator, DemoModelAnswersAProposalThatPassesValidation) {
  GatewaySim sim;
  const std::vector<ContextFile> files = {{"src/app.py", "print('hi')\n"}, {"README.md", "# App\n"}};
  auto proposal = fetch_proposal(sim.endpoint(), GatewaySim::kAccessCode, GatewaySim::kDemoModel,
                                 "挨拶を丁寧にする", files);
  ASSERT_TRUE(proposal) << proposal.error().message();
  ASSERT_EQ(proposal->files.size(), 1u);
  EXPECT_EQ(proposal->files[0].path, "src/app.py");
  // The edit keeps the old content and appends "# Kelvo demo: " plus the task text as one new
  // line.
  EXPECT_EQ(proposal->files[0].content, "print('hi')\n# Kelvo demo: 挨拶を丁寧にする\n");
  EXPECT_NE(proposal->diff.find("+# Kelvo demo: 挨拶を丁寧にする\n"), std::string::npos) << proposal->diff;
}

TEST(GatewaySimulator, DemoModelRevisesItsPreviousProposalAsTheFeedbackNames) {
  GatewaySim sim;
  const std::vector<ContextFile> files = {{"src/app.py", "print('hi')\n"}, {"README.md", "# App\n"}};
  // The previous proposal is the input to the revision, not the original file.
  const std::vector<ModelEdit> previous = {{"src/app.py", "print('hi')\n# Kelvo demo: 挨拶\n"}};
  struct Case {
    std::string feedback;
    std::string content;
  };
  // First case: 'hi' becomes 'hello' inside the previous content. Second: feedback with no
  // 「A」を「B」に form appends a 修正 line quoting it. Third: the pattern matches but 無い does not occur,
  // so the result falls back to appending the quoted feedback.
  const Case cases[] = {
      {"「hi」を「hello」に", "print('hello')\n# Kelvo demo: 挨拶\n"},
      {"もっと丁寧に", "print('hi')\n# Kelvo demo: 挨拶\n# Kelvo demo 修正: もっと丁寧に\n"},
      {"「無い」を「x」に", "print('hi')\n# Kelvo demo: 挨拶\n# Kelvo demo 修正: 「無い」を「x」に\n"},
  };
  for (const Case& c : cases) {
    auto revised = fetch_revision(sim.endpoint(), GatewaySim::kAccessCode, GatewaySim::kDemoModel,
                                  {"挨拶", files, previous, c.feedback});
    ASSERT_TRUE(revised) << revised.error().message();
    ASSERT_EQ(revised->files.size(), 1u);
    EXPECT_EQ(revised->files[0], (ModelEdit{"src/app.py", c.content})) << c.feedback;
  }
}

TEST(GatewaySimulator, DemoModelAnswersAQuestion) {
  GatewaySim sim;
  // kelvo-demo-small is in the default model list, so this chat is not refused as
  // model_unavailable.
  const Json question = {{"model", "kelvo-demo-small"},
                         {"messages", Json::array({Json{{"role", "user"}, {"content", "元気？"}}})}};
  auto answer = post_chat(sim.endpoint(), GatewaySim::kAccessCode, question);
  ASSERT_TRUE(answer) << answer.error().message();
  // The demo answer quotes the question back.
  EXPECT_NE(answer->find("元気？"), std::string::npos);
}

TEST(GatewaySimulator, RefusesAnInvalidScenario) {
  GatewaySim sim;
  // Each scenario breaks one rule: text that is not JSON, the unknown member "statuz", the unknown
  // endpoint "nope", two body members in one behaviour, and pad_to 2 below a 3-byte body.
  for (const char* scenario : {"not json", R"({"behaviours":{"chat":[{"statuz":500}]}})",
                               R"({"behaviours":{"nope":[]}})", R"({"behaviours":{"chat":[{"body":"a","json":1}]}})",
                               R"({"behaviours":{"chat":[{"body":"abc","pad_to":2}]}})"}) {
    EXPECT_THROW(sim.set_scenario(scenario), std::runtime_error) << scenario;
  }
}

}  // namespace
}  // namespace kelvo
