// Revisions from the page's side, through the dispatcher and the gateway
// simulator's demo model: what the revision preview shows is what is sent,
// the revised proposal replaces the previous one, and every way a revision
// can end short of that leaves the previous proposal pending.
#include <fstream>
#include <regex>

#include "app_test_support.h"
#include "util/uuid.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTask = "末尾にコメントを足す";
constexpr std::string_view kTooMany = "修正は5回までです";
constexpr std::string_view kFeedbackLength = "修正の依頼は1〜4000文字で入力してください";

bool is_uuid_v4(const std::string& id) {
  return std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

class Revision : public AppTest {
 protected:
  CommandOutcome preview_revision(const std::string& id, std::string_view feedback) {
    return app.call_with("preview_revision", Json{{"id", id}, {"feedback", std::string(feedback)}});
  }
  // Previews and sends a revision of `id`; returns the revised proposal.
  Json revised(const std::string& id, std::string_view feedback) {
    auto shown = preview_revision(id, feedback);
    EXPECT_TRUE(shown.ok) << shown.json;
    auto made = generate(outcome_json(shown)["id"], kTask);
    EXPECT_TRUE(made.ok) << made.json;
    return outcome_json(made);
  }
  std::string written(const CommandOutcome& approved, std::string_view path) {
    std::ifstream in(fs::path(outcome_json(approved)["path"].get<std::string>()) / path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // The user message of the last chat request the simulator received.
  Json last_user_message() {
    const auto requests = sim.requests();
    EXPECT_FALSE(requests.empty());
    const Json body = Json::parse(requests.back().body);
    return Json::parse(body["messages"][1]["content"].get<std::string>());
  }
};

TEST_F(Revision, PreviewThenSendReplacesTheProposalAndApprovalWritesTheRevisedContents) {
  const std::string first = proposed();
  const std::string previous_content = "print('hi')\n# Kelvo demo: 末尾にコメントを足す\n";

  auto shown = preview_revision(first, "「hi」を「hello」に");
  ASSERT_TRUE(shown.ok) << shown.json;
  const Json view = outcome_json(shown);
  const std::string revision_id = view["id"];
  EXPECT_TRUE(is_uuid_v4(revision_id));
  EXPECT_NE(revision_id, first);
  EXPECT_EQ(shown.json, R"({"id":")" + revision_id +
                            R"(","round":1,"task":"末尾にコメントを足す","files":[{"path":"src/app.py","content":"print('hi')\n"}],)"
                            R"("proposed":[{"path":"src/app.py","content":"print('hi')\n# Kelvo demo: 末尾にコメントを足す\n"}],)"
                            R"("feedback":"「hi」を「hello」に"})");
  EXPECT_TRUE(slot().pending);  // the previous proposal stays until the revision arrives

  auto made = generate(revision_id, kTask);
  ASSERT_TRUE(made.ok) << made.json;
  const Json second = outcome_json(made);
  EXPECT_TRUE(is_uuid_v4(second["id"]));
  EXPECT_EQ(second["summary"], "デモ: src/app.py の「hi」を「hello」に直します");
  // The diff is against the file as first sent, not against the previous proposal.
  EXPECT_EQ(second["diff"], "--- a/src/app.py\n+++ b/src/app.py\n@@ -1 +1,2 @@\n-print('hi')\n+print('hello')\n"
                            "+# Kelvo demo: 末尾にコメントを足す\n");
  // What went out is what the preview showed.
  const Json sent = last_user_message();
  EXPECT_EQ(sent, Json::parse(R"({"feedback":"「hi」を「hello」に","previous_files":[{"content":)" +
                              write_json(Json(previous_content)) +
                              R"(,"path":"src/app.py"}],"selected_files":[{"content":"print('hi')\n","path":"src/app.py"}],)"
                              R"("task":"末尾にコメントを足す"})"));

  EXPECT_APP_ERROR(approve(first), kProposalUpdated);  // replaced
  auto approved = approve(second["id"]);
  ASSERT_TRUE(approved.ok) << approved.json;
  EXPECT_EQ(written(approved, "src/app.py"), "print('hello')\n# Kelvo demo: 末尾にコメントを足す\n");
  EXPECT_EQ(repo.read("src/app.py"), "print('hi')\n");
}

TEST_F(Revision, LaterRoundsSendOnlyThePreviousProposalsContentsAndTheNewFeedback) {
  std::string id = proposed();
  id = revised(id, "一回目の依頼")["id"];
  auto shown = preview_revision(id, "二回目の依頼");
  ASSERT_TRUE(shown.ok) << shown.json;
  EXPECT_EQ(outcome_json(shown)["round"], 2);
  sim.clear_requests();
  auto made = generate(outcome_json(shown)["id"], kTask);
  ASSERT_TRUE(made.ok) << made.json;
  const Json sent = last_user_message();
  EXPECT_EQ(sent["feedback"], "二回目の依頼");
  EXPECT_EQ(sent["previous_files"], Json::parse(R"([{"content":"print('hi')\n# Kelvo demo: 末尾にコメントを足す\n)"
                                                R"(# Kelvo demo 修正: 一回目の依頼\n","path":"src/app.py"}])"));
  EXPECT_EQ(sent["selected_files"], Json::parse(R"([{"content":"print('hi')\n","path":"src/app.py"}])"));
  // The earlier feedback is nowhere in the request except inside the previous contents it produced.
  const std::string body = sim.requests().back().body;
  EXPECT_EQ(body.find("一回目の依頼"), body.find("Kelvo demo 修正: 一回目の依頼") + std::string("Kelvo demo 修正: ").size());
}

TEST_F(Revision, FiveRevisionsThenTheSixthIsRefused) {
  std::string id = proposed();
  for (int round = 1; round <= 5; ++round) {
    auto shown = preview_revision(id, "修正" + std::to_string(round));
    ASSERT_TRUE(shown.ok) << round << shown.json;
    EXPECT_EQ(outcome_json(shown)["round"], round);
    auto made = generate(outcome_json(shown)["id"], kTask);
    ASSERT_TRUE(made.ok) << round << made.json;
    id = outcome_json(made)["id"];
  }
  EXPECT_APP_ERROR(preview_revision(id, "六回目"), kTooMany);
  EXPECT_TRUE(approve(id).ok);  // the fifth revision is still there to approve
  // A new first preview starts the count again.
  const std::string fresh = proposed();
  EXPECT_TRUE(preview_revision(fresh, "また直す").ok);
}

TEST_F(Revision, StaleAndUsedIdsAreRefused) {
  EXPECT_APP_ERROR(preview_revision("x", "直す"), kNothingPending);
  const std::string first = proposed();
  EXPECT_APP_ERROR(preview_revision("00000000-0000-4000-8000-000000000000", "直す"), kProposalUpdated);

  auto older = preview_revision(first, "古い依頼");
  auto newer = preview_revision(first, "新しい依頼");
  ASSERT_TRUE(older.ok && newer.ok);
  // An older revision preview is refused and the proposal stays pending.
  EXPECT_APP_ERROR(generate(outcome_json(older)["id"], kTask), kPreviewUpdated);
  EXPECT_TRUE(slot().pending);
  // The task is the one the preview shows.
  EXPECT_APP_ERROR(generate(outcome_json(newer)["id"], "別の依頼"), kPreviewUpdated);

  auto made = generate(outcome_json(newer)["id"], kTask);
  ASSERT_TRUE(made.ok) << made.json;
  // The revised proposal replaced the previous one, whose id no longer revises anything.
  EXPECT_APP_ERROR(preview_revision(first, "直す"), kProposalUpdated);
  // A used revision preview is gone, as a used first preview is.
  EXPECT_APP_ERROR(generate(outcome_json(newer)["id"], kTask), kPreviewFirst);

  // A new first preview or a discard ends the revisions of the old proposal.
  const std::string again = proposed();
  auto pending_preview = preview_revision(again, "直す");
  ASSERT_TRUE(pending_preview.ok);
  EXPECT_TRUE(app.call("discard_proposal").ok);
  EXPECT_APP_ERROR(generate(outcome_json(pending_preview)["id"], kTask), kPreviewFirst);
  EXPECT_APP_ERROR(preview_revision(again, "直す"), kNothingPending);
}

TEST_F(Revision, FeedbackIsOneTo4000CharactersAndTheArgumentsAreChecked) {
  const std::string id = proposed();
  for (const std::string& feedback : {std::string(), std::string(" \n\u3000"), std::string(4001, 'a')}) {
    EXPECT_APP_ERROR(preview_revision(id, feedback), kFeedbackLength);
  }
  std::string longest;
  for (int i = 0; i < 4000; ++i) longest += "修";
  EXPECT_TRUE(preview_revision(id, longest).ok);
  EXPECT_BRIDGE_ERROR(app.call("preview_revision", R"({"id":"x"})"),
                      "command preview_revision missing required key feedback");
  EXPECT_BRIDGE_ERROR(app.call("preview_revision", R"({"id":"x","feedback":1})"),
                      "invalid args `feedback` for command `preview_revision`: invalid type: integer `1`, expected a string");
  EXPECT_TRUE(slot().pending);
}

TEST_F(Revision, FilesChangedOnDiskAreRefusedAsForAFirstSend) {
  const std::string id = proposed();
  auto shown = preview_revision(id, "直す");
  ASSERT_TRUE(shown.ok);
  repo.write("src/app.py", "print('changed')\n");
  // Before sending, the uncommitted edit is reported as for a first send…
  EXPECT_APP_ERROR(generate(outcome_json(shown)["id"], kTask), kUncommitted);
  // …and a new revision preview refuses files that differ from the ones first sent.
  EXPECT_APP_ERROR(preview_revision(id, "直す"), kFilesChanged);
  repo.write("src/app.py", "print('hi')\n");
  auto again = preview_revision(id, "直す");
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_TRUE(generate(outcome_json(again)["id"], kTask).ok);
}

TEST_F(Revision, CancelledOrFailedRevisionKeepsThePreviousProposal) {
  const std::string first = proposed();
  auto shown = preview_revision(first, "直す");
  ASSERT_TRUE(shown.ok);
  const std::string revision_id = outcome_json(shown)["id"];

  // Cancelled while the answer arrives slowly.
  sim.set_scenario(R"({"behaviours":{"chat":[{"event_ms":2000}]}})");
  auto running = app.start("generate_proposal", write_json(Json{{"previewId", revision_id},
                                                                {"task", std::string(kTask)},
                                                                {"model", "kelvo-demo"}}));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (outcome_json(app.call("chat_progress"))["receivedBytes"] == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no body arrived";
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(app.call("cancel_chat").json, "null");
  EXPECT_EQ(running.wait().json, R"({"code":"client_aborted","message":"依頼を取り消しました"})");
  EXPECT_TRUE(slot().pending);

  // Failed: an answer that breaks a proposal rule.
  sim.set_scenario(R"({"behaviours":{"chat":[{"answer":"{\"summary\":\"s\",\"files\":[{\"path\":\"README.md\",\"content\":\"x\"}]}"}]}})");
  EXPECT_APP_ERROR(generate(revision_id, kTask), "未選択のファイルは変更できません: README.md");

  // The same revision preview may be sent again, and the previous proposal is still approvable by its id.
  sim.set_scenario("{}");
  auto made = generate(revision_id, kTask);
  ASSERT_TRUE(made.ok) << made.json;
  auto again = preview_revision(outcome_json(made)["id"], "もう一度");
  ASSERT_TRUE(again.ok);
  sim.set_scenario(R"({"behaviours":{"chat":[{"status":429,"json":{"code":"node_busy"}}]}})");
  EXPECT_FALSE(generate(outcome_json(again)["id"], kTask).ok);
  EXPECT_TRUE(approve(outcome_json(made)["id"]).ok);
}

TEST_F(Revision, ARevisionOvertakenByApprovalOrDiscardStoresNothing) {
  for (const bool approve_first : {true, false}) {
    const std::string first = proposed();
    auto shown = preview_revision(first, "直す");
    ASSERT_TRUE(shown.ok);
    sim.set_scenario(R"({"behaviours":{"chat":[{"event_ms":300}]}})");
    auto running = app.start("generate_proposal", write_json(Json{{"previewId", outcome_json(shown)["id"]},
                                                                  {"task", std::string(kTask)},
                                                                  {"model", "kelvo-demo"}}));
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (outcome_json(app.call("chat_progress"))["receivedBytes"] == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "no body arrived";
      std::this_thread::sleep_for(5ms);
    }
    if (approve_first) {
      EXPECT_TRUE(approve(first).ok);  // the previous proposal is still the pending one
    } else {
      EXPECT_TRUE(app.call("discard_proposal").ok);
    }
    EXPECT_APP_ERROR(running.wait(), kSuperseded);
    EXPECT_FALSE(slot().pending);
    sim.set_scenario("{}");
  }
}

}  // namespace
}  // namespace kelvo::testing
