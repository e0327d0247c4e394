// `kelvo ask` as a person uses it: the hidden prompt on the terminal, the
// answer on standard output (the terminal itself, or a file), the error line
// on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/gateway_sim.h"
#include "support/pty.h"
#include "support/temp_repo.h"
#include "util/json.h"
#include "util/terminal_text.h"

namespace kelvo {
namespace {

using ::testing::EndsWith;
using testing::GatewaySim;
using testing::GatewaySimOptions;
using testing::PtyProcess;

// The hidden prompt the tests wait for before typing the code; it has to match the binary's text
// byte for byte.
constexpr std::string_view kPrompt = "アクセスコード（画面に表示しません）: ";

// The simulator listens on the port the binary was built with, so the binary needs no address
// option. An empty scenario keeps the simulator's demo answers, which several tests below rely on.
GatewaySimOptions on_built_in_port(std::string scenario = "") {
  return {.scenario = std::move(scenario), .port = testing::built_in_gateway_port()};
}

// A chat behaviour that streams `pieces` as delta events, one line each, then done.
std::string streaming(const std::vector<std::string>& pieces) {
  // Each piece becomes one "data: " line holding a delta event, and a done event closes the list.
  // All of them form a single chat behaviour; for example {"a", "b"} gives three event lines.
  Json events = Json::array();
  for (const std::string& piece : pieces) events.push_back("data: " + write_json(Json{{"type", "delta"}, {"text", piece}}));
  events.push_back(R"(data: {"type":"done"})");
  return write_json(Json{{"behaviours", {{"chat", Json::array({Json{{"events", events}}})}}}});
}

// A pseudo-terminal's output turns each line feed into carriage return plus line feed, so expected
// terminal text gets the same change: "a\nb" becomes "a\r\nb".
std::string on_terminal(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Binary mode keeps the bytes exactly as written. If the file was never created, nothing is
// streamed and the result is empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Where standard output goes: the terminal the code is typed on, or a file.
enum class Output { kTerminal, kFile };

// status stays -1 when wait_exit yields no exit code.
struct Asked {
  int status = -1;
  std::string terminal;  // everything the terminal showed
  std::string out;       // the file's bytes (kFile only)
};

// `kelvo ask --model MODEL QUESTION` with the code typed at the prompt.
Asked ask(Output output, const std::string& model, const std::string& question, std::string_view code = "demo-code") {
  // A fresh TempDir per call, so each run gets its own answer file, and the file is removed when
  // ask returns.
  testing::TempDir dir;
  const std::filesystem::path file = dir / "answer.txt";
  std::vector<std::string> argv = {KELVO_EXE, "ask", "--model", model, question};
  if (output == Output::kFile) {
    // For kFile the command is wrapped in sh. Inside the script, $0 is KELVO_EXE and $1 is the
    // file. The script stores $1 in out, shifts it away, then execs "$0" "$@" with standard output
    // sent to the file. Standard input and standard error stay on the pty.
    argv.insert(argv.begin(), {"/bin/sh", "-c", R"(out=$1; shift; exec "$0" "$@" > "$out")", KELVO_EXE, file.string()});
    // After the insert, the argv holds KELVO_EXE twice: as sh's $0 at index 3, and as the original
    // first element at index 5. Erasing index 5 leaves "ask --model MODEL QUESTION" as the
    // script's "$@".
    argv.erase(argv.begin() + 5);
  }
  PtyProcess kelvo(argv);
  Asked run;
  // The code is typed only if the prompt appears. A run that fails before the prompt still has its
  // exit status and terminal text collected.
  if (kelvo.wait_for(kPrompt)) kelvo.write(std::string(code) + "\n");
  run.status = kelvo.wait_exit().value_or(-1);
  run.terminal = kelvo.output();
  // Only kFile reads the file; for kTerminal out stays empty.
  if (output == Output::kFile) run.out = read_file(file);
  return run;
}

// The question has blanks on both sides, and the trimmed text is what goes into the request. The
// body is compared as exact bytes, which pins key order and quote escaping.
TEST(KelvoAsk, SendsTheTrimmedQuestionAsTheWindowDoes) {
  GatewaySim sim(on_built_in_port());
  const Asked run = ask(Output::kFile, "kelvo-demo", "  \"x\" とは？\n\t");
  ASSERT_EQ(run.status, 0) << run.terminal;
  const auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat");
  EXPECT_EQ(requests[0].authorization, "Bearer demo-code");
  EXPECT_EQ(requests[0].body, R"({"messages":[{"content":"\"x\" とは？","role":"user"}],"model":"kelvo-demo"})");
  // The demo answer repeats the trimmed question, and the file ends with a single line feed.
  EXPECT_EQ(run.out, "これはデモモデル kelvo-demo の回答です。「\"x\" とは？」を受け取りました。\n");
  // The code typed at the hidden prompt must never appear on the terminal.
  EXPECT_EQ(run.terminal.find("demo-code"), std::string::npos) << run.terminal;
}

// The pieces are cut where escaping one alone would differ from escaping the
// whole: a lookalike letter alone in its piece, a carriage return apart from
// its line feed.
TEST(KelvoAsk, WritesTheAnswerBytesWithOneClosingLineFeed) {
  struct Case {
    std::vector<std::string> pieces;
    std::string written;  // to a file
  };
  // In order, the cases cover: an answer already ending in a line feed gets nothing added; one
  // with no final line feed gets one; two final line feeds are kept as they are. The last case's
  // raw escape and carriage return reach the file unchanged, plus one closing line feed.
  const std::vector<Case> cases = {
      {{"# 見出し\n", "```cpp\nint x;\n```\n"}, "# 見出し\n```cpp\nint x;\n```\n"},
      {{"no line feed", " at the end"}, "no line feed at the end\n"},
      {{"ends with two\n\n"}, "ends with two\n\n"},
      {{"p", "\xd0\xb0", "ypal \x1b[2J\r", "\nz\xe2\x80\xae"}, "p\xd0\xb0ypal \x1b[2J\r\nz\xe2\x80\xae\n"},
  };
  for (const Case& c : cases) {
    std::string answer;
    // The joined answer is what escape_for_terminal sees in a single call. Streaming piece by
    // piece must give the same terminal text.
    for (const std::string& piece : c.pieces) answer += piece;
    SCOPED_TRACE(answer);
    {
      GatewaySim sim(on_built_in_port(streaming(c.pieces)));
      const Asked run = ask(Output::kFile, "kelvo-demo", "q");
      ASSERT_EQ(run.status, 0) << run.terminal;
      EXPECT_EQ(run.out, c.written);
    }
    {
      GatewaySim sim(on_built_in_port(streaming(c.pieces)));
      const Asked run = ask(Output::kTerminal, "kelvo-demo", "q");
      ASSERT_EQ(run.status, 0) << run.terminal;
      // Expected terminal text is the whole answer escaped at once. A line feed is added only if
      // the answer lacks one, and on_terminal then inserts the carriage returns.
      const std::string shown = escape_for_terminal(answer) + (answer.ends_with('\n') ? "" : "\n");
      EXPECT_THAT(run.terminal, EndsWith(on_terminal(shown)));
      // The answer's raw clear-screen escape must never reach the terminal, only its mark.
      EXPECT_EQ(run.terminal.find("\x1b[2J"), std::string::npos);
    }
  }
}

TEST(KelvoAsk, MarksTheLookalikeOfAWordSplitAcrossPieces) {
  GatewaySim sim(on_built_in_port(streaming({"p", "\xd0\xb0", "ypal\r", "\n"})));
  const Asked run = ask(Output::kTerminal, "kelvo-demo", "q");
  ASSERT_EQ(run.status, 0) << run.terminal;
  // The lookalike letter sits alone in its piece, yet it is marked. "\r\r\n" is the answer's own
  // carriage return followed by the pty's one before the line feed. So a carriage return whose
  // line feed comes in the next piece is not marked.
  EXPECT_THAT(run.terminal, EndsWith("p\x1b[7m<U+0430>\x1b[27mypal\r\r\n"));
}

// Every case fails before the code prompt. The request count is checked once, after all cases, to
// show none of them reached the gateway.
TEST(KelvoAsk, RefusesQuestionAndModelBeforeTheCode) {
  struct Case {
    std::string model;
    std::string question;
    std::string error;
  };
  // One character over the 4000 limit.
  const std::string too_long(4001, 'x');
  const std::vector<Case> cases = {
      {"kelvo-demo", "", "質問は1〜4000文字で入力してください"},
      {"kelvo-demo", " \n\t ", "質問は1〜4000文字で入力してください"},
      {"kelvo-demo", too_long, "質問は1〜4000文字で入力してください"},
      {" \t", "q", "先にモデルを選んでください"},
      {"", "", "質問は1〜4000文字で入力してください"},
  };
  GatewaySim sim(on_built_in_port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error + " model=[" + c.model + "]");
    // separate_stdout gives standard output its own pipe. output() then holds only what reached
    // the terminal, which here is exactly the error line.
    PtyProcess kelvo({KELVO_EXE, "ask", "--model", c.model, c.question}, {.separate_stdout = true});
    ASSERT_EQ(kelvo.wait_exit(), 1) << kelvo.output();
    EXPECT_EQ(kelvo.output(), on_terminal("エラー: " + c.error + "\n"));
    EXPECT_EQ(kelvo.stdout_text(), "");
  }
  EXPECT_EQ(sim.request_count(), 0u);
}

// Each case runs twice, once answering on the terminal and once into a file. The error line is on
// the terminal either way, and the file stays empty.
TEST(KelvoAsk, GatewayRefusalsEndWithTheirMessage) {
  struct Case {
    std::string scenario;
    std::string model;
    std::string code;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "kelvo-demo", "wrong-code", "エラー: アクセスコードが拒否されました。入力し直してください（401）"},
      {"", "no-such-model", "demo-code", "エラー: 選んだモデルは、いまどのノードにもありません（422）"},
      {R"({"behaviours":{"chat":[{"status":429,"json":{"code":"node_busy"}}]}})", "kelvo-demo", "demo-code",
       "エラー: ノードが満杯です。待ち行列はないので、少し待ってから送り直してください（429）"},
  };
  for (const Case& c : cases) {
    for (const Output output : {Output::kTerminal, Output::kFile}) {
      GatewaySim sim(on_built_in_port(c.scenario));
      const Asked run = ask(output, c.model, "q", c.code);
      EXPECT_EQ(run.status, 1);
      EXPECT_THAT(run.terminal, EndsWith(c.error + "\r\n")) << run.terminal;
      EXPECT_EQ(run.out, "");
      // None of the demo answer's text may appear when the gateway refused.
      EXPECT_EQ(run.terminal.find("これはデモモデル"), std::string::npos);
    }
  }
}

// The first piece is on the terminal while the rest of the stream has not come.
TEST(KelvoAsk, WritesPiecesWhileTheStreamIsStillOpen) {
  // The stream is cut one byte past the first event line and then stalls for a minute. The second
  // delta cannot arrive within the test, so seeing the first words proves pieces are written
  // before the stream ends.
  const std::string first = R"(data: {"type":"delta","text":"first words "})";
  const std::string scenario = write_json(Json{
      {"behaviours",
       {{"chat", Json::array({Json{{"events", Json::array({first, R"(data: {"type":"delta","text":"later"})",
                                                           R"(data: {"type":"done"})"})},
                                   {"cut_after", first.size() + 1},
                                   {"cut", "stall"},
                                   {"stall_ms", 60000}}})}}}});
  GatewaySim sim(on_built_in_port(scenario));
  PtyProcess kelvo({KELVO_EXE, "ask", "--model", "kelvo-demo", "q"});
  ASSERT_TRUE(kelvo.wait_for(kPrompt));
  kelvo.write("demo-code\n");
  EXPECT_TRUE(kelvo.wait_for("first words ")) << kelvo.output();
  EXPECT_EQ(kelvo.output().find("later"), std::string::npos);
}

// What arrived before the error stays written; on a terminal its line is
// closed so that the error line stands alone.
TEST(KelvoAsk, ErrorEventAfterSomeTextFails) {
  // Two deltas arrive, then an error event instead of done.
  const std::string scenario = write_json(Json{
      {"behaviours",
       {{"chat", Json::array({Json{{"events", Json::array({R"(data: {"type":"delta","text":"途中まで "})",
                                                           R"(data: {"type":"delta","text":"の回答"})",
                                                           R"(data: {"type":"error","message":"GPUが足りません"})"})}}})}}}});
  {
    GatewaySim sim(on_built_in_port(scenario));
    const Asked run = ask(Output::kFile, "kelvo-demo", "q");
    EXPECT_EQ(run.status, 1);
    // The file keeps both pieces exactly. No closing line feed is added on failure.
    EXPECT_EQ(run.out, "途中まで の回答");
    EXPECT_THAT(run.terminal, EndsWith("エラー: GPUが足りません\r\n"));
  }
  {
    GatewaySim sim(on_built_in_port(scenario));
    const Asked run = ask(Output::kTerminal, "kelvo-demo", "q");
    EXPECT_EQ(run.status, 1);
    // On a terminal the partial answer line is closed with "\r\n" before the error line.
    EXPECT_THAT(run.terminal, EndsWith("途中まで の回答\r\nエラー: GPUが足りません\r\n"));
  }
}

// The waiting line is drawn on standard error while nothing has arrived, and
// gone before the first piece; never when standard error is not a terminal.
TEST(KelvoAsk, ProgressLineOnlyBeforeTheFirstPiece) {
  // The answer starts late and arrives in timed events, which leaves time for the waiting line to
  // be drawn.
  const std::string scenario =
      R"({"behaviours":{"chat":[{"delay_ms":800,"answer":"first piece of a slow answer, arriving over time","event_ms":300}]}})";
  {
    GatewaySim sim(on_built_in_port(scenario));
    // Standard error is the terminal here and standard output is a pipe. The terminal shows the
    // waiting line and ends with its erase: carriage return, then erase-whole-line.
    PtyProcess kelvo({KELVO_EXE, "ask", "--model", "kelvo-demo", "q"}, {.separate_stdout = true});
    ASSERT_TRUE(kelvo.wait_for(kPrompt));
    kelvo.write("demo-code\n");
    ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
    EXPECT_EQ(kelvo.stdout_text(), "first piece of a slow answer, arriving over time\n");
    const std::string& shown = kelvo.output();
    ASSERT_NE(shown.find("受信 "), std::string::npos) << shown;
    EXPECT_THAT(shown, EndsWith("\r\x1b[2K"));
  }
  {
    GatewaySim sim(on_built_in_port(scenario));
    // With standard error also a pipe, no waiting line is drawn at all.
    PtyProcess kelvo({KELVO_EXE, "ask", "--model", "kelvo-demo", "q"}, {.separate_stdout = true, .separate_stderr = true});
    ASSERT_TRUE(kelvo.wait_for(kPrompt));
    kelvo.write("demo-code\n");
    ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
    EXPECT_EQ(kelvo.stderr_text(), "");
  }
  {
    GatewaySim sim(on_built_in_port(scenario));
    // Both streams on the terminal: the last waiting line comes before the answer, and the five
    // bytes right before the answer are the erase sequence.
    PtyProcess kelvo({KELVO_EXE, "ask", "--model", "kelvo-demo", "q"});
    ASSERT_TRUE(kelvo.wait_for(kPrompt));
    kelvo.write("demo-code\n");
    ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
    const std::string& shown = kelvo.output();
    const std::size_t answer_at = shown.find("first piece");
    ASSERT_NE(answer_at, std::string::npos) << shown;
    EXPECT_LT(shown.rfind("受信 "), answer_at) << shown;
    EXPECT_EQ(shown.substr(answer_at - 5, 5), "\r\x1b[2K");
  }
}

}  // namespace
}  // namespace kelvo
