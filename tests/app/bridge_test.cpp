// What the bridge refuses before a command runs: unknown names, missing keys,
// values of the wrong JSON type and argument texts that are no object. None of
// them may change the state. Every command of the table is checked, and so is
// the page's side: each command it calls is in the table, and each row is called.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/command_table.h"
#include "app_test_support.h"

namespace kelvo::testing {
namespace {

// Every test starts connected with one pending proposal, so a refusal that changed state shows up
// in expect_untouched.
class Bridge : public AppTest {
 protected:
  // The state as the refusals must leave it: connected, with a pending proposal.
  void SetUp() override {
    AppTest::SetUp();
    proposal_id = proposed();
  }
  void expect_untouched() {
    // The pending proposal survives and the session number is still 1, meaning no refusal cleared
    // the proposal or started a new connection.
    EXPECT_TRUE(slot().pending);
    auto current = app.state().current_session();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->session, 1u);
  }
  std::string proposal_id;
};

TEST_F(Bridge, UnknownNamesAreRefusedExactly) {
  // Names that differ from real ones only by case or a trailing space, an empty name and a
  // plugin-style name. Each is answered immediately, with the name echoed verbatim in the error.
  for (std::string_view name : {"Connect_gateway", "connect_gateway ", "", "plugin:dialog|open", "unknown"}) {
    auto call = app.start(name, "{}");
    ASSERT_TRUE(call.done());
    EXPECT_BRIDGE_ERROR(call.wait(), "Command " + std::string(name) + " not found");
  }
  EXPECT_FALSE(Dispatcher::is_command("Discard_proposal"));
  for (const CommandSpec& command : command_table()) {
    EXPECT_TRUE(Dispatcher::is_command(command.name)) << command.name;
    std::string upper(command.name);
    // Upper-cases the first letter, e.g. connect_gateway becomes Connect_gateway. This relies on
    // every table name starting with a lower-case ASCII letter.
    upper.front() = static_cast<char>(upper.front() - 'a' + 'A');
    EXPECT_FALSE(Dispatcher::is_command(upper)) << upper;
    auto call = app.start(upper, "{}");
    ASSERT_TRUE(call.done());
    EXPECT_BRIDGE_ERROR(call.wait(), "Command " + upper + " not found");
  }
  expect_untouched();
}

// For each command that reads its arguments: a text that is no object, then
// for each key in turn (the keys before it well typed) the key missing and
// the key holding a number. All are refused at once with the bridge's texts.
TEST_F(Bridge, EveryCommandOfTheTableRefusesWithTheBridgesTexts) {
  // A valid value per argument kind: a one-element index list, a one-element text list, or a plain
  // string for every other kind, secrets included.
  const auto well_typed = [](ArgKind kind) {
    if (kind == ArgKind::indices) return Json::array({0});
    return kind == ArgKind::texts ? Json::array({"x"}) : Json("x");
  };
  for (const CommandSpec& command : command_table()) {
    // Commands that ignore their argument text are covered by the next test.
    if (command.args_text == ArgsText::ignored) continue;
    const std::string name(command.name);
    auto not_object = app.start(name, "[1]");
    ASSERT_TRUE(not_object.done()) << name;
    EXPECT_BRIDGE_ERROR(not_object.wait(),
                        "invalid args for command `" + name + "`: invalid type: sequence, expected a map");
    Json args = Json::object();
    // Keys are tried in table order, building args one key at a time. For generate_proposal the
    // sequence is: {} gives missing previewId; {previewId:5} gives integer `5`, expected a string;
    // {previewId:"x"} gives missing task; and so on.
    for (const ArgKey& key : command.keys) {
      const std::string key_name(key.name);
      auto missing = app.start(name, write_json(args));
      ASSERT_TRUE(missing.done()) << name;
      EXPECT_BRIDGE_ERROR(missing.wait(), "command " + name + " missing required key " + key_name);
      args[key_name] = 5;
      // A secret's wrong value is never echoed, so the text says only integer.
      const std::string found = key.kind == ArgKind::secret ? "integer" : "integer `5`";
      const bool sequence = key.kind == ArgKind::texts || key.kind == ArgKind::indices;
      const std::string expected = sequence ? "a sequence" : "a string";
      auto mistyped = app.start(name, write_json(args));
      ASSERT_TRUE(mistyped.done()) << name;
      EXPECT_BRIDGE_ERROR(mistyped.wait(), "invalid args `" + key_name + "` for command `" + name +
                                               "`: invalid type: " + found + ", expected " + expected);
      // Replacing the 5 before moving on keeps earlier keys valid, so each refusal concerns only
      // the current key.
      args[key_name] = well_typed(key.kind);
    }
  }
  expect_untouched();
}

TEST_F(Bridge, CommandsThatIgnoreTheirArgumentTextRunWithAnyText) {
  for (const CommandSpec& command : command_table()) {
    if (command.args_text != ArgsText::ignored) continue;
    // Such commands must declare no keys and must run even on text that is not JSON. The only
    // check on the answer is that it is not a JSON string.
    EXPECT_TRUE(command.keys.empty()) << command.name;
    auto outcome = app.call(command.name, "not json at all");
    EXPECT_FALSE(outcome_json(outcome).is_string()) << command.name << ": " << outcome.json;
  }
}

// Commands the table runs on the caller answer before invoke returns.
TEST_F(Bridge, CommandsRunOnTheCallerCompleteAtOnce) {
  for (const CommandSpec& command : command_table()) {
    // done() straight after start shows the answer came before start returned. Commands without
    // keys must also succeed with {}.
    if (command.runs_on != RunsOn::caller) continue;
    auto call = app.start(command.name, "{}");
    EXPECT_TRUE(call.done()) << command.name;
    if (command.keys.empty()) EXPECT_TRUE(call.wait().ok) << command.name << ": " << call.wait().json;
  }
}

// The command names the page's sources name as string literals.
std::set<std::string> page_literals(const std::regex& pattern) {
  // Reads each .ts file directly inside KELVO_UI_SOURCE_DIR, not subdirectories, and collects the
  // first capture group of every match.
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(KELVO_UI_SOURCE_DIR)) {
    if (entry.path().extension() != ".ts") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), pattern), end; it != end; ++it) found.insert((*it)[1]);
  }
  return found;
}

TEST(CommandTable, MatchesThePagesCalls) {
  // Matches invoke( followed by optional whitespace and a double-quoted name. Single-quoted or
  // computed names are not seen.
  const auto invoked = page_literals(std::regex(R"re(invoke\(\s*"([^"]*)")re"));
  ASSERT_FALSE(invoked.empty());
  for (const auto& name : invoked) EXPECT_TRUE(Dispatcher::is_command(name)) << name << " is called by the page";
  // A looser check for the other direction: a row counts as called if its name appears anywhere in
  // the page as a double-quoted literal of lower-case letters and underscores.
  const auto quoted = page_literals(std::regex(R"re("([a-z_]+)")re"));
  for (const CommandSpec& command : command_table()) {
    EXPECT_TRUE(quoted.contains(std::string(command.name))) << command.name << " is called nowhere in the page";
  }
}

TEST_F(Bridge, MissingKeysNameTheFirstOneInArgumentOrder) {
  // Key names are case-sensitive, so accesscode and ID count as missing. An empty text and null
  // are read as an empty object, giving the missing-key text rather than a not-object one. When
  // several keys are missing, the first in argument order is named.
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
  // Numbers keep their written form, so 2.0 is reported as floating point `2.0`. When all three
  // generate_proposal keys are wrong, only the first, previewId, is reported.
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
  // A one-million-character value is echoed as its first 64 characters in quotes, followed by an
  // ellipsis.
  const std::string huge(1000000, 'x');
  auto refused = app.call_with("preview_context", Json{{"paths", huge}});
  EXPECT_BRIDGE_ERROR(refused, "invalid args `paths` for command `preview_context`: invalid type: string \"" +
                                   std::string(64, 'x') + "\"…, expected a sequence");
  auto quoted = app.call_with("preview_context", Json{{"paths", "a\"b\\c\nd\x01"}});
  EXPECT_BRIDGE_ERROR(quoted, R"(invalid args `paths` for command `preview_context`: invalid type: string "a\"b\\c\nd\u{1}", expected a sequence)");
  expect_untouched();
}

TEST_F(Bridge, ArgumentTextsThatAreNoObject) {
  // Syntax error offsets count from 1. In "{} {}" the second { is byte 4, and in the cut-off
  // {"path": the error falls at byte 9, just past the 8 bytes given. Invalid UTF-8, a lone
  // surrogate escape and a repeated key are refused, and 200 nested brackets exceed the 128-level
  // limit.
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
  // gateway_status ignores its text, so non-JSON succeeds. An unknown member next to path is
  // accepted, and discard_proposal answers null even for an array text.
  auto status = app.call("gateway_status", "not json at all");
  EXPECT_TRUE(status.ok) << status.json;
  auto opened = app.call_with("open_repository", Json{{"path", repo.root().string()}, {"extra", 1}});
  EXPECT_TRUE(opened.ok) << opened.json;
  EXPECT_EQ(app.call("discard_proposal", "[1,2]").json, "null");
}

}  // namespace
}  // namespace kelvo::testing
