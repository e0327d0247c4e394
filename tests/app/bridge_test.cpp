// What the bridge refuses before a command runs: unknown names, missing keys,
// values of the wrong JSON type and argument texts that are no object. None of
// them may change the state.
#include "app_test_support.h"

namespace kelvo::testing {
namespace {

class Bridge : public AppTest {
 protected:
  // The state as the refusals must leave it: connected, with a pending proposal.
  void SetUp() override {
    AppTest::SetUp();
    proposal_id = proposed();
  }
  void expect_untouched() {
    EXPECT_TRUE(slot().pending);
    auto current = app.state().current_session();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->session, 1u);
  }
  std::string proposal_id;
};

TEST_F(Bridge, UnknownNamesAreRefusedExactly) {
  for (std::string_view name : {"Connect_gateway", "connect_gateway ", "", "plugin:dialog|open", "unknown"}) {
    auto call = app.start(name, "{}");
    ASSERT_TRUE(call.done());
    EXPECT_BRIDGE_ERROR(call.wait(), "Command " + std::string(name) + " not found");
  }
  EXPECT_FALSE(Dispatcher::is_command("Discard_proposal"));
  for (std::string_view name : {"connect_gateway", "disconnect_gateway", "gateway_status", "ask_question",
                                "open_repository", "preview_context", "generate_proposal", "approve_proposal",
                                "discard_proposal"}) {
    EXPECT_TRUE(Dispatcher::is_command(name)) << name;
  }
  expect_untouched();
}

TEST_F(Bridge, MissingKeysNameTheFirstOneInArgumentOrder) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"connect_gateway", "{}", "command connect_gateway missing required key accessCode"},
      {"connect_gateway", R"({"accesscode":"demo-code"})", "command connect_gateway missing required key accessCode"},
      {"ask_question", R"({"model":"m"})", "command ask_question missing required key question"},
      {"ask_question", R"({"question":"q"})", "command ask_question missing required key model"},
      {"open_repository", "{}", "command open_repository missing required key path"},
      {"open_repository", "", "command open_repository missing required key path"},
      {"open_repository", "null", "command open_repository missing required key path"},
      {"preview_context", "{}", "command preview_context missing required key paths"},
      {"generate_proposal", R"({"task":"t","model":"m"})", "command generate_proposal missing required key previewId"},
      {"generate_proposal", R"({"previewId":"p","model":"m"})", "command generate_proposal missing required key task"},
      {"generate_proposal", R"({"previewId":"p","task":"t"})", "command generate_proposal missing required key model"},
      {"approve_proposal", R"({"ID":"x"})", "command approve_proposal missing required key id"},
  };
  for (const auto& [command, args, text] : cases) {
    auto call = app.start(command, args);
    ASSERT_TRUE(call.done()) << command;  // refused before anything runs
    EXPECT_BRIDGE_ERROR(call.wait(), text);
  }
  expect_untouched();
}

TEST_F(Bridge, WrongTypesAreDescribed) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"open_repository", R"({"path":5})", "invalid args `path` for command `open_repository`: invalid type: integer `5`, expected a string"},
      {"open_repository", R"({"path":-7})", "invalid args `path` for command `open_repository`: invalid type: integer `-7`, expected a string"},
      {"open_repository", R"({"path":1.5})", "invalid args `path` for command `open_repository`: invalid type: floating point `1.5`, expected a string"},
      {"open_repository", R"({"path":2.0})", "invalid args `path` for command `open_repository`: invalid type: floating point `2.0`, expected a string"},
      {"open_repository", R"({"path":null})", "invalid args `path` for command `open_repository`: invalid type: null, expected a string"},
      {"open_repository", R"({"path":true})", "invalid args `path` for command `open_repository`: invalid type: boolean `true`, expected a string"},
      {"open_repository", R"({"path":["a"]})", "invalid args `path` for command `open_repository`: invalid type: sequence, expected a string"},
      {"open_repository", R"({"path":{"a":1}})", "invalid args `path` for command `open_repository`: invalid type: map, expected a string"},
      {"preview_context", R"({"paths":"README.md"})", R"(invalid args `paths` for command `preview_context`: invalid type: string "README.md", expected a sequence)"},
      {"preview_context", R"({"paths":["README.md",3]})", "invalid args `paths` for command `preview_context`: invalid type: integer `3`, expected a string"},
      {"preview_context", R"({"paths":[null]})", "invalid args `paths` for command `preview_context`: invalid type: null, expected a string"},
      {"ask_question", R"({"question":"q","model":false})", "invalid args `model` for command `ask_question`: invalid type: boolean `false`, expected a string"},
      {"generate_proposal", R"({"previewId":1,"task":2,"model":3})", "invalid args `previewId` for command `generate_proposal`: invalid type: integer `1`, expected a string"},
      {"approve_proposal", R"({"id":["x"]})", "invalid args `id` for command `approve_proposal`: invalid type: sequence, expected a string"},
      // The access code is never echoed back, whatever its type.
      {"connect_gateway", R"({"accessCode":12345678})", "invalid args `accessCode` for command `connect_gateway`: invalid type: integer, expected a string"},
      {"connect_gateway", R"({"accessCode":["demo-code"]})", "invalid args `accessCode` for command `connect_gateway`: invalid type: sequence, expected a string"},
  };
  for (const auto& [command, args, text] : cases) EXPECT_BRIDGE_ERROR(app.call(command, args), text);
  expect_untouched();
}

TEST_F(Bridge, EchoedStringsAreQuotedAndShortened) {
  const std::string huge(1000000, 'x');
  auto refused = app.call_with("preview_context", Json{{"paths", huge}});
  EXPECT_BRIDGE_ERROR(refused, "invalid args `paths` for command `preview_context`: invalid type: string \"" +
                                   std::string(64, 'x') + "\"…, expected a sequence");
  auto quoted = app.call_with("preview_context", Json{{"paths", "a\"b\\c\nd\x01"}});
  EXPECT_BRIDGE_ERROR(quoted, R"(invalid args `paths` for command `preview_context`: invalid type: string "a\"b\\c\nd\u{1}", expected a sequence)");
  expect_untouched();
}

TEST_F(Bridge, ArgumentTextsThatAreNoObject) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"open_repository", "[1]", "invalid args for command `open_repository`: invalid type: sequence, expected a map"},
      {"open_repository", "\"x\"", "invalid args for command `open_repository`: invalid type: string, expected a map"},
      {"open_repository", "5", "invalid args for command `open_repository`: invalid type: integer, expected a map"},
      {"open_repository", "{\"path\":", "invalid args for command `open_repository`: not one JSON value (syntax error at byte 9)"},
      {"open_repository", "{} {}", "invalid args for command `open_repository`: not one JSON value (syntax error at byte 4)"},
      {"open_repository", R"({"path":"a","path":"b"})", "invalid args `path` for command `open_repository`: duplicate field `path`"},
      {"connect_gateway", "{\"accessCode\":\"demo-code", "invalid args for command `connect_gateway`: not one JSON value (syntax error at byte 25)"},
      {"open_repository", "{\"path\":\"\xff\"}", "invalid args for command `open_repository`: not one JSON value (syntax error at byte 10)"},
      {"open_repository", R"({"path":"\ud800"})", "invalid args for command `open_repository`: not one JSON value (syntax error at byte 16)"},
      {"open_repository", std::string(200, '[') + std::string(200, ']'),
       "invalid args for command `open_repository`: nesting deeper than 128 levels"},
  };
  for (const auto& [command, args, text] : cases) EXPECT_BRIDGE_ERROR(app.call(command, args), text);
  expect_untouched();
}

TEST_F(Bridge, ExtraMembersAreIgnoredAndArgumentlessCommandsIgnoreTheirArguments) {
  auto status = app.call("gateway_status", "not json at all");
  EXPECT_TRUE(status.ok) << status.json;
  auto opened = app.call_with("open_repository", Json{{"path", repo.root().string()}, {"extra", 1}});
  EXPECT_TRUE(opened.ok) << opened.json;
  EXPECT_EQ(app.call("discard_proposal", "[1,2]").json, "null");
}

}  // namespace
}  // namespace kelvo::testing
