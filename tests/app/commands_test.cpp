// The commands of the page's flows through the dispatcher, against the
// gateway simulator and real git repositories: results, check order, messages
// and state effects.
#include <filesystem>
#include <fstream>

#include "app_test_support.h"
#include "util/utf8.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

// Accepts only the 8-4-4-4-12 layout of lowercase hex digits with a '4' at index 14. For example
// "00000000-0000-4000-8000-000000000000" passes, while the same text in uppercase hex, or with a
// hyphen moved, fails.
bool is_uuid_v4(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // Comparing the two booleans rejects both cases: a separator position without '-', and a '-'
    // anywhere else.
    if (hyphen != (id[i] == '-')) return false;
    if (!hyphen && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    // isxdigit also accepts 'A' to 'F', so this second test is what keeps uppercase ids out.
    if (!hyphen && std::isupper(static_cast<unsigned char>(id[i]))) return false;
  }
  // Index 14 is the first character after the second hyphen (at 13), the version digit of the
  // third group.
  return id[14] == '4';
}

using FullFlow = AppTest;

// One session walks every step of the page in order, and each step's JSON is compared whole, so
// key order and field names are part of what is checked. Later steps reuse the ids returned by
// earlier ones.
TEST_F(FullFlow, ConnectStatusOpenPreviewGenerateApprove) {
  auto connected = connect();
  ASSERT_TRUE(connected.ok) << connected.json;
  EXPECT_EQ(connected.json,
            R"({"session":1,"models":[{"id":"kelvo-demo","nodes":["node-a","node-b"]},)"
            R"({"id":"kelvo-demo-small","nodes":["node-b"]}]})");

  auto status = app.call("gateway_status");
  ASSERT_TRUE(status.ok) << status.json;
  // The first connection is session 1. In this scenario available equals maxConcurrent minus
  // running for both nodes: 2-0=2 for node-a and 2-1=1 for node-b.
  EXPECT_EQ(status.json,
            R"({"session":1,"queue":{"enabled":false,"waiting":0},"nodes":[)"
            R"({"id":"node-a","name":"ノードA","online":true,"models":["kelvo-demo"],"running":0,"maxConcurrent":2,"available":2},)"
            R"({"id":"node-b","name":"ノードB","online":true,"models":["kelvo-demo","kelvo-demo-small"],"running":1,"maxConcurrent":2,"available":1}]})");

  auto opened = open(repo.root().string());
  ASSERT_TRUE(opened.ok) << opened.json;
  // OrderedJson keeps root, branch, files in that order, so the text compare holds. The file list
  // includes the non-ASCII path unescaped.
  EXPECT_EQ(opened.json, write_json(OrderedJson{{"root", repo.root().string()},
                                                {"branch", "main"},
                                                {"files", {"README.md", "notes/日本語.txt", "src/app.py"}}}));

  auto shown = preview({"src/app.py", "notes/日本語.txt"});
  ASSERT_TRUE(shown.ok) << shown.json;
  const std::string preview_id = outcome_json(shown)["id"];
  EXPECT_TRUE(is_uuid_v4(preview_id)) << preview_id;
  // Files come back in the order they were asked for (src/app.py first), not in the sorted order
  // of the listing.
  EXPECT_EQ(shown.json, R"({"id":")" + preview_id +
                            R"(","files":[{"path":"src/app.py","content":"print('hi')\n"},)"
                            R"({"path":"notes/日本語.txt","content":"こんにちは\n"}]})");
  EXPECT_TRUE(slot().preview);

  auto made = generate(preview_id, "挨拶を足す");
  ASSERT_TRUE(made.ok) << made.json;
  const Json proposal = outcome_json(made);
  const std::string proposal_id = proposal["id"];
  EXPECT_TRUE(is_uuid_v4(proposal_id));
  EXPECT_NE(proposal_id, preview_id);
  EXPECT_EQ(made.json.find(R"({"id":")"), 0u);
  EXPECT_EQ(proposal["summary"], "デモ: src/app.py の末尾に依頼内容を一行追加します");
  EXPECT_NE(proposal["diff"].get<std::string>().find("+# Kelvo demo: 挨拶を足す"), std::string::npos);
  // A successful generation consumes the preview: the slot now holds the proposal instead.
  EXPECT_FALSE(slot().preview);
  EXPECT_TRUE(slot().pending);

  // What went to the gateway is the preview, byte for byte.
  const auto requests = sim.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/v1/chat");
  EXPECT_EQ(requests.back().authorization, "Bearer demo-code");
  // The files travel as a JSON string inside the request body, so the searched text is in its
  // escaped form, with \" for quotes and \\n for the newline.
  EXPECT_NE(requests.back().body.find(R"(\"content\":\"print('hi')\\n\",\"path\":\"src/app.py\")"), std::string::npos);

  auto approved = approve(proposal_id);
  ASSERT_TRUE(approved.ok) << approved.json;
  const Json worktree = outcome_json(approved);
  const fs::path path = worktree["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), app.data_dir() / "worktrees");
  // rfind(prefix, 0) == 0 is a starts-with test: the worktree folder name begins with "kelvo-".
  EXPECT_EQ(path.filename().string().rfind("kelvo-", 0), 0u);
  EXPECT_EQ(approved.json.find(R"({"path":")"), 0u);
  EXPECT_NE(worktree["diff"].get<std::string>().find("+# Kelvo demo: 挨拶を足す"), std::string::npos);
  std::ifstream written(path / "src/app.py");
  std::string content((std::istreambuf_iterator<char>(written)), {});
  EXPECT_EQ(content, "print('hi')\n# Kelvo demo: 挨拶を足す\n");
  // The user's own working tree is untouched and the slot is empty.
  EXPECT_EQ(repo.read("src/app.py"), "print('hi')\n");
  // With untracked files left out, empty porcelain output means no tracked file of the user's
  // checkout changed.
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=no"}), "");
  EXPECT_FALSE(slot().pending);
  // Once approval empties the slot, the same id gets kNothingPending rather than kProposalUpdated.
  EXPECT_APP_ERROR(approve(proposal_id), kNothingPending);
}

using Connection = AppTest;

TEST_F(Connection, BlankCodeIsRefusedAndKeepsTheConnection) {
  ASSERT_TRUE(connect().ok);
  // An ideographic space (U+3000) counts as blank, just as ASCII whitespace does. The refusal
  // happens before anything else, so session 1 stays connected.
  for (std::string_view blank : {"", "   ", "\t\n", "\u3000"}) EXPECT_APP_ERROR(connect(blank), "アクセスコードを入力してください");
  auto status = app.call("gateway_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(outcome_json(status)["session"], 1);
}

TEST_F(Connection, RefusedCodeLeavesTheApplicationDisconnected) {
  ASSERT_TRUE(connect().ok);
  // A code the gateway refuses with 401 ends the existing session too, so the status call below
  // reports not connected.
  auto refused = connect("wrong-code");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            R"({"code":"unauthorized","message":"アクセスコードが拒否されました。入力し直してください（401）"})");
  EXPECT_APP_ERROR(app.call("gateway_status"), kNotConnected);
}

TEST_F(Connection, CodeIsSentAndStoredWithItsBlanks) {
  sim.set_scenario(R"({"access_code":"  spaced code"})");
  auto connected = connect("  spaced code");
  ASSERT_TRUE(connected.ok) << connected.json;
  ASSERT_TRUE(app.call("gateway_status").ok);
  // Leading blanks go into the Authorization header unchanged on every request.
  for (const auto& request : sim.requests()) EXPECT_EQ(request.authorization, "Bearer   spaced code");
  // Trailing blanks do not survive an HTTP header, but they are kept as typed.
  sim.set_scenario(R"({"behaviours":{"models":[{"check_auth":false}]}})");
  ASSERT_TRUE(connect("code \t ").ok);
  EXPECT_EQ(app.state().current_session()->access_code.view(), "code \t ");
}

TEST_F(Connection, UnreachableGatewayCarriesTheClientCode) {
  Endpoint nowhere = sim.endpoint();
  // Port 1 on loopback gives an unreachable gateway. The error carries the client-side code
  // network_unreachable and a message prefix, not a gateway code.
  nowhere.base_url = "https://127.0.0.1:1";
  AppHarness offline(nowhere);
  auto refused = offline.call_with("connect_gateway", Json{{"accessCode", "demo-code"}});
  EXPECT_FALSE(refused.ok);
  const Json error = outcome_json(refused);
  EXPECT_EQ(error["code"], "network_unreachable");
  EXPECT_EQ(error["message"].get<std::string>().rfind("ゲートウェイに接続できません: ", 0), 0u);
}

TEST_F(Connection, DisconnectCompletesAtOnceAndAlwaysGrowsTheNumber) {
  // The disconnect runs even when no session exists, and it still advances the session number. The
  // sequence here is disconnect (1), connect (2), disconnect (3), connect (4).
  auto disconnected = app.start("disconnect_gateway", "");
  ASSERT_TRUE(disconnected.done());  // before invoke returned
  EXPECT_EQ(disconnected.completions(), 1);
  EXPECT_TRUE(disconnected.wait().ok);
  EXPECT_EQ(disconnected.wait().json, "null");
  auto connected = connect();
  EXPECT_EQ(outcome_json(connected)["session"], 2);
  ASSERT_TRUE(app.call("disconnect_gateway").ok);
  EXPECT_APP_ERROR(app.call("gateway_status"), kNotConnected);
  EXPECT_EQ(outcome_json(connect())["session"], 4);
}

TEST_F(Connection, DisconnectAndConnectClearTheSlot) {
  proposed();
  ASSERT_TRUE(app.call("disconnect_gateway").ok);
  EXPECT_FALSE(slot().pending);
  // previewed() connects, opens and previews, so a fresh preview sits in the slot before connect
  // is called again.
  previewed();  // connects again
  ASSERT_TRUE(slot().preview);
  ASSERT_TRUE(connect().ok);
  EXPECT_FALSE(slot().preview);
}

TEST_F(Connection, StatusWritesAbsentValuesAsNull) {
  // The status node leaves out online, models and the counters, and there is no queue. The written
  // result fills these in as false, an empty list and nulls, and the keys are kept.
  sim.set_scenario(R"({"status":{"nodes":[{"id":"n","name":"N"}]}})");
  ASSERT_TRUE(connect().ok);
  auto status = app.call("gateway_status");
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_EQ(status.json,
            R"({"session":1,"queue":null,"nodes":[{"id":"n","name":"N","online":false,"models":[],)"
            R"("running":null,"maxConcurrent":null,"available":null}]})");
}

TEST_F(Connection, StatusFailurePassesTheGatewayError) {
  ASSERT_TRUE(connect().ok);
  sim.set_scenario(R"({"behaviours":{"status":[{"status":500,"json":{"code":"internal_error"}}]}})");
  // The gateway's own code passes through unchanged, with a local message that ends in the HTTP
  // status.
  EXPECT_EQ(app.call("gateway_status").json, R"({"code":"internal_error","message":"ゲートウェイで異常が起きました（500）"})");
}

TEST_F(Connection, ABrokenSlotFailsOnlyWhatNeedsIt) {
  ASSERT_TRUE(connect().ok);
  // Only the slot part is broken. Commands that touch the slot fail with the internal-state
  // message; gateway_status does not touch it and still succeeds.
  app.state().break_part_for_testing(AppState::Part::kSlot);
  constexpr std::string_view kBroken = "アプリの内部状態を読めません";
  EXPECT_APP_ERROR(app.call("discard_proposal"), kBroken);
  EXPECT_APP_ERROR(app.call("ask_question", R"({"question":"q","model":"kelvo-demo"})"), kBroken);
  EXPECT_APP_ERROR(app.call("preview_context", R"({"paths":["README.md"]})"), kBroken);
  EXPECT_TRUE(app.call("gateway_status").ok);
  EXPECT_APP_ERROR(open(repo.root().string()), kBroken);  // stores the repository, then fails at the slot
  // The disconnect fails at the slot, after the number grew and the code was wiped.
  EXPECT_APP_ERROR(app.call("disconnect_gateway"), kBroken);
  EXPECT_APP_ERROR(app.call("gateway_status"), kNotConnected);
}

using Question = AppTest;

TEST_F(Question, ChecksRunInOrderAndARefusedQuestionStillDiscards) {
  // call_with builds the arguments as JSON, so empty and odd strings reach the command exactly as
  // given.
  auto ask = [&](std::string_view question, std::string_view model) {
    return app.call_with("ask_question", Json{{"question", std::string(question)}, {"model", std::string(model)}});
  };
  proposed();
  // Even a question refused for its length clears the pending proposal.
  EXPECT_APP_ERROR(ask("", "kelvo-demo"), "質問は1〜4000文字で入力してください");
  EXPECT_FALSE(slot().pending);

  // Not connected: the question's own checks still answer first.
  ASSERT_TRUE(app.call("disconnect_gateway").ok);
  ASSERT_TRUE(open(repo.root().string()).ok);
  const std::string preview_id = outcome_json(preview({"README.md"}))["id"];
  ASSERT_TRUE(slot().preview);
  // The question is refused after trimming, and the preview is discarded all the same.
  EXPECT_APP_ERROR(ask("  \n", "kelvo-demo"), "質問は1〜4000文字で入力してください");
  EXPECT_FALSE(slot().preview);
  EXPECT_APP_ERROR(ask("hi", " \t"), "先にモデルを選んでください");
  // The checks run in order: question text, then model, then connection. Only a valid question and
  // model reach the not-connected error.
  EXPECT_APP_ERROR(ask("hi", "kelvo-demo"), kNotConnected);
  // The refused question above already discarded the preview, so this generation finds none.
  EXPECT_APP_ERROR(generate(preview_id), kPreviewFirst);
}

TEST_F(Question, SendsTheTrimmedQuestionAloneAndTheModelAsReceived) {
  ASSERT_TRUE(connect().ok);
  sim.clear_requests();
  auto answered =
      app.call_with("ask_question", Json{{"question", "  日本の首都は？ \n"}, {"model", "kelvo-demo"}});
  ASSERT_TRUE(answered.ok) << answered.json;
  const Json answer = outcome_json(answered);
  EXPECT_EQ(answered.json.find(R"({"session":1,"text":")"), 0u);
  EXPECT_FALSE(answer["text"].get<std::string>().empty());
  const auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Surrounding blanks and the newline are trimmed, and the question is the only message sent. The
  // body's keys appear in sorted order.
  EXPECT_EQ(requests[0].body, R"({"messages":[{"content":"日本の首都は？","role":"user"}],"model":"kelvo-demo"})");

  // ask_question does not check the model list locally: " kelvo-demo" is sent as is and the
  // gateway answers model_unavailable. Generation does check locally; see
  // UnlistedModelFailsBeforeAnythingIsSent.
  auto unlisted = app.call_with("ask_question", Json{{"question", "q"}, {"model", " kelvo-demo"}});
  EXPECT_EQ(outcome_json(unlisted)["code"], "model_unavailable");
  EXPECT_EQ(sim.requests().back().body, R"({"messages":[{"content":"q","role":"user"}],"model":" kelvo-demo"})");
}

TEST_F(Question, LengthIsCountedInCharactersOfTheTrimmedText) {
  ASSERT_TRUE(connect().ok);
  auto ask = [&](const std::string& question) {
    return app.call_with("ask_question", Json{{"question", question}, {"model", "kelvo-demo"}});
  };
  std::string kana;
  // "あ" is three bytes in UTF-8, so 4000 of them make 12000 bytes and are still accepted. The
  // limit counts characters after trimming, not bytes.
  for (int i = 0; i < 4000; ++i) kana += "あ";
  EXPECT_TRUE(ask("  " + std::string(4000, 'x') + "  ").ok);
  EXPECT_TRUE(ask(kana).ok);
  EXPECT_APP_ERROR(ask(std::string(4001, 'x')), "質問は1〜4000文字で入力してください");
  EXPECT_APP_ERROR(ask(kana + "あ"), "質問は1〜4000文字で入力してください");
}

TEST_F(Question, GatewayRefusalKeepsItsCode) {
  ASSERT_TRUE(connect().ok);
  // A 429 keeps the gateway's node_busy code, and the message says there is no queue to wait in.
  sim.set_scenario(R"({"behaviours":{"chat":[{"status":429,"json":{"code":"node_busy"}}]}})");
  auto busy = app.call_with("ask_question", Json{{"question", "q"}, {"model", "kelvo-demo"}});
  EXPECT_EQ(busy.json,
            R"({"code":"node_busy","message":"ノードが満杯です。待ち行列はないので、少し待ってから送り直してください（429）"})");
}

using Repository = AppTest;

TEST_F(Repository, FailedOpenKeepsRepositoryPreviewAndProposal) {
  const std::string proposal_id = proposed();
  TempDir plain;
  auto refused = open(plain.path().string());
  EXPECT_FALSE(refused.ok);
  // A git failure carries no code, only a message holding git's own text.
  EXPECT_EQ(outcome_json(refused)["code"], nullptr);
  EXPECT_NE(outcome_json(refused)["message"].get<std::string>().find("not a git repository"), std::string::npos);
  auto missing = open((plain.path() / "missing").string());
  EXPECT_EQ(outcome_json(missing)["message"].get<std::string>().rfind("フォルダーを開けません: ", 0), 0u);
  // Cut at the NUL the path would name the repository itself.
  EXPECT_APP_ERROR(open(repo.root().string() + std::string("\0/../elsewhere", 14)), "フォルダーを開けません: Invalid argument");
  EXPECT_TRUE(slot().pending);
  // None of the three failed opens touched the pending proposal; it still approves.
  EXPECT_TRUE(approve(proposal_id).ok);
}

TEST_F(Repository, OpeningAgainDiscardsPreviewAndProposalAndSubfoldersOpenTheTopLevel) {
  previewed();
  auto opened = open((repo.root() / "src").string());
  ASSERT_TRUE(opened.ok);
  // Opening a subfolder gives the repository's top level as root, and any preview is discarded.
  EXPECT_EQ(outcome_json(opened)["root"], repo.root().string());
  EXPECT_FALSE(slot().preview);
}

TEST_F(Repository, PreviewWithoutRepositoryFailsAndDiscardsTheProposal) {
  // A pending proposal, put there through the state as no repository could be opened.
  AppState& state = app.state();
  // begin_preview hands out a generation that store_preview must be given. begin_generation on the
  // stored preview id gives the value whose first member the proposal is stored with.
  const auto generation = *state.begin_preview();
  ASSERT_TRUE(state.store_preview(generation, PreviewSnapshot{"p", "/r", "h", {"a"}, {}}));
  const auto begun = state.begin_generation("p");
  ASSERT_TRUE(state.store_proposal(PendingProposal{"q", "/r", "h", {}, begun->first}));
  // With no repository open, the preview is refused, and the proposal put there above is discarded
  // anyway.
  EXPECT_APP_ERROR(preview({"README.md"}), "先にリポジトリを選んでください");
  EXPECT_FALSE(slot().pending);
  EXPECT_APP_ERROR(approve("q"), kNothingPending);
}

TEST_F(Repository, BadPathsGetTheirMessagesAndStillClearTheSlot) {
  const std::string preview_id = previewed();
  std::vector<std::string> many(10000, "README.md");
  // The count (1 to 3) is checked before any path: an empty list, 10000 entries and four entries
  // all get the count message. Each remaining case names the first path that is not among the
  // offered files, verbatim, including an embedded NUL or 100000 characters.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{}, "対象ファイルを1〜3件選んでください"},
      {many, "対象ファイルを1〜3件選んでください"},
      {{"a", "b", "c", "d"}, "対象ファイルを1〜3件選んでください"},
      {{"../etc/passwd"}, "許可されていないファイルです: ../etc/passwd"},
      {{"/etc/passwd"}, "許可されていないファイルです: /etc/passwd"},
      {{"./README.md"}, "許可されていないファイルです: ./README.md"},
      {{"readme.md"}, "許可されていないファイルです: readme.md"},
      {{".env"}, "許可されていないファイルです: .env"},
      {{std::string("README.md\0x", 11)}, "許可されていないファイルです: " + std::string("README.md\0x", 11)},
      {{"README.md", std::string(100000, 'a')}, "許可されていないファイルです: " + std::string(100000, 'a')},
  };
  for (const auto& [paths, message] : cases) {
    EXPECT_APP_ERROR(preview(paths), message);
  }
  // Every refusal above also clears the preview, so its id no longer generates.
  EXPECT_FALSE(slot().preview);
  EXPECT_APP_ERROR(generate(preview_id), kPreviewFirst);
  // The same path twice is read twice.
  auto twice = preview({"README.md", "README.md"});
  ASSERT_TRUE(twice.ok);
  // Duplicates are not merged: two entries give two files.
  EXPECT_EQ(outcome_json(twice)["files"].size(), 2u);
}

TEST_F(Repository, FileLimitsAreThoseOfTheSelection) {
  // 20001 bytes is over the 20KB limit, and "\xff" is not valid UTF-8. The two refusals use
  // different messages.
  repo.add("big.txt", std::string(20001, 'x'));
  repo.add("bad.txt", "a\xff");
  repo.commit("more");
  ASSERT_TRUE(open(repo.root().string()).ok);
  EXPECT_APP_ERROR(preview({"big.txt"}), "通常の20KB以下のファイルを選んでください: big.txt");
  EXPECT_EQ(outcome_json(preview({"bad.txt"}))["message"].get<std::string>().rfind("UTF-8のテキストを読めません: ", 0), 0u);
}

using Generation = AppTest;

TEST_F(Generation, ChecksRunInOrder) {
  // No preview at all.
  EXPECT_APP_ERROR(generate("x"), kPreviewFirst);
  const std::string preview_id = previewed();
  EXPECT_APP_ERROR(generate("not-the-id"), kPreviewUpdated);
  // Task checks come before the connection check.
  ASSERT_TRUE(app.call("disconnect_gateway").ok);
  ASSERT_TRUE(open(repo.root().string()).ok);
  const std::string id = outcome_json(preview({"src/app.py"}))["id"];
  std::string kana4001;
  for (int i = 0; i < 4001; ++i) kana4001 += "あ";
  // Blank-only text and 4001 characters fail the task check even while disconnected.
  EXPECT_APP_ERROR(generate(id, " \n\t"), "依頼内容は1〜4000文字で入力してください");
  EXPECT_APP_ERROR(generate(id, kana4001), "依頼内容は1〜4000文字で入力してください");
  EXPECT_APP_ERROR(generate(id, "task"), kNotConnected);
  // A refused generation keeps the preview, unlike a refused question.
  EXPECT_TRUE(slot().preview);  // a refused generation keeps the preview
}

TEST_F(Generation, UnlistedModelFailsBeforeAnythingIsSent) {
  const std::string preview_id = previewed();
  sim.clear_requests();
  // The trailing blank makes the model unlisted, and the refusal comes from the model list before
  // any /v1/chat request is made.
  EXPECT_APP_ERROR(generate(preview_id, "task", "kelvo-demo "), "選んだモデルは現在利用できません");
  for (const auto& request : sim.requests()) EXPECT_NE(request.path, "/v1/chat");
  // Model list failures pass the gateway's error.
  sim.set_scenario(R"({"behaviours":{"models":[{"status":401,"json":{}}]}})");
  // A 401 from the model list passes through as unauthorized.
  EXPECT_EQ(outcome_json(generate(preview_id))["code"], "unauthorized");
  // The preview is still there for another try.
  sim.set_scenario("{}");
  EXPECT_TRUE(generate(preview_id).ok);
}

TEST_F(Generation, FourThousandJapaneseCharactersAreAccepted) {
  std::string kana;
  for (int i = 0; i < 4000; ++i) kana += "か";
  auto made = generate(previewed(), kana);
  EXPECT_TRUE(made.ok) << made.json;
}

TEST_F(Generation, EditedFileIsAnUncommittedChange) {
  const std::string preview_id = previewed();
  repo.write("src/app.py", "print('changed')\n");
  // Editing a previewed file after the preview makes the working tree dirty, and generation
  // refuses it.
  EXPECT_APP_ERROR(generate(preview_id), kUncommitted);
}

TEST_F(Generation, NewCommitIsAMovedHead) {
  const std::string preview_id = previewed();
  repo.add("other.txt", "x\n");
  repo.commit("another");
  EXPECT_APP_ERROR(generate(preview_id), "リポジトリのHEADが変更されました。選び直してください");
}

TEST_F(Generation, RestoredFileDiffersFromWhatWasPreviewed) {
  ASSERT_TRUE(connect().ok);
  ASSERT_TRUE(open(repo.root().string()).ok);
  // The preview captures the uncommitted draft. Writing the committed text back makes the tree
  // clean again, so this passes the clean check but differs from what was previewed.
  repo.write("src/app.py", "print('draft')\n");  // uncommitted at preview time
  const std::string preview_id = outcome_json(preview({"src/app.py"}))["id"];
  repo.write("src/app.py", "print('hi')\n");  // back to the committed content
  EXPECT_APP_ERROR(generate(preview_id), kFilesChanged);
}

TEST_F(Generation, FileNoLongerOfferedIsRefusedAsChosen) {
  const std::string preview_id = previewed({"README.md"});
  // Hidden from the clean check, but gone from the working tree, so no longer offered.
  repo.git({"update-index", "--assume-unchanged", "README.md"});
  repo.remove("README.md");
  EXPECT_APP_ERROR(generate(preview_id), "許可されていないファイルです: README.md");
  EXPECT_TRUE(slot().preview);
}

TEST_F(Generation, AnswerFailurePassesTheErrorAndKeepsThePreview) {
  const std::string preview_id = previewed();
  sim.set_scenario(R"({"behaviours":{"chat":[{"answer":"not json"}]}})");
  auto failed = generate(preview_id);
  EXPECT_FALSE(failed.ok);
  // An answer that is not JSON fails with no code. The preview survives for the retry, and the
  // retry's success consumes it.
  EXPECT_EQ(outcome_json(failed)["code"], nullptr);
  EXPECT_TRUE(slot().preview);
  EXPECT_TRUE(generate(preview_id).ok);
  EXPECT_APP_ERROR(generate(preview_id), kPreviewFirst);  // that preview became the proposal
}

using Approval = AppTest;

TEST_F(Approval, WrongIdKeepsTheProposalPending) {
  const std::string id = proposed();
  // An id that does not match the pending one is refused as outdated, and the real proposal stays
  // pending.
  EXPECT_APP_ERROR(approve("00000000-0000-4000-8000-000000000000"), kProposalUpdated);
  EXPECT_TRUE(approve(id).ok);
}

TEST_F(Approval, FailedApprovalPutsTheProposalBack) {
  const std::string id = proposed();
  const std::string base = repo.head();
  repo.add("other.txt", "x\n");
  repo.commit("moved on");
  EXPECT_APP_ERROR(approve(id), "リポジトリのHEADが変更されました。変更案を作り直してください");
  EXPECT_TRUE(slot().pending);
  // Resetting to the proposal's base commit undoes the moved HEAD, so the proposal that was put
  // back approves now.
  repo.git({"reset", "-q", "--hard", base});
  EXPECT_TRUE(approve(id).ok);
}

TEST_F(Approval, MissingDataFolderLeavesTheProposalPending) {
  // A data folder provider that returns an error makes approval fail with its text behind a fixed
  // prefix. No connection or proposal is needed to reach that failure.
  AppHarness no_folder(sim.endpoint(), []() -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected(std::string("データフォルダーがありません"));
  });
  EXPECT_APP_ERROR(no_folder.call_with("approve_proposal", Json{{"id", "x"}}),
                   "作業領域を取得できません: データフォルダーがありません");
  // A data folder that cannot hold "worktrees" fails in the worktree step and puts the proposal back.
  TempDir blocked;
  // A plain file sits where the data folder should be, so creating "worktrees" inside it fails.
  blocked.write("data", "a file, not a folder");
  AppHarness bad_folder(sim.endpoint(), [path = blocked / "data"]() -> std::expected<std::filesystem::path, std::string> {
    return path;
  });
  ASSERT_TRUE(bad_folder.call_with("connect_gateway", Json{{"accessCode", "demo-code"}}).ok);
  ASSERT_TRUE(bad_folder.call_with("open_repository", Json{{"path", repo.root().string()}}).ok);
  auto shown = bad_folder.call_with("preview_context", Json{{"paths", {"README.md"}}});
  auto made = bad_folder.call_with("generate_proposal",
                                   Json{{"previewId", outcome_json(shown)["id"]}, {"task", "t"}, {"model", "kelvo-demo"}});
  ASSERT_TRUE(made.ok) << made.json;
  const std::string id = outcome_json(made)["id"];
  auto failed = bad_folder.call_with("approve_proposal", Json{{"id", id}});
  EXPECT_EQ(outcome_json(failed)["message"].get<std::string>().rfind("作業領域を作れません: ", 0), 0u) << failed.json;
  // lock_slot gives direct access to confirm that the same proposal id went back into the slot.
  auto held = bad_folder.state().lock_slot();
  ASSERT_TRUE(held);
  ASSERT_TRUE((*held)->pending);
  EXPECT_EQ((*held)->pending->id, id);
}

TEST_F(Approval, DiscardAnswersAtOnceAndEmptiesTheSlot) {
  const std::string id = proposed();
  // The discard completes before start returns, with null. A second discard with nothing pending
  // is also null, not an error.
  auto discarded = app.start("discard_proposal");
  ASSERT_TRUE(discarded.done());
  EXPECT_EQ(discarded.wait().json, "null");
  EXPECT_APP_ERROR(approve(id), kNothingPending);
  EXPECT_EQ(app.call("discard_proposal").json, "null");  // nothing there: still null
}

}  // namespace
}  // namespace kelvo::testing
