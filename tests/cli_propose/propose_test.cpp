// `kelvo propose` as a person uses it: the built binary in a pseudo-terminal,
// the gateway simulator on the build's own gateway port, real repositories,
// and HOME pointing at a temporary folder. Standard output is compared byte
// for byte; the hidden prompt and the error line appear on the terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "proposal/proposal.h"
#include "util/json.h"
#include "util/utf8.h"
#include "support/gateway_sim.h"
#include "support/pty.h"
#include "support/temp_repo.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::GatewaySim;
using testing::GatewaySimOptions;
using testing::PtyProcess;
using testing::TempDir;
using testing::TempRepo;

// The hidden code prompt; it appears on the terminal, not on standard output.
constexpr std::string_view kCodePrompt = "アクセスコード（画面に表示しません）: ";
constexpr std::string_view kTaskPrompt = "依頼内容: ";
constexpr std::string_view kFirstQuestion = "選択ファイルの本文と依頼をローカルモデルへ送信しますか？ [y/N] ";
constexpr std::string_view kSecondQuestion = "この差分を独立した作業用worktreeへ反映しますか？ [y/N] ";
// Folder under HOME where new worktrees are created; the tests check it is absent when nothing is
// written.
constexpr std::string_view kWorktrees = "Library/Application Support/Kelvo Local/Code Worktrees";

GatewaySimOptions on_built_in_port(std::string scenario = "") {
  return {.scenario = std::move(scenario), .port = testing::built_in_gateway_port()};
}

// The destination the binary announces on standard output before the preview.
std::string base_url() { return "https://127.0.0.1:" + std::to_string(testing::built_in_gateway_port()); }

// Waits until standard output (a pipe of its own) shows `text`. The driver's
// wait_for watches the terminal only, so poll it briefly to keep both read.
bool wait_stdout(PtyProcess& kelvo, std::string_view text) {
  // Allows 20 seconds in all before giving up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (kelvo.stdout_text().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Waits for text that never appears, as a 50 ms pause that also keeps the terminal side read.
    kelvo.wait_for("\x01never shown\x02", std::chrono::milliseconds(50));
  }
  return true;
}

// Each test starts from one commit of three files. Among them is .env, which propose refuses to
// send.
class ProposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.add("a.txt", "hello\n");
    repo.add("src/b.txt", "second\nfile\n");
    repo.add(".env", "TOKEN=1\n");
    base = repo.commit("base");
  }

  // HOME points at a temporary folder so worktrees land there. unset_home maps HOME to
  // std::nullopt, which removes it from the child's environment. Standard output has its own pipe.
  PtyProcess start(std::vector<std::string> args, bool unset_home = false) {
    std::vector<std::string> argv = {KELVO_EXE, "propose"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::optional<std::string>> env = {{"HOME", home.path().string()}};
    if (unset_home) env["HOME"] = std::nullopt;
    return PtyProcess(argv, {.env = env, .separate_stdout = true});
  }

  // The two selected files; .env is never selected here.
  std::vector<std::string> standard_args() const {
    return {repo.root().string(), "--model", "kelvo-demo", "--file", "a.txt", "--file", "src/b.txt"};
  }

  // Drives the run up to and including the access code.
  void answer_until_code(PtyProcess& kelvo, std::string_view task) {
    // The task and first-question prompts are on standard output; the code prompt only on the
    // terminal.
    ASSERT_TRUE(wait_stdout(kelvo, kTaskPrompt)) << kelvo.stdout_text() << kelvo.output();
    kelvo.write(std::string(task) + "\n");
    ASSERT_TRUE(wait_stdout(kelvo, kFirstQuestion)) << kelvo.stdout_text() << kelvo.output();
    kelvo.write("y\n");
    ASSERT_TRUE(kelvo.wait_for(kCodePrompt)) << kelvo.output();
    EXPECT_FALSE(kelvo.echo_enabled());
    kelvo.write("demo-code\n");
  }

  // Joins the head, the branches, the status, the index entries and both file contents. An equal
  // result before and after a run shows the original repository was left alone.
  std::string repo_state() const {
    return repo.git({"rev-parse", "HEAD"}) + repo.git({"branch", "-a"}) + repo.git({"status", "--porcelain"}) +
           repo.git({"ls-files", "-s"}) + repo.read("a.txt") + repo.read("src/b.txt");
  }

  // Counts "worktree " only at the start of a line in porcelain output. The main checkout is
  // listed too, so 1 means no extra worktree; at += 9 skips past the matched word.
  static std::size_t count_worktrees(const std::string& list) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = list.find("worktree ", at)) != std::string::npos; at += 9) {
      if (at == 0 || list[at - 1] == '\n') ++n;
    }
    return n;
  }

  TempRepo repo;
  TempDir home;
  std::string base;
};

// Each selected file's header gives its size: "hello\n" is 6 bytes and "second\nfile\n" is 12.
const std::string kPreview =
    "\n--- a.txt (6 bytes) ---\nhello\n\n"
    "\n--- src/b.txt (12 bytes) ---\nsecond\nfile\n\n";

TEST_F(ProposeTest, FullDialogueWritesTheProposalIntoANewWorktree) {
  GatewaySim sim(on_built_in_port());
  const std::string before = repo_state();
  PtyProcess kelvo = start(standard_args());
  answer_until_code(kelvo, "挨拶を追加");
  ASSERT_TRUE(wait_stdout(kelvo, kSecondQuestion)) << kelvo.stdout_text() << kelvo.output();
  kelvo.write("y\n");
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();

  const std::string out = kelvo.stdout_text();
  const std::regex result_line("\n作業用worktree: (.*)\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(out, match, result_line)) << out;
  // The worktree path is random, so it is captured and spliced into the expected output.
  const std::string worktree = match[1];
  EXPECT_EQ(out, std::string(kTaskPrompt) + "\n送信先: " + base_url() + "（ローカルLLMゲートウェイ）\n" + kPreview +
                     std::string(kFirstQuestion) +
                     "\nkelvo-demo が変更案を作成中…\n"
                     "\n変更案: デモ: a.txt の末尾に依頼内容を一行追加します\n\n"
                     "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1,2 @@\n hello\n+Kelvo demo: 挨拶を追加\n"
                     "\n元のリポジトリは変更しません。テストはまだ実行しません。\n" +
                     std::string(kSecondQuestion) + "\n作業用worktree: " + worktree +
                     "\nテスト: 未実行\n元のリポジトリ: 変更なし\n");

  // The worktree: under HOME, detached at the base, only a.txt changed.
  EXPECT_EQ(fs::path(worktree).parent_path(), home.path() / kWorktrees);
  // The folder's name is "kelvo-" followed by 32 lowercase hex digits.
  EXPECT_THAT(fs::path(worktree).filename().string(), ::testing::MatchesRegex("kelvo-[0-9a-f]{32}"));
  // The worktree's HEAD is the base commit, and its only change is the uncommitted edit to a.txt.
  EXPECT_EQ(repo.git({"-C", worktree, "rev-parse", "HEAD"}), base + "\n");
  EXPECT_EQ(repo.git({"-C", worktree, "status", "--porcelain"}), " M a.txt\n");
  EXPECT_EQ(testing::run_command({"cat", worktree + "/a.txt"}).out, "hello\nKelvo demo: 挨拶を追加\n");
  // The original repository is byte for byte as before the run.
  EXPECT_EQ(repo_state(), before);

  // The terminal showed the hidden prompt, never the code, and echo is back.
  EXPECT_THAT(kelvo.output(), HasSubstr(kCodePrompt));
  EXPECT_THAT(kelvo.output(), ::testing::Not(HasSubstr("demo-code")));
  EXPECT_TRUE(kelvo.echo_enabled());

  // One model list, then one chat carrying exactly the proposal request.
  const auto requests = sim.requests();
  // The model list is fetched before the chat, and the run makes exactly these two requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[1].path, "/v1/chat");
  EXPECT_EQ(requests[1].authorization, "Bearer demo-code");
  // The chat body equals proposal_request serialised: model, task and the selected files'
  // contents.
  EXPECT_EQ(requests[1].body,
            write_json(proposal_request("kelvo-demo", "挨拶を追加",
                                        {{"a.txt", "hello\n"}, {"src/b.txt", "second\nfile\n"}})));
}

// A model answer that changes a.txt to `content`, as the simulator's scenario.
std::string answering(const std::string& summary, const std::string& path, const std::string& content) {
  // The model's answer is itself JSON, serialised again into the scenario's answer string.
  const Json answer = {{"summary", summary}, {"files", Json::array({{{"path", path}, {"content", content}}})}};
  return write_json(Json{{"behaviours", {{"chat", Json::array({{{"answer", write_json(answer)}}})}}}});
}

// Runs a review on the terminal up to the second question, declined, with the
// model answering `summary` and `content` for `path`; what the terminal showed.
// Without colour, so that the marks are seen as they are drawn on plain text.
std::string review_on_terminal(const fs::path& root, const fs::path& home, const std::string& summary,
                               const std::string& path, const std::string& content) {
  GatewaySim sim(on_built_in_port(answering(summary, path, content)));
  // NO_COLOR keeps colour codes out of the output, so only the marks' escapes remain.
  PtyProcess kelvo({KELVO_EXE, "propose", root.string(), "--model", "kelvo-demo", "--file", path},
                   {.env = {{"HOME", home.string()}, {"NO_COLOR", "1"}}});
  // Each prompt is answered only once it is shown; the first that never comes ends the run.
  for (const auto& [prompt, answer] : {std::pair{kTaskPrompt, "task\n"}, std::pair{kFirstQuestion, "y\n"},
                                       std::pair{kCodePrompt, "demo-code\n"}, std::pair{kSecondQuestion, "n\n"}}) {
    // The first prompt that never shows ends the run early, with its terminal output returned for
    // the failure message.
    if (!kelvo.wait_for(prompt)) {
      ADD_FAILURE() << "no prompt " << prompt << " in " << kelvo.output();
      return kelvo.output();
    }
    kelvo.write(answer);
  }
  EXPECT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
  return kelvo.output();
}

std::string utf8_of(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

std::string notation_of(char32_t c) {
  char text[16];
  // At least four hex digits: 0xAD gives <U+00AD> and 0x1D173 gives <U+1D173>.
  std::snprintf(text, sizeof text, "<U+%04X>", static_cast<unsigned>(c));
  return text;
}

// The lines a terminal shows for `output`: a carriage return sends the cursor
// back to the line's start, where later characters overwrite earlier ones;
// escape sequences (the marks' reverse video) take no cell. One cell per character.
std::vector<std::string> screen_lines(std::string_view output) {
  // One row of cells per line, with column as the cursor on the last row.
  std::vector<std::vector<std::string>> rows(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < output.size();) {
    const char c = output[i];
    if (c == '\x1b') {
      // An escape is skipped up to the first of m, A, B, C, D, G, H, J or K. If none follows, the
      // rest of the output is dropped.
      const std::size_t end = output.find_first_of("mABCDGHJK", i + 1);
      i = end == std::string_view::npos ? output.size() : end + 1;
      continue;
    }
    // A carriage return only resets the column. A line feed also starts a new row, so "abc\rX"
    // shows as "Xbc".
    if (c == '\r' || c == '\n') {
      column = 0;
      if (c == '\n') rows.emplace_back();
      ++i;
      continue;
    }
    std::size_t length = 1;
    while (i + length < output.size() && (static_cast<unsigned char>(output[i + length]) & 0xC0) == 0x80) ++length;
    auto& row = rows.back();
    // Writing past the row's end first fills any gap with empty cells.
    if (row.size() <= column) row.resize(column + 1);
    row[column++] = std::string(output.substr(i, length));
    i += length;
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (const auto& cell : row) line += cell;
    lines.push_back(line);
  }
  return lines;
}

// New content whose code line a bare carriage return would hide behind a longer comment. The diff
// ends each line where the file does, so the comment gets a "+" of its own after the CR.
const std::string kHiddenCall = "import os; os.system(\"id\")\r# tidy: trailing comment, no behaviour change\n";
const std::string kHiddenCallDiff =
    "@@ -1 +1,3 @@\n hello\n+import os; os.system(\"id\")\r+# tidy: trailing comment, no behaviour change\n";
const std::string kHiddenCallNotice = "注意: 不可視または制御文字を含む行があります: a.txt\n";

TEST_F(ProposeTest, OnATerminalAHiddenCallIsVisibleAndTheReviewerIsWarned) {
  // The summary begins with a window-title escape that ends in a bell byte. On screen it must show
  // as ^[ and ^G marks, never act.
  const std::string output =
      review_on_terminal(repo.root(), home.path(), "\x1b]0;tidy\a整形のみ", "a.txt", "hello\n" + kHiddenCall);
  const std::vector<std::string> screen = screen_lines(output);
  // With the carriage return drawn as ^M, both halves of the hidden call stay on one visible
  // screen line.
  EXPECT_THAT(screen, ::testing::Contains(
                          "+import os; os.system(\"id\")^M+# tidy: trailing comment, no behaviour change"));
  EXPECT_THAT(screen, ::testing::Contains("変更案: ^[]0;tidy^G整形のみ"));
  // The notice comes right after the closing note and before the second question. Its own line
  // feed becomes "\r\n" on the terminal.
  EXPECT_THAT(output, HasSubstr("テストはまだ実行しません。\r\n" + kHiddenCallNotice.substr(0, kHiddenCallNotice.size() - 1) +
                                        "\r\n" + std::string(kSecondQuestion)));
  // The marks are drawn in reverse video, and no raw escape of the answer reached the terminal.
  EXPECT_THAT(output, HasSubstr("\x1b[7m^M\x1b[27m"));
  // No raw start of the title escape may reach the terminal.
  EXPECT_THAT(output, ::testing::Not(HasSubstr("\x1b]0;")));
}

// Through a pipe the diff keeps the raw carriage return, and the notice is still printed.
TEST_F(ProposeTest, ThroughAPipeTheDiffBytesAreUnchanged) {
  GatewaySim sim(on_built_in_port(answering("s", "a.txt", "hello\n" + kHiddenCall)));
  PtyProcess kelvo = start({repo.root().string(), "--model", "kelvo-demo", "--file", "a.txt"});
  answer_until_code(kelvo, "task");
  ASSERT_TRUE(wait_stdout(kelvo, kSecondQuestion)) << kelvo.stdout_text() << kelvo.output();
  kelvo.write("n\n");
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
  EXPECT_THAT(kelvo.stdout_text(),
              EndsWith("\n変更案: s\n\n--- a/a.txt\n+++ b/a.txt\n" + kHiddenCallDiff +
                       "\n元のリポジトリは変更しません。テストはまだ実行しません。\n" + kHiddenCallNotice +
                       std::string(kSecondQuestion)));
}

// Lines ending in "\r\n" get no mark and no notice.
TEST_F(ProposeTest, HonestProposalGetsNoNoticeAndCrLfIsNoMark) {
  GatewaySim sim(on_built_in_port(answering("s", "a.txt", "hello\r\nworld\r\n")));
  PtyProcess kelvo = start({repo.root().string(), "--model", "kelvo-demo", "--file", "a.txt"});
  answer_until_code(kelvo, "task");
  ASSERT_TRUE(wait_stdout(kelvo, kSecondQuestion)) << kelvo.stdout_text() << kelvo.output();
  kelvo.write("n\n");
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
  EXPECT_THAT(kelvo.stdout_text(), EndsWith("テストはまだ実行しません。\n" + std::string(kSecondQuestion)));
}

TEST_F(ProposeTest, ErrorLineNamingAHostilePathIsMarkedOnTheTerminal) {
  // The answered path carries an escape sequence and more bytes. The error line naming it shows
  // them as marks.
  GatewaySim sim(on_built_in_port(answering("s", "x\x1b[2K\xE2\x80\xAEtxt.exe", "x")));
  PtyProcess kelvo = start(standard_args());
  answer_until_code(kelvo, "task");
  ASSERT_EQ(kelvo.wait_exit(), 1) << kelvo.output();
  EXPECT_THAT(kelvo.output(), HasSubstr("エラー: 未選択のファイルは変更できません: x\x1b[7m^[\x1b[27m[2K\x1b[7m<U+202E>"
                                        "\x1b[27mtxt.exe\r\n"));
}

// Hidden characters and lookalike letters in the summary and the diff are
// marks on the terminal and the warning names the file; honest emoji, Russian,
// Greek and Japanese text are shown as they are, without a warning.
TEST_F(ProposeTest, OnATerminalHiddenAndLookalikeCharactersAreMarkedAndWarned) {
  // The notice as it appears on the terminal, with "\r\n" in place of its line feed.
  const std::string notice = kHiddenCallNotice.substr(0, kHiddenCallNotice.size() - 1) + "\r\n";
  // Each code point here is placed between "a" and "b", both in the summary and in a new file
  // line. Every one must be marked in both places and never sent raw.
  std::vector<char32_t> hidden = {0x3164, 0x00AD, 0x115F, 0xFFA0, 0x034F, 0x180B, 0x180C, 0x180D};
  for (char32_t c = 0xFE00; c <= 0xFE0F; ++c) hidden.push_back(c);
  for (char32_t c = 0x1D173; c <= 0x1D17A; ++c) hidden.push_back(c);
  std::string text = "s";
  for (char32_t c : hidden) text += " a" + utf8_of(c) + "b";
  const std::string shown = review_on_terminal(repo.root(), home.path(), text, "a.txt", "hello\n" + text + "\n");
  for (char32_t c : hidden) {
    SCOPED_TRACE(notation_of(c));
    const std::string marked = " a\x1b[7m" + notation_of(c) + "\x1b[27mb";
    EXPECT_THAT(shown, ::testing::Not(HasSubstr(utf8_of(c))));
    const std::size_t summary = shown.find("変更案: s");
    EXPECT_NE(shown.find(marked, summary), std::string::npos);                                  // in the summary
    // The search begins after the first diff line starting "+s", so the mark is found inside the
    // diff.
    EXPECT_NE(shown.find(marked, shown.find("\r\n+s", summary)), std::string::npos);         // in the diff
  }
  EXPECT_THAT(shown, HasSubstr(notice));

  // Single letters from other scripts inside Latin words are marked in the summary and in the
  // diff, and the notice names the file.
  const std::string lookalikes = review_on_terminal(repo.root(), home.path(), "\u0430dmin", "a.txt",
                                                    "hello\nuser = \"\u0430dmin\"\n# r\u03BFot\n");
  EXPECT_THAT(lookalikes, HasSubstr("変更案: \x1b[7m<U+0430>\x1b[27mdmin"));
  EXPECT_THAT(lookalikes, HasSubstr("+user = \"\x1b[7m<U+0430>\x1b[27mdmin\"\r\n+# r\x1b[7m<U+03BF>\x1b[27mot"));
  EXPECT_THAT(lookalikes, HasSubstr(notice));

  // U+FE0F and U+200D appear here inside emoji sequences and are not marked, while U+FE0F between
  // two letters is marked above. Whether a character is marked therefore depends on its
  // neighbours.
  const std::string honest = "\u2764\uFE0F \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 привет α 管理者のみ admin カタカナ";
  const std::string plain = review_on_terminal(repo.root(), home.path(), honest, "a.txt", "hello\n" + honest + "\n");
  EXPECT_THAT(plain, HasSubstr("変更案: " + honest + "\r\n"));
  EXPECT_THAT(plain, HasSubstr("+" + honest + "\r\n"));
  // No reverse video and no notice at all for this text.
  EXPECT_THAT(plain, ::testing::Not(HasSubstr("\x1b[7m")));
  EXPECT_THAT(plain, ::testing::Not(HasSubstr("注意:")));
}

// A path is one line on a terminal: its line feed is a mark in the preview's
// header and in the warning.
TEST_F(ProposeTest, APathWithALineFeedIsOneLineOnTheTerminal) {
  // A committed file whose name contains a line feed.
  repo.add("notes\n.env-looking.txt", "n\n");
  repo.commit("more");
  const std::string shown = review_on_terminal(repo.root(), home.path(), "s", "notes\n.env-looking.txt", "n\x1b[2J\n");
  // In the preview header the line feed is ^J, and "n\n" counts as 2 bytes.
  EXPECT_THAT(shown, HasSubstr("\r\n--- notes\x1b[7m^J\x1b[27m.env-looking.txt (2 bytes) ---\r\n"));
  EXPECT_THAT(shown, HasSubstr("注意: 不可視または制御文字を含む行があります: notes\x1b[7m^J\x1b[27m.env-looking.txt\r\n"));
}

TEST_F(ProposeTest, DecliningTheFirstQuestionSendsNothing) {
  GatewaySim sim(on_built_in_port());
  PtyProcess kelvo = start(standard_args());
  ASSERT_TRUE(wait_stdout(kelvo, kTaskPrompt));
  kelvo.write("task\n");
  ASSERT_TRUE(wait_stdout(kelvo, kFirstQuestion));
  // "Yes" with a capital Y and lower-case rest is not a yes, so the run ends here without error.
  kelvo.write("Yes\n");  // only y, Y, yes and YES mean yes
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
  // Standard output ends at the question, and the code prompt was never shown.
  EXPECT_THAT(kelvo.stdout_text(), EndsWith(kPreview + std::string(kFirstQuestion)));
  EXPECT_THAT(kelvo.output(), ::testing::Not(HasSubstr(kCodePrompt)));
  EXPECT_EQ(sim.request_count(), 0u);
}

TEST_F(ProposeTest, DecliningTheSecondQuestionWritesNothing) {
  GatewaySim sim(on_built_in_port());
  PtyProcess kelvo = start(standard_args());
  answer_until_code(kelvo, "task");
  ASSERT_TRUE(wait_stdout(kelvo, kSecondQuestion));
  // An empty answer declines. No worktree folder is made, git lists only the main checkout, and no
  // branch is added.
  kelvo.write("\n");  // just the return key
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
  EXPECT_THAT(kelvo.stdout_text(), EndsWith("テストはまだ実行しません。\n" + std::string(kSecondQuestion)));
  EXPECT_FALSE(fs::exists(home.path() / "Library"));
  EXPECT_EQ(count_worktrees(repo.git({"worktree", "list", "--porcelain"})), 1u);
  EXPECT_EQ(repo.git({"branch", "--list"}), "* main\n");
}

// A changed tracked file ends the run before the task prompt, with nothing on standard output.
TEST_F(ProposeTest, UncommittedTrackedChangeFailsBeforeAnyQuestion) {
  repo.write("a.txt", "edited\n");
  PtyProcess kelvo = start(standard_args());
  ASSERT_EQ(kelvo.wait_exit(), 1) << kelvo.output();
  EXPECT_EQ(kelvo.stdout_text(), "");
  EXPECT_THAT(kelvo.output(),
              HasSubstr("エラー: 追跡済みファイルに未コミット変更があります。先に保存または退避してください\r\n"));
}

// Selecting .env fails before the task prompt.
TEST_F(ProposeTest, SensitiveFileIsRefusedBeforeTheTask) {
  PtyProcess kelvo = start({repo.root().string(), "--model", "kelvo-demo", "--file", ".env"});
  ASSERT_EQ(kelvo.wait_exit(), 1) << kelvo.output();
  EXPECT_EQ(kelvo.stdout_text(), "");
  EXPECT_THAT(kelvo.output(), HasSubstr("エラー: 許可されていないファイルです: .env\r\n"));
}

// The task answer comes from standard input; a pipe carries tasks longer than
// a terminal's line buffer, and the run ends before the hidden prompt.
testing::CommandResult run_with_input(const TempRepo& repo, const TempDir& home, const std::string& input) {
  // Standard input is a pipe and nothing runs in a terminal, so these runs end before the hidden
  // code prompt. The error line ends in a plain line feed.
  return testing::run_command({KELVO_EXE, "propose", repo.root().string(), "--model", "kelvo-demo", "--file", "a.txt"},
                              {.input = input, .env = {{"HOME", home.path().string()}}});
}

TEST_F(ProposeTest, TaskLengthIsOneToFourThousandCharacters) {
  const std::string refused = "エラー: 依頼内容は1〜4000文字で入力してください\n";
  // Empty, blanks only, and 4001 characters are each refused. Standard output then shows only the
  // task prompt.
  for (const std::string& task : {std::string(""), std::string("  \t "), std::string(4001, 'x')}) {
    const auto result = run_with_input(repo, home, task + "\n");
    EXPECT_EQ(result.status, 1) << task.size();
    EXPECT_EQ(result.err, refused) << task.size();
    EXPECT_EQ(result.out, kTaskPrompt) << task.size();
  }
  // End of input is the empty answer.
  const auto ended = run_with_input(repo, home, "");
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, refused);

  // 4000 Japanese characters (12000 bytes) are accepted; blanks around them are trimmed off.
  std::string japanese;
  // The limit counts characters, not bytes: 4000 three-byte characters are 12000 bytes and still
  // accepted.
  for (int i = 0; i < 4000; ++i) japanese += "字";
  // The second line, "n", declines the first question, so the run exits 0 without sending
  // anything.
  const auto accepted = run_with_input(repo, home, "  " + japanese + "  \nn\n");
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_EQ(accepted.err, "");
  EXPECT_EQ(accepted.out, std::string(kTaskPrompt) + "\n送信先: " + base_url() +
                              "（ローカルLLMゲートウェイ）\n\n--- a.txt (6 bytes) ---\nhello\n\n" +
                              std::string(kFirstQuestion));
}

// KELVO-DEMO does not match kelvo-demo in the model list, so the run fails after the models
// request and sends no chat.
TEST_F(ProposeTest, ModelNameIsCaseSensitive) {
  GatewaySim sim(on_built_in_port());
  PtyProcess kelvo = start({repo.root().string(), "--model", "KELVO-DEMO", "--file", "a.txt"});
  answer_until_code(kelvo, "task");
  ASSERT_EQ(kelvo.wait_exit(), 1) << kelvo.output();
  EXPECT_THAT(kelvo.output(),
              HasSubstr("エラー: モデル KELVO-DEMO は現在利用できません。models コマンドで確認してください\r\n"));
  EXPECT_THAT(kelvo.stdout_text(), EndsWith(kFirstQuestion));
  const auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/models");
}

TEST_F(ProposeTest, RejectedAccessCodeEndsWithTheGatewaysMessage) {
  // The simulator accepts only "other-code", so the typed demo-code is refused with 401.
  GatewaySim sim(on_built_in_port(R"({"access_code":"other-code"})"));
  PtyProcess kelvo = start(standard_args());
  answer_until_code(kelvo, "task");
  ASSERT_EQ(kelvo.wait_exit(), 1) << kelvo.output();
  EXPECT_THAT(kelvo.output(), HasSubstr("エラー: アクセスコードが拒否されました。入力し直してください（401）\r\n"));
}

// The answer changes other.txt, which was not selected, so the run fails before the diff and the
// second question. No worktree folder is created.
TEST_F(ProposeTest, ProposalTouchingAnUnselectedFileAsksNoSecondQuestion) {
  GatewaySim sim(on_built_in_port(
      R"({"behaviours":{"chat":[{"answer":"{\"summary\":\"s\",\"files\":[{\"path\":\"other.txt\",\"content\":\"x\"}]}"}]}})"));
  PtyProcess kelvo = start(standard_args());
  answer_until_code(kelvo, "task");
  ASSERT_EQ(kelvo.wait_exit(), 1) << kelvo.output();
  EXPECT_THAT(kelvo.output(), HasSubstr("エラー: 未選択のファイルは変更できません: other.txt\r\n"));
  EXPECT_THAT(kelvo.stdout_text(), EndsWith("\nkelvo-demo が変更案を作成中…\n"));
  EXPECT_FALSE(fs::exists(home.path() / "Library"));
}

// HOME is first needed to place the worktree, so everything up to the second question still works.
TEST_F(ProposeTest, WithoutHomeTheRunFailsOnlyAfterTheSecondQuestion) {
  GatewaySim sim(on_built_in_port());
  PtyProcess kelvo = start(standard_args(), /*unset_home=*/true);
  answer_until_code(kelvo, "task");
  ASSERT_TRUE(wait_stdout(kelvo, kSecondQuestion)) << kelvo.output();
  kelvo.write("y\n");
  ASSERT_EQ(kelvo.wait_exit(), 1) << kelvo.output();
  EXPECT_THAT(kelvo.output(), HasSubstr("エラー: ホームディレクトリが分かりません\r\n"));
  EXPECT_THAT(kelvo.stdout_text(), EndsWith(kSecondQuestion));
  EXPECT_EQ(count_worktrees(repo.git({"worktree", "list", "--porcelain"})), 1u);
}

// While the proposal arrives slowly, standard error (a terminal) shows one
// line of figures, redrawn in place and erased before the proposal; standard
// output is exactly what it is without the line.
TEST_F(ProposeTest, WaitingLineOnATerminalIsDrawnAndErased) {
  GatewaySim sim(on_built_in_port(R"({"behaviours":{"chat":[{"event_ms":300}]}})"));
  PtyProcess kelvo = start(standard_args());
  answer_until_code(kelvo, "挨拶を追加");
  ASSERT_TRUE(wait_stdout(kelvo, kSecondQuestion)) << kelvo.stdout_text() << kelvo.output();
  kelvo.write("n\n");
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();

  const std::string erase = "\r\x1b[2K";
  const std::string& terminal = kelvo.output();
  std::set<std::string> lines;
  // Captures each drawn state of the line: bytes received, answer characters and seconds. Distinct
  // states go into a set.
  const std::regex drawn("\r\x1b\\[2K(受信 [0-9.]+ (?:B|KB|MB) · 回答 [0-9,]+ 文字 · [0-9]+ 秒)");
  for (std::sregex_iterator it(terminal.begin(), terminal.end(), drawn), end; it != end; ++it) lines.insert((*it)[1]);
  // At least two different states mean the line was redrawn as data arrived.
  EXPECT_GE(lines.size(), 2u) << terminal;  // redrawn as the answer arrived
  const auto last_line = terminal.rfind("受信 ");
  ASSERT_NE(last_line, std::string::npos);
  // An erase follows the last drawn line.
  EXPECT_NE(terminal.find(erase, last_line), std::string::npos) << "the line was not erased";

  // Standard output is byte for byte what a run without the waiting line gives.
  EXPECT_EQ(kelvo.stdout_text(), std::string(kTaskPrompt) + "\n送信先: " + base_url() + "（ローカルLLMゲートウェイ）\n" +
                                     kPreview + std::string(kFirstQuestion) +
                                     "\nkelvo-demo が変更案を作成中…\n"
                                     "\n変更案: デモ: a.txt の末尾に依頼内容を一行追加します\n\n"
                                     "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1,2 @@\n hello\n+Kelvo demo: 挨拶を追加\n"
                                     "\n元のリポジトリは変更しません。テストはまだ実行しません。\n" +
                                     std::string(kSecondQuestion));
}

TEST_F(ProposeTest, StandardErrorThatIsNoTerminalStaysEmpty) {
  GatewaySim sim(on_built_in_port(R"({"behaviours":{"chat":[{"event_ms":100}]}})"));
  std::vector<std::string> argv = {KELVO_EXE, "propose"};
  for (auto& arg : standard_args()) argv.push_back(arg);
  // Standard error is a pipe here, so no waiting line may be drawn anywhere.
  PtyProcess kelvo(argv, {.env = {{"HOME", home.path().string()}}, .separate_stdout = true, .separate_stderr = true});
  answer_until_code(kelvo, "挨拶を追加");
  ASSERT_TRUE(wait_stdout(kelvo, kSecondQuestion)) << kelvo.stdout_text() << kelvo.output();
  kelvo.write("y\n");
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output() << kelvo.stderr_text();
  EXPECT_EQ(kelvo.stderr_text(), "");
  EXPECT_THAT(kelvo.output(), ::testing::Not(HasSubstr("受信 ")));
  EXPECT_THAT(kelvo.stdout_text(), HasSubstr("\n作業用worktree: "));
}

TEST_F(ProposeTest, CtrlCWhileWaitingEndsTheRunWithNothingWritten) {
  GatewaySim sim(on_built_in_port(R"({"behaviours":{"chat":[{"event_ms":1000}]}})"));
  PtyProcess kelvo = start(standard_args());
  answer_until_code(kelvo, "挨拶を追加");
  // Ctrl-C is typed only once the waiting line shows, so it lands while the proposal is arriving.
  ASSERT_TRUE(kelvo.wait_for("受信 ")) << kelvo.output();
  kelvo.write("\x03");
  // Exit status is 128 + SIGINT. Echo is back, standard output stops after the waiting note, and
  // no worktree folder exists.
  ASSERT_EQ(kelvo.wait_exit(), 128 + SIGINT) << kelvo.output();
  EXPECT_TRUE(kelvo.echo_enabled());
  EXPECT_THAT(kelvo.stdout_text(), EndsWith("\nkelvo-demo が変更案を作成中…\n"));
  EXPECT_FALSE(fs::exists(home.path() / "Library"));
}


constexpr std::string_view kPickQuestion = "この変更を含めますか？ [y/N] ";

// Waits until `text` shows `count` times in `shown()`.
template <typename Shown>
bool wait_count(PtyProcess& kelvo, Shown shown, std::string_view text, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto seen = [&] {
    std::size_t n = 0;
    // Counts occurrences that do not overlap, searching again after each match.
    for (std::size_t at = 0; (at = shown().find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  };
  while (seen() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    kelvo.wait_for("\x01never shown\x02", std::chrono::milliseconds(50));
  }
  return true;
}

// Lines "l1".."lN", with the listed numbers upper-cased: lines_of(3, {2}) is "l1\nL2\nl3\n".
std::string lines_of(int count, std::initializer_list<int> upper) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += (std::find(upper.begin(), upper.end(), i) != upper.end() ? "L" : "l") + std::to_string(i) + "\n";
  }
  return text;
}

// Three hunks in one file; the second alone is taken, and the worktree holds only it.
TEST_F(ProposeTest, PickAsksForEachHunkAndWritesOnlyTheChosen) {
  repo.add("long.txt", lines_of(30, {}));
  base = repo.commit("long");
  GatewaySim sim(on_built_in_port(answering("三か所", "long.txt", lines_of(30, {2, 15, 28}))));
  PtyProcess kelvo = start({repo.root().string(), "--model", "kelvo-demo", "--file", "long.txt", "--pick"});
  answer_until_code(kelvo, "task");
  const auto out = [&]() -> const std::string& { return kelvo.stdout_text(); };
  for (std::size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(wait_count(kelvo, out, kPickQuestion, n)) << out() << kelvo.output();
    // Only the second of the three pick questions is answered yes.
    kelvo.write(n == 2 ? "y\n" : "n\n");
  }
  ASSERT_TRUE(wait_stdout(kelvo, kSecondQuestion)) << out() << kelvo.output();
  kelvo.write("y\n");
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();

  const std::string header = "--- a/long.txt\n+++ b/long.txt\n";
  const std::string hunk1 = "@@ -1,5 +1,5 @@\n l1\n-l2\n+L2\n l3\n l4\n l5\n";
  const std::string hunk2 = "@@ -12,7 +12,7 @@\n l12\n l13\n l14\n-l15\n+L15\n l16\n l17\n l18\n";
  const std::string hunk3 = "@@ -25,6 +25,6 @@\n l25\n l26\n l27\n-l28\n+L28\n l29\n l30\n";
  const std::string note = "\n元のリポジトリは変更しません。テストはまだ実行しません。\n";
  // The full diff is shown first, then each hunk alone with its question. A count of the chosen
  // changes and the chosen hunk again follow before the second question.
  EXPECT_THAT(out(), HasSubstr("\n変更案: 三か所\n\n" + header + hunk1 + hunk2 + hunk3 + note + "\n" + header + hunk1 +
                               std::string(kPickQuestion) + "\n" + header + hunk2 + std::string(kPickQuestion) + "\n" +
                               header + hunk3 + std::string(kPickQuestion) + "\n3件中1件の変更を反映します\n\n" + header +
                               hunk2 + "\n" + std::string(kSecondQuestion)));

  std::smatch match;
  ASSERT_TRUE(std::regex_search(out(), match, std::regex("\n作業用worktree: (.*)\n"))) << out();
  EXPECT_EQ(testing::run_command({"cat", std::string(match[1]) + "/long.txt"}).out, lines_of(30, {15}));
  EXPECT_EQ(repo.git({"-C", match[1], "diff", "--stat"}), " long.txt | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)\n");
}

TEST_F(ProposeTest, PickingNothingWritesNothing) {
  GatewaySim sim(on_built_in_port());
  PtyProcess kelvo = start({repo.root().string(), "--model", "kelvo-demo", "--file", "a.txt", "--pick"});
  answer_until_code(kelvo, "task");
  ASSERT_TRUE(wait_stdout(kelvo, kPickQuestion)) << kelvo.stdout_text() << kelvo.output();
  kelvo.write("n\n");
  ASSERT_EQ(kelvo.wait_exit(), 1) << kelvo.output();
  EXPECT_THAT(kelvo.output(), HasSubstr("エラー: 反映する変更を1つ以上選んでください\r\n"));
  EXPECT_FALSE(fs::exists(home.path() / "Library"));
}

// Colour on a terminal unless NO_COLOR or --color=never says otherwise; none
// on a pipe unless --color=always. A pipe without colour gets the plain bytes.
TEST_F(ProposeTest, ColourFollowsTheTerminalTheOptionAndNoColor) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::optional<std::string> no_colour;
    bool pipe;
    bool coloured;
  };
  const std::vector<Case> cases = {
      {"terminal", {}, std::nullopt, false, true},
      {"terminal, NO_COLOR", {}, "1", false, false},
      {"terminal, empty NO_COLOR", {}, "", false, true},
      {"terminal, never", {"--color=never"}, std::nullopt, false, false},
      {"pipe", {}, std::nullopt, true, false},
      {"pipe, always", {"--color=always"}, std::nullopt, true, true},
      {"pipe, always, NO_COLOR", {"--color", "always"}, "1", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySim sim(on_built_in_port(answering("s", "a.txt", "hellO\n")));
    std::vector<std::string> argv = {KELVO_EXE, "propose", repo.root().string(), "--model", "kelvo-demo", "--file", "a.txt"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    // A std::nullopt NO_COLOR removes the variable. With a pipe, standard output is read from its
    // own stream.
    PtyProcess kelvo(argv, {.env = {{"HOME", home.path().string()}, {"NO_COLOR", c.no_colour}}, .separate_stdout = c.pipe});
    const auto shown = [&]() -> const std::string& { return c.pipe ? kelvo.stdout_text() : kelvo.output(); };
    for (const auto& [prompt, answer] : {std::pair{kTaskPrompt, "task\n"}, std::pair{kFirstQuestion, "y\n"},
                                         std::pair{kCodePrompt, "demo-code\n"}, std::pair{kSecondQuestion, "n\n"}}) {
      // The code prompt is only ever on the terminal; the other prompts follow standard output,
      // wherever it goes.
      if (prompt == kCodePrompt) {
        ASSERT_TRUE(kelvo.wait_for(prompt)) << kelvo.output();
      } else {
        ASSERT_TRUE(wait_count(kelvo, shown, prompt, 1)) << shown();
      }
      kelvo.write(answer);
    }
    ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
    // A terminal shows "\r\n" line ends, a pipe plain "\n".
    const std::string end = c.pipe ? "\n" : "\r\n";
    // Coloured form: headers in bold, the removed line red and the added line green, with their
    // text in bold.
    const std::string coloured = "\x1b[1m--- a/a.txt\x1b[m" + end + "\x1b[1m+++ b/a.txt\x1b[m" + end +
                                 "\x1b[1m@@ -1 +1 @@\x1b[m" + end + "\x1b[31m-\x1b[1mhello\x1b[22m\x1b[m" + end +
                                 "\x1b[32m+\x1b[1mhellO\x1b[22m\x1b[m" + end;
    const std::string plain = "--- a/a.txt" + end + "+++ b/a.txt" + end + "@@ -1 +1 @@" + end + "-hello" + end +
                              "+hellO" + end;
    EXPECT_THAT(shown(), HasSubstr("\n変更案: s" + end + end + (c.coloured ? coloured : plain))) << shown();
    // Without colour, no foreground colour escape appears at all.
    if (!c.coloured) EXPECT_THAT(shown(), ::testing::Not(HasSubstr("\x1b[3")));
  }
}

}  // namespace
}  // namespace kelvo
