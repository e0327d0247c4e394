// `kelvo models` as a person uses it: the hidden prompt on the terminal, the
// list on standard output, the error line on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/gateway_sim.h"
#include "support/pty.h"
#include "support/temp_repo.h"

namespace kelvo {
namespace {

using testing::GatewaySim;
using testing::GatewaySimOptions;
using testing::PtyProcess;

// Same hidden prompt as in the ask tests; it must match byte for byte.
constexpr std::string_view kPrompt = "アクセスコード（画面に表示しません）: ";

GatewaySimOptions on_built_in_port(std::string scenario = "") {
  return {.scenario = std::move(scenario), .port = testing::built_in_gateway_port()};
}

// Standard output has its own pipe, so the list is compared without terminal line-end changes. The
// prompt and error lines stay in output().
PtyProcess start_models() { return PtyProcess({KELVO_EXE, "models"}, {.separate_stdout = true}); }

// One line per model: the id, a tab, then the nodes joined by ", ". A model with no nodes leaves
// the tab at the line's end.
TEST(KelvoModels, ListsModelsWithTheirNodesWithoutEchoingTheCode) {
  GatewaySim sim(on_built_in_port(R"({"models":[{"id":"kelvo-demo","nodes":["node-a","node-b"]},
                                                {"id":"solo","nodes":["node-c"]},{"id":"nowhere","nodes":[]}]})"));
  PtyProcess kelvo = start_models();
  ASSERT_TRUE(kelvo.wait_for(kPrompt)) << kelvo.output();
  // Echo is off while the hidden prompt waits, and on again after the process exits.
  EXPECT_FALSE(kelvo.echo_enabled());
  kelvo.write("demo-code\n");
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
  EXPECT_EQ(kelvo.stdout_text(), "kelvo-demo\tnode-a, node-b\nsolo\tnode-c\nnowhere\t\n");
  EXPECT_EQ(kelvo.output().find("demo-code"), std::string::npos) << kelvo.output();
  EXPECT_TRUE(kelvo.echo_enabled());
  const auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[0].authorization, "Bearer demo-code");
}

TEST(KelvoModels, GatewayNamesAreMarkedOnATerminal) {
  // The JSON escapes put an ESC, U+202E and U+200B into the names. On a terminal ESC is drawn as
  // ^[ and the other two as <U+...>, each in reverse video, while the rest of the text is
  // unchanged.
  GatewaySim sim(on_built_in_port(R"({"models":[{"id":"m\u001b[2J","nodes":["n\u202e1","\u200bn2"]}]})"));
  PtyProcess kelvo({KELVO_EXE, "models"});
  ASSERT_TRUE(kelvo.wait_for(kPrompt)) << kelvo.output();
  kelvo.write("demo-code\n");
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
  EXPECT_THAT(kelvo.output(), ::testing::EndsWith("m\x1b[7m^[\x1b[27m[2J\tn\x1b[7m<U+202E>\x1b[27m1, "
                                                  "\x1b[7m<U+200B>\x1b[27mn2\r\n"));
}

TEST(KelvoModels, EmptyListPrintsNothing) {
  GatewaySim sim(on_built_in_port(R"({"models":[]})"));
  PtyProcess kelvo = start_models();
  ASSERT_TRUE(kelvo.wait_for(kPrompt));
  kelvo.write("demo-code\n");
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
  EXPECT_EQ(kelvo.stdout_text(), "");
}

// Code lines made only of blanks count as empty, and each run ends before any request.
TEST(KelvoModels, BlankCodeIsRefusedWithoutAnyRequest) {
  GatewaySim sim(on_built_in_port());
  for (const char* typed : {"\n", "  \n", "\t \n"}) {
    PtyProcess kelvo = start_models();
    ASSERT_TRUE(kelvo.wait_for(kPrompt));
    kelvo.write(typed);
    ASSERT_EQ(kelvo.wait_exit(), 1) << kelvo.output();
    EXPECT_NE(kelvo.output().find("エラー: アクセスコードが空です\r\n"), std::string::npos) << kelvo.output();
    EXPECT_EQ(kelvo.stdout_text(), "");
  }
  EXPECT_EQ(sim.request_count(), 0u);
}

// The code is not trimmed: its leading space is sent, so the header has two spaces after Bearer.
TEST(KelvoModels, CodeWithLeadingBlankIsSentAsTyped) {
  GatewaySim sim(on_built_in_port(R"({"access_code":" demo-code"})"));
  PtyProcess kelvo = start_models();
  ASSERT_TRUE(kelvo.wait_for(kPrompt));
  kelvo.write(" demo-code\n");
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
  EXPECT_EQ(sim.requests().at(0).authorization, "Bearer  demo-code");
}

TEST(KelvoModels, RejectedCodeEndsWithTheGatewaysMessage) {
  GatewaySim sim(on_built_in_port());
  PtyProcess kelvo = start_models();
  ASSERT_TRUE(kelvo.wait_for(kPrompt));
  kelvo.write("wrong-code\n");
  ASSERT_EQ(kelvo.wait_exit(), 1);
  EXPECT_NE(kelvo.output().find("エラー: アクセスコードが拒否されました。入力し直してください（401）\r\n"),
            std::string::npos)
      << kelvo.output();
  EXPECT_EQ(kelvo.stdout_text(), "");
}

// \x03 typed at the prompt is Ctrl-C. The exit status is 128 + SIGINT, echo is restored, and
// nothing was sent.
TEST(KelvoModels, CtrlCAtThePromptRestoresEcho) {
  GatewaySim sim(on_built_in_port());
  PtyProcess kelvo = start_models();
  ASSERT_TRUE(kelvo.wait_for(kPrompt));
  EXPECT_FALSE(kelvo.echo_enabled());
  kelvo.write("dem\x03");
  EXPECT_EQ(kelvo.wait_exit(), 128 + SIGINT);
  EXPECT_TRUE(kelvo.echo_enabled());
  EXPECT_EQ(sim.request_count(), 0u);
}

TEST(KelvoModels, NoGatewayListeningIsUnreachable) {
  PtyProcess kelvo = start_models();  // nothing runs on the built-in port
  ASSERT_TRUE(kelvo.wait_for(kPrompt));
  kelvo.write("demo-code\n");
  ASSERT_EQ(kelvo.wait_exit(), 1);
  // The error prefix is followed by the connection failure's details, which are not pinned.
  EXPECT_NE(kelvo.output().find("エラー: ゲートウェイに接続できません: "), std::string::npos) << kelvo.output();
}

TEST(KelvoModels, WithoutATerminalTheCodeCannotBeRead) {
  GatewaySim sim(on_built_in_port());
  // setsid: a new session without a controlling terminal, so /dev/tty cannot be opened.
  const auto result = testing::run_command({"setsid", "-w", KELVO_EXE, "models"});
  EXPECT_EQ(result.status, 1);
  // The failure is reported on standard error, since there is no terminal.
  EXPECT_TRUE(result.err.starts_with("エラー: アクセスコードを読めません: ")) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(sim.request_count(), 0u);
}

}  // namespace
}  // namespace kelvo
