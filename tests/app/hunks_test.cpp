// choose_hunks through the dispatcher, against the gateway simulator and a
// real repository: the kept hunks become a new pending proposal under a new
// id, and approval writes exactly what its diff shows.
#include <filesystem>
#include <fstream>

#include "app_test_support.h"
#include "workflow/worktree.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

std::string numbered_lines(int count, int upper = 0, int upper2 = 0) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i == upper || i == upper2 ? "L" : "l") + std::to_string(i) + "\n";
  return text;
}

const std::string kOne = numbered_lines(20);
const std::string kOneProposed = numbered_lines(20, 2, 17);
constexpr std::string_view kTwo = "a\nb\nc\n";
constexpr std::string_view kTwoProposed = "A\nb\nc\n";

// Hunk 0 and 1 in one.txt, hunk 2 in two.txt.
const std::string kHunk0 = "@@ -1,5 +1,5 @@\n l1\n-l2\n+L2\n l3\n l4\n l5\n";
const std::string kHunk1 = "@@ -14,7 +14,7 @@\n l14\n l15\n l16\n-l17\n+L17\n l18\n l19\n l20\n";
const std::string kHunk2 = "@@ -1,3 +1,3 @@\n-a\n+A\n b\n c\n";
const std::string kOneHeader = "--- a/one.txt\n+++ b/one.txt\n";
const std::string kTwoHeader = "--- a/two.txt\n+++ b/two.txt\n";

std::string answer_scenario(const std::vector<std::pair<std::string, std::string>>& files) {
  Json edits = Json::array();
  for (const auto& [path, content] : files) edits.push_back({{"path", path}, {"content", content}});
  const Json answer = {{"summary", "三つの変更"}, {"files", edits}};
  return write_json(Json{{"behaviours", {{"chat", Json::array({{{"answer", write_json(answer)}}})}}}});
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class HunkChoice : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    repo.add("one.txt", kOne);
    repo.add("two.txt", std::string(kTwo));
    repo.commit("two files");
  }

  CommandOutcome choose(const std::string& id, const Json& hunks) {
    return app.call_with("choose_hunks", Json{{"id", id}, {"hunks", hunks}});
  }

  // A pending proposal of the three hunks; its id.
  std::string three_hunks() {
    const std::string preview_id = previewed({"one.txt", "two.txt"});
    sim.set_scenario(answer_scenario({{"one.txt", kOneProposed}, {"two.txt", std::string(kTwoProposed)}}));
    auto made = generate(preview_id);
    EXPECT_TRUE(made.ok) << made.json;
    EXPECT_EQ(outcome_json(made)["diff"], kOneHeader + kHunk0 + kHunk1 + kTwoHeader + kHunk2);
    return outcome_json(made).value("id", "");
  }
};

TEST_F(HunkChoice, OneOfThreeAcrossTwoFilesIsWhatApprovalWrites) {
  const std::string id = three_hunks();
  auto chosen = choose(id, {1});
  ASSERT_TRUE(chosen.ok) << chosen.json;
  const Json view = outcome_json(chosen);
  const std::string new_id = view["id"];
  EXPECT_EQ(chosen.json.find(R"({"id":")"), 0u);
  EXPECT_NE(new_id, id);
  EXPECT_EQ(new_id.size(), 36u);
  EXPECT_EQ(view["summary"], "三つの変更");
  EXPECT_EQ(view["diff"], kOneHeader + kHunk1);

  // The old id is stale everywhere; the new one approves.
  EXPECT_APP_ERROR(choose(id, {0}), kProposalUpdated);
  EXPECT_APP_ERROR(approve(id), kProposalUpdated);
  auto approved = approve(new_id);
  ASSERT_TRUE(approved.ok) << approved.json;
  const fs::path worktree = outcome_json(approved)["path"].get<std::string>();
  EXPECT_EQ(file_text(worktree / "one.txt"), numbered_lines(20, 17));
  EXPECT_EQ(file_text(worktree / "two.txt"), kTwo);
  EXPECT_EQ(repo.git({"-C", worktree.string(), "status", "--porcelain"}), " M one.txt\n");
  EXPECT_EQ(repo.read("one.txt"), kOne);
}

TEST_F(HunkChoice, RefusalsKeepTheProposalAndEveryHunkGivesTheOriginal) {
  const std::string id = three_hunks();
  const std::vector<std::pair<Json, std::string>> refused = {
      {Json::array(), "反映する変更を1つ以上選んでください"},
      {{3}, "選んだ変更の番号が範囲外です: 3"},
      {{0, 2, 0}, "同じ変更が重複して選ばれています: 0"},
  };
  for (const auto& [hunks, message] : refused) {
    SCOPED_TRACE(hunks.dump());
    EXPECT_APP_ERROR(choose(id, hunks), message);
  }
  EXPECT_APP_ERROR(choose("00000000-0000-4000-8000-000000000000", {0}), kProposalUpdated);

  // In any order, every hunk is the whole proposal again, under a new id.
  auto all = choose(id, {2, 0, 1});
  ASSERT_TRUE(all.ok) << all.json;
  const std::string all_id = outcome_json(all)["id"];
  EXPECT_NE(all_id, id);
  EXPECT_EQ(outcome_json(all)["diff"], kOneHeader + kHunk0 + kHunk1 + kTwoHeader + kHunk2);

  // Numbers always count the hunks of the proposal now pending.
  auto two_only = choose(all_id, {2});
  ASSERT_TRUE(two_only.ok) << two_only.json;
  EXPECT_EQ(outcome_json(two_only)["diff"], kTwoHeader + kHunk2);
  EXPECT_APP_ERROR(choose(outcome_json(two_only)["id"], {1}), "選んだ変更の番号が範囲外です: 1");

  // Nothing pending any more.
  EXPECT_TRUE(app.call("discard_proposal").ok);
  EXPECT_APP_ERROR(choose(all_id, {0}), kNothingPending);
}

// A file near the limit: the model adds a line near the top and removes one
// near the end; keeping only the addition makes the file too large.
TEST_F(HunkChoice, AChoiceThatBreaksTheSizeLimitIsRefusedWithItsMessage) {
  std::string base = std::string(49, 'h') + "\n", proposed = base + std::string(99, 'n') + "\n";
  for (int i = 0; i < 199; ++i) {
    std::string line = std::to_string(1000 + i);  // lines of 100 bytes, each its own
    line += std::string(99 - line.size(), 'x') + "\n";
    base += line;
    if (i != 190) proposed += line;
  }
  ASSERT_EQ(base.size(), 19950u);
  repo.add("big.txt", base);
  repo.commit("big");
  const std::string preview_id = previewed({"big.txt"});
  sim.set_scenario(answer_scenario({{"big.txt", proposed}}));
  auto made = generate(preview_id);
  ASSERT_TRUE(made.ok) << made.json;
  const std::string id = outcome_json(made)["id"];
  EXPECT_APP_ERROR(choose(id, {0}), "変更後のファイルが20KBを超えます: big.txt");
  auto smaller = choose(id, {1});
  ASSERT_TRUE(smaller.ok) << smaller.json;
}

// What approval reads back is the chosen content: a file that holds the whole
// proposal instead, as a filter or a concurrent writer could leave it, fails.
TEST_F(HunkChoice, ReadBackComparesWithTheChosenContent) {
  const std::string id = three_hunks();
  auto chosen = choose(id, {1});
  ASSERT_TRUE(chosen.ok) << chosen.json;
  auto pending = app.state().copy_pending(outcome_json(chosen)["id"].get<std::string>());
  ASSERT_TRUE(pending) << pending.error();
  ASSERT_EQ(pending->proposal.files.size(), 1u);
  EXPECT_EQ(pending->proposal.files[0].content, numbered_lines(20, 17));

  TempDir parent;
  auto written = materialize_worktree(pending->root, pending->head, pending->proposal, parent.path(),
                                      [](const fs::path& worktree) {
                                        std::ofstream(worktree / "one.txt", std::ios::binary | std::ios::trunc)
                                            << kOneProposed;
                                      });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "変更を反映できず、作業領域を削除しました: 反映した内容を確認できません: one.txt");
}

TEST_F(HunkChoice, TheBridgeRefusesHunksThatAreNoListOfNumbers) {
  const std::string id = three_hunks();
  const std::string lead = "invalid args `hunks` for command `choose_hunks`: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("1")", R"(invalid type: string "1", expected a sequence)"},
      {"[1.5]", "invalid type: floating point `1.5`, expected a non-negative integer"},
      {"[1e0]", "invalid type: floating point `1.0`, expected a non-negative integer"},
      {R"(["0"])", R"(invalid type: string "0", expected a non-negative integer)"},
      {"[0,null]", "invalid type: null, expected a non-negative integer"},
      {"[-1]", "invalid value: integer `-1`, expected a non-negative integer"},
  };
  for (const auto& [hunks, description] : cases) {
    SCOPED_TRACE(hunks);
    auto call = app.start("choose_hunks", R"({"id":")" + id + R"(","hunks":)" + hunks + "}");
    ASSERT_TRUE(call.done());
    EXPECT_BRIDGE_ERROR(call.wait(), lead + description);
  }
  // Minus zero is zero.
  auto zero = app.call("choose_hunks", R"({"id":")" + id + R"(","hunks":[-0]})");
  ASSERT_TRUE(zero.ok) << zero.json;
  EXPECT_EQ(outcome_json(zero)["diff"], kOneHeader + kHunk0);
}

}  // namespace
}  // namespace kelvo::testing
