// `kelvo propose --revise` on a pseudo-terminal against the gateway
// simulator's demo model: a declined proposal is revised with the user's
// feedback, each revision shown in full before it is sent, and the approved
// round is the one written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "proposal/revision.h"
#include "support/gateway_sim.h"
#include "support/pty.h"
#include "support/temp_repo.h"
#include "util/json.h"

namespace kelvo {
namespace {

using testing::GatewaySim;
using testing::PtyProcess;
using testing::TempDir;
using testing::TempRepo;

constexpr std::string_view kTask = "挨拶を追加";
// kTask is typed at the first prompt and is also the task that revision_request must carry in the
// recorded chat body, so both uses have to stay identical.
const std::string kFirstQuestion = "選択ファイルの本文と依頼をローカルモデルへ送信しますか？ [y/N] ";
const std::string kSecondQuestion = "この差分を独立した作業用worktreeへ反映しますか？ [y/N] ";
const std::string kFeedbackPrompt = "修正の依頼（空で終了）: ";
const std::string kCodePrompt = "アクセスコード（画面に表示しません）: ";

class Revise : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.add("a.txt", "hello\n");
    repo.commit("base");
  }

  // With revise false the --revise flag is left off, which lets the second test check that nothing
  // is asked after a decline. HOME points at a temporary directory so that worktrees land where
  // worktree_count looks, and separate_stdout keeps stdout_text() apart from output(), where the
  // error messages are searched.
  PtyProcess start(bool revise = true) {
    std::vector<std::string> argv = {KELVO_EXE, "propose", repo.root().string(), "--model", "kelvo-demo", "--file", "a.txt"};
    if (revise) argv.push_back("--revise");
    return PtyProcess(argv, {.env = {{"HOME", home.path().string()}}, .separate_stdout = true});
  }

  // Waits until standard output ends with `text` (polling the terminal keeps both read).
  static bool wait_prompt(PtyProcess& kelvo, std::string_view text) {
    // Prompts must be exact suffixes of standard output, trailing space included. The wait_for
    // call on a marker the program never prints serves only as a 50 ms poll that keeps the
    // terminal drained, and its result is ignored.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!kelvo.stdout_text().ends_with(text)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      kelvo.wait_for("\x01never shown\x02", std::chrono::milliseconds(50));
    }
    return true;
  }

  // Answers `prompt` with `keys`.
  static void answer(PtyProcess& kelvo, std::string_view prompt, std::string_view keys) {
    // A failed ASSERT here leaves only this helper, so the dump of both streams is what explains a
    // hang.
    ASSERT_TRUE(wait_prompt(kelvo, prompt)) << kelvo.stdout_text() << kelvo.output();
    kelvo.write(std::string(keys) + "\n");
  }

  // Sends after the first question, with the access code.
  static void send(PtyProcess& kelvo) {
    answer(kelvo, kFirstQuestion, "y");
    // The code prompt is awaited with wait_for rather than wait_prompt, matching the prompt
    // anywhere in output() instead of at the end of standard output.
    ASSERT_TRUE(kelvo.wait_for(kCodePrompt)) << kelvo.output();
    kelvo.write("demo-code\n");
  }

  // Runs up to the second question of the first proposal.
  void first_proposal(PtyProcess& kelvo) {
    answer(kelvo, "依頼内容: ", kTask);
    send(kelvo);
    // On return, standard output ends with the second question, and callers take its size as
    // first_end so that later comparisons cover only the revision rounds.
    ASSERT_TRUE(wait_prompt(kelvo, kSecondQuestion)) << kelvo.stdout_text();
  }

  std::size_t worktree_count() const {
    // The directory exists only once a worktree has been created, so a missing directory counts as
    // zero; otherwise every entry counts as one worktree.
    const auto parent = home.path() / "Library/Application Support/Kelvo Local/Code Worktrees";
    if (!std::filesystem::exists(parent)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(parent), {}));
  }

  TempRepo repo;
  TempDir home;
};

// Builds the block printed for each file, with the size taken from std::string::size and so
// counted in bytes. For example, label a.txt and content "hello\n" give "\n--- a.txt (6 bytes)
// ---\nhello\n\n".
std::string shown_file(const std::string& label, const std::string& content) {
  return "\n--- " + label + " (" + std::to_string(content.size()) + " bytes) ---\n" + content + "\n";
}

TEST_F(Revise, TwoRoundsThenTheSecondRevisionIsApproved) {
  // The simulator listens on the built-in gateway port that the CLI sends to, and its recorded
  // requests are read after the process exits.
  GatewaySim sim({.port = testing::built_in_gateway_port()});
  PtyProcess kelvo = start();
  first_proposal(kelvo);
  const std::size_t first_end = kelvo.stdout_text().size();

  // proposed is the first proposal, round_one is the file after the first revision, and round_two
  // appends the line for the second feedback.
  const std::string proposed = "hello\nKelvo demo: 挨拶を追加\n";
  const std::string round_one = "こんにちは\nKelvo demo: 挨拶を追加\n";
  const std::string round_two = round_one + "Kelvo demo 修正: もう一行\n";
  // Declining the second question under --revise leads to the feedback prompt instead of ending
  // the run.
  kelvo.write("n\n");
  answer(kelvo, kFeedbackPrompt, "「hello」を「こんにちは」に");
  send(kelvo);
  answer(kelvo, kSecondQuestion, "n");
  // The padded answer is expected back trimmed, both in round 2's preview and in the last request
  // body.
  answer(kelvo, kFeedbackPrompt, "  もう一行  ");  // trimmed like the task
  send(kelvo);
  answer(kelvo, kSecondQuestion, "y");
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();

  const std::string url = "https://127.0.0.1:" + std::to_string(testing::built_in_gateway_port());
  // Expected preview for revision n: the feedback prompt, round number, target URL, task, the
  // original a.txt, the previous round's content, the feedback, the send question and the progress
  // line. The previous content is the last proposal, not the original file.
  const auto round = [&](int n, const std::string& previous, const std::string& feedback) {
    return kFeedbackPrompt + "\n修正 " + std::to_string(n) + "回目\n\n送信先: " + url + "（ローカルLLMゲートウェイ）\n" +
           "\n依頼内容: 挨拶を追加\n" + shown_file("a.txt", "hello\n") + shown_file("前回の変更案: a.txt", previous) +
           "\n修正の依頼: " + feedback + "\n" + kFirstQuestion + "\nkelvo-demo が変更案を作成中…\n";
  };
  const std::string note = "\n元のリポジトリは変更しません。テストはまだ実行しません。\n";
  const std::string out = kelvo.stdout_text();
  std::smatch written;
  // The worktree path is known only from the output, so it is captured here and reused in the
  // expected text and the cat check.
  ASSERT_TRUE(std::regex_search(out, written, std::regex("\n作業用worktree: (.*)\n"))) << out;
  EXPECT_EQ(out.substr(first_end),
            round(1, proposed, "「hello」を「こんにちは」に") +
                "\n変更案: デモ: a.txt の「hello」を「こんにちは」に直します\n\n"
                "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1,2 @@\n-hello\n+こんにちは\n+Kelvo demo: 挨拶を追加\n" +
                note + kSecondQuestion + round(2, round_one, "もう一行") +
                "\n変更案: デモ: a.txt の末尾に修正の依頼を一行追加します\n\n"
                "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1,3 @@\n-hello\n+こんにちは\n+Kelvo demo: 挨拶を追加\n"
                "+Kelvo demo 修正: もう一行\n" +
                note + kSecondQuestion + "\n作業用worktree: " + written[1].str() +
                "\nテスト: 未実行\n元のリポジトリ: 変更なし\n");
  // The approved second round reached the worktree while the repository kept "hello\n", and a
  // single worktree exists despite two rounds.
  EXPECT_EQ(testing::run_command({"cat", written[1].str() + "/a.txt"}).out, round_two);
  EXPECT_EQ(repo.read("a.txt"), "hello\n");
  EXPECT_EQ(worktree_count(), 1u);

  // Each round asked for the code again; the last chat carried exactly the
  // second revision: the first round's feedback is not in it.
  std::vector<testing::RecordedRequest> chats;
  for (auto& r : sim.requests()) if (r.path == "/v1/chat") chats.push_back(r);
  // Three chats: the first proposal plus one per revision.
  ASSERT_EQ(chats.size(), 3u);
  const std::vector<ContextFile> files = {{"a.txt", "hello\n"}};
  const std::vector<ModelEdit> previous = {{"a.txt", round_one}};
  EXPECT_EQ(chats[2].body, write_json(revision_request("kelvo-demo", {kTask, files, previous, "もう一行"})));
}

TEST_F(Revise, EmptyFeedbackOrANoEndsTheRunAndWithoutTheFlagNothingIsAsked) {
  GatewaySim sim({.port = testing::built_in_gateway_port()});
  struct Case {
    bool revise;
    std::vector<std::pair<std::string, std::string>> then;  // prompt, answer
    std::string tail;                                       // standard output after the second question
  };
  const std::string preview_start = "\n修正 1回目\n";
  // Without the flag the run ends silently after the decline; empty feedback leaves only the
  // feedback prompt; feedback followed by n at the send question sends nothing.
  const Case cases[] = {
      {false, {}, ""},
      {true, {{kFeedbackPrompt, ""}}, kFeedbackPrompt},
      {true, {{kFeedbackPrompt, "直して"}, {kFirstQuestion, "n"}}, ""},
  };
  for (const Case& c : cases) {
    PtyProcess kelvo = start(c.revise);
    first_proposal(kelvo);
    const std::size_t first_end = kelvo.stdout_text().size();
    kelvo.write("n\n");
    for (const auto& [prompt, keys] : c.then) answer(kelvo, prompt, keys);
    ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
    const std::string tail = kelvo.stdout_text().substr(first_end);
    // The third case's preview depends on the proposal text, so only its start and end are
    // checked.
    if (c.then.size() == 2) {
      EXPECT_TRUE(tail.starts_with(kFeedbackPrompt + preview_start)) << tail;
      EXPECT_TRUE(tail.ends_with(kFirstQuestion)) << tail;
    } else {
      EXPECT_EQ(tail, c.tail);
    }
  }
  // All three runs share one HOME, so zero here covers every case.
  EXPECT_EQ(worktree_count(), 0u);
  std::size_t chats = 0;
  for (auto& r : sim.requests()) chats += r.path == "/v1/chat";
  EXPECT_EQ(chats, 3u);  // one proposal per run, no revision sent
}

TEST_F(Revise, FeedbackOver4000CharactersOrAChangedFileEndsWithAnError) {
  GatewaySim sim({.port = testing::built_in_gateway_port()});
  {
    PtyProcess kelvo = start();
    first_proposal(kelvo);
    kelvo.write("n\n");
    // 4001 characters is one over the limit named in the message, and the run exits with status 1.
    answer(kelvo, kFeedbackPrompt, std::string(4001, 'x'));
    EXPECT_EQ(kelvo.wait_exit(), 1);
    EXPECT_NE(kelvo.output().find("エラー: 修正の依頼は1〜4000文字で入力してください"), std::string::npos) << kelvo.output();
  }
  {
    PtyProcess kelvo = start();
    first_proposal(kelvo);
    // a.txt is changed after the proposal was confirmed, so submitting feedback must end in the
    // changed-file error.
    repo.write("a.txt", "changed\n");
    kelvo.write("n\n");
    answer(kelvo, kFeedbackPrompt, "直して");
    EXPECT_EQ(kelvo.wait_exit(), 1);
    EXPECT_NE(kelvo.output().find("エラー: 確認後にファイルが変更されました。送信内容を確認し直してください"),
              std::string::npos)
        << kelvo.output();
  }
}

}  // namespace
}  // namespace kelvo
