// fetch_proposal against the gateway simulator on a free port: the answer is
// validated into a proposal, a refused answer becomes an error without code,
// and the exchange's own failures keep their codes.
#include <gtest/gtest.h>

#include "proposal/proposal.h"
#include "support/gateway_sim.h"

namespace kelvo {
namespace {

using testing::GatewaySim;

// Two files, of which the demo model's answer changes only notes.txt, as the first test expects.
const std::vector<ContextFile> kFiles = {{"notes.txt", "first\n"}, {"b.py", "x = 1\n"}};

// Checks the validated edit and its diff, and that exactly one request was sent, with a body equal
// to proposal_request for the same model, task and files.
TEST(FetchProposal, ValidatesTheDemoModelsAnswer) {
  GatewaySim sim;
  const auto proposal = fetch_proposal(sim.endpoint(), GatewaySim::kAccessCode, GatewaySim::kDemoModel, "追記して", kFiles);
  ASSERT_TRUE(proposal.has_value()) << proposal.error().message();
  EXPECT_EQ(proposal->files, (std::vector<ModelEdit>{{"notes.txt", "first\nKelvo demo: 追記して\n"}}));
  // The old range has one line, so it is written "-1" without ",1"; the new range has two lines.
  EXPECT_EQ(proposal->diff, "--- a/notes.txt\n+++ b/notes.txt\n@@ -1 +1,2 @@\n first\n+Kelvo demo: 追記して\n");
  const auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, write_json(proposal_request(GatewaySim::kDemoModel, "追記して", kFiles)));
}

TEST(FetchProposal, RefusedAnswerIsAnErrorWithoutCode) {
  // The chat answer is fenced text, which read_json rejects, so validation fails with read_json's
  // own message after the fixed prefix.
  GatewaySim sim({.scenario = R"({"behaviours":{"chat":[{"answer":"```json\n{}\n```"}]}})"});
  const auto proposal = fetch_proposal(sim.endpoint(), GatewaySim::kAccessCode, GatewaySim::kDemoModel, "t", kFiles);
  ASSERT_FALSE(proposal.has_value());
  // A validation failure is wrapped as a message only, so no code is carried.
  EXPECT_EQ(proposal.error().code(), std::nullopt);
  EXPECT_EQ(proposal.error().message(), "変更案がJSON形式ではありません: " + read_json("```json\n{}\n```").error());
}

TEST(FetchProposal, ExchangeFailuresKeepTheirCodes) {
  // A 429 answer is expected to equal failure_error for the same status and body, with its code
  // taken from the body's "code" field.
  GatewaySim sim({.scenario = R"({"behaviours":{"chat":[{"status":429,"json":{"code":"node_busy"}}]}})"});
  const auto proposal = fetch_proposal(sim.endpoint(), GatewaySim::kAccessCode, GatewaySim::kDemoModel, "t", kFiles);
  ASSERT_FALSE(proposal.has_value());
  EXPECT_EQ(proposal.error(), failure_error(429, R"({"code":"node_busy"})"));
  EXPECT_EQ(proposal.error().code(), "node_busy");
}

}  // namespace
}  // namespace kelvo
