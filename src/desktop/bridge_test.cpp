// Tests of the message bridge: the key stays inside the script's closure,
// forged keys and foreign pages are refused, commands are routed, and the
// refusal and envelope texts are exact.
#include "desktop/bridge.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace kelvo::desktop {
namespace {

// A fixed key of a launch key's length, so the refusal cases can vary content separately from
// length.
const std::string kKey(64, 'a');
constexpr std::string_view kPage = "kelvo://app/";

// Builds a message shaped like the script's post: args as JSON text inside a string, and id 1.
// OrderedJson keeps the members in insertion order.
std::string message(std::string_view command, std::string_view args, std::string_view key) {
  OrderedJson m;
  m["command"] = command;
  m["args"] = args;
  m["key"] = key;
  m["id"] = 1;
  return write_json(m);
}

// A second call must give a different key; two random 32-byte draws coinciding is negligible.
TEST(LaunchKey, RandomHexPerCall) {
  std::string first = make_launch_key();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, make_launch_key());
}

// The key appears only as the closure's const, both placeholders are gone, and no "window.key"
// property exposes it.
TEST(BridgeScript, KeepsTheKeyInsideItsClosure) {
  std::string script = bridge_script(kKey);
  EXPECT_NE(script.find("const key = '" + kKey + "'"), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
  EXPECT_EQ(script.find("@HANDLER@"), std::string::npos);
  EXPECT_NE(script.find("window.webkit.messageHandlers"), std::string::npos);
  EXPECT_EQ(script.find("window.key"), std::string::npos);
}

// args come back as the exact text posted, not re-serialised.
TEST(AcceptCall, WellFormedCallFromTheAppOrigin) {
  auto call = accept_call(message("open_repository", R"({"path":"/tmp/r"})", kKey), kKey, "kelvo://app/index.html");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "open_repository");
  EXPECT_EQ(call->args_json.view(), R"({"path":"/tmp/r"})");
}

// Refused in order: a wrong key of the right length, a key one character short, and an empty key.
// Then the right key on about:blank, on a host that only begins with "app", on another host, on
// another scheme, on the bare origin, and on an empty URI. Finally, malformed messages: no id, a
// numeric command, args as an object rather than text, a numeric key, a bare string, and non-JSON.
TEST(AcceptCall, RefusesForgedKeysAndForeignPages) {
  const std::string good_args = "{}";
  const std::pair<std::string, std::string> refused[] = {
      {message("disconnect_gateway", good_args, std::string(64, 'b')), std::string(kPage)},
      {message("disconnect_gateway", good_args, kKey.substr(1)), std::string(kPage)},
      {message("disconnect_gateway", good_args, ""), std::string(kPage)},
      {message("disconnect_gateway", good_args, kKey), "about:blank"},
      {message("disconnect_gateway", good_args, kKey), "kelvo://app.evil/"},
      {message("disconnect_gateway", good_args, kKey), "kelvo://other/"},
      {message("disconnect_gateway", good_args, kKey), "http://app/"},
      {message("disconnect_gateway", good_args, kKey), "kelvo://app"},
      {message("disconnect_gateway", good_args, kKey), ""},
      {R"({"command":"disconnect_gateway","args":"{}","key":")" + kKey + R"("})", std::string(kPage)},
      {R"({"command":1,"args":"{}","key":")" + kKey + R"(","id":1})", std::string(kPage)},
      {R"({"command":"x","args":{},"key":")" + kKey + R"(","id":1})", std::string(kPage)},
      {R"({"command":"x","args":"{}","key":1,"id":1})", std::string(kPage)},
      {"\"" + kKey + "\"", std::string(kPage)},
      {"not json", std::string(kPage)},
  };
  for (const auto& [text, uri] : refused) EXPECT_FALSE(accept_call(text, kKey, uri)) << text << " at " << uri;
  // Without the empty-key check, two empty keys would compare equal.
  EXPECT_FALSE(accept_call(message("x", "{}", ""), "", kPage)) << "an empty launch key matches nothing";
}

// Uppercasing the first letter and appending a space must both miss, proving the match is exact.
TEST(RouteCommand, CommandsPickerPermissionsAndUnknownNames) {
  // Every command of the table goes to the dispatcher, and only with its exact name.
  for (const auto& command : command_table()) {
    EXPECT_EQ(route_command(command.name), Route::dispatcher) << command.name;
    std::string upper(command.name);
    upper.front() = static_cast<char>(upper.front() - 'a' + 'A');
    EXPECT_EQ(route_command(upper), Route::not_found) << upper;
    EXPECT_EQ(route_command(std::string(command.name) + " "), Route::not_found) << command.name;
  }
  EXPECT_EQ(route_command("plugin:dialog|open"), Route::folder_picker);
  // Even a bare "plugin:" is not allowed rather than not found.
  for (auto name : {"plugin:dialog|save", "plugin:dialog|message", "plugin:shell|open", "plugin:"}) {
    EXPECT_EQ(route_command(name), Route::not_allowed) << name;
  }
  // Look-alikes of real names (a leading space, a missing prefix, a capital letter) are all
  // unknown.
  for (auto name : {"nope", "Connect_gateway", "", "dialog|open", " plugin:dialog|open", "Cancel_chat"}) {
    EXPECT_EQ(route_command(name), Route::not_found) << name;
  }
}

TEST(BridgeErrors, ExactTexts) {
  EXPECT_EQ(command_not_found("nope"), "Command nope not found");
  EXPECT_EQ(command_not_allowed("plugin:dialog|save"), "Command plugin:dialog|save not allowed by ACL");
  EXPECT_EQ(missing_required_key("open_repository", "path"), "command open_repository missing required key path");
  EXPECT_EQ(invalid_arg("open_repository", "path", "invalid type: integer `1`, expected a string"),
            "invalid args `path` for command `open_repository`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(invalid_args("open_repository", "invalid type: sequence, expected a map"),
            "invalid args for command `open_repository`: invalid type: sequence, expected a map");
}

// Parsing with ordered_json confirms member order survives, and non-ASCII text passes through
// unchanged.
TEST(Envelope, CarriesTheValueTextVerbatim) {
  EXPECT_EQ(envelope_ok("null"), R"({"ok":true,"value":null})");
  const std::string error = R"({"code":null,"message":"フォルダーを開けません: x"})";
  EXPECT_EQ(envelope_error(error), R"({"ok":false,"error":)" + error + "}");
  const std::string record = R"({"root":"/r","branch":"main","files":["b","a"]})";
  auto parsed = nlohmann::ordered_json::parse(envelope_ok(record));
  EXPECT_EQ(parsed["value"].dump(), record) << "member order survives";
  EXPECT_EQ(envelope_error(json_string("Command \"x\" not found")), R"({"ok":false,"error":"Command \"x\" not found"})");
}

TEST(FolderPickerArgs, ReadsThePagesOptions) {
  auto options = parse_folder_picker_args(R"({"options":{"directory":true,"multiple":false,"title":"Gitリポジトリを選択"}})");
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->directory);
  EXPECT_FALSE(options->multiple);
  EXPECT_EQ(options->title, "Gitリポジトリを選択");
  auto defaults = parse_folder_picker_args(R"({"options":{}})");
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->directory);
  EXPECT_FALSE(defaults->title);
}

// Each refusal is quoted JSON string text, ready to hand back as the rejection.
TEST(FolderPickerArgs, RefusalsAreJsonStrings) {
  EXPECT_EQ(parse_folder_picker_args("{}").error(), R"("command plugin:dialog|open missing required key options")");
  EXPECT_EQ(parse_folder_picker_args(R"({"options":"x"})").error(),
            R"("invalid args `options` for command `plugin:dialog|open`: invalid type: string, expected an object")");
  EXPECT_EQ(parse_folder_picker_args(R"({"options":{"directory":"yes"}})").error(),
            "\"invalid args `options` for command `plugin:dialog|open`: invalid type: string, expected a boolean "
            "for `directory`\"");
}

}  // namespace
}  // namespace kelvo::desktop
