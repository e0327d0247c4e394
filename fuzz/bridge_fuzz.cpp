// Fuzz target: one message posted to the bridge, taken the way the window's
// handler takes it (accept the call, route it, answer with an envelope), with
// the dispatcher of the headless harness behind it instead of a window.
//
// Input: the posted message as JSON text ({"command", "args", "key", "id"}).
// Checked: a call is accepted exactly when it is an object carrying the
// launch key, a string command, a string args and a number id, and never
// from another origin or without a key; every call completes exactly once;
// every answer is an envelope {"ok","value"|"error"} around valid JSON;
// unknown names and refused "plugin:" names get the bridge's texts, the same
// as the dispatcher's own; for every command of the command table, a missing
// key or a wrong type is refused by the bridge with its texts before any
// command runs, and well-typed arguments always reach the command. Gateway calls go to a URL the client refuses to
// use, so nothing leaves the process, and git finds no repository anywhere.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "args_reference.h"
#include "desktop/bridge.h"
#include "support/app_harness.h"
#include "util/json.h"

namespace {

using kelvo::ArgKey;
using kelvo::ArgKind;
using kelvo::CommandSpec;
using kelvo::Json;
using namespace kelvo::desktop;
using namespace kelvo::fuzz;

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::string_view kPageUri = "kelvo://app/index.html";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bridge_fuzz: %s\n", what.c_str());
  std::abort();
}

kelvo::testing::AppHarness& harness() {
  static auto* const instance = [] {
    kelvo::Endpoint endpoint;
    endpoint.base_url = "http://127.0.0.1:1";  // the client speaks only https: refused before any connection
    endpoint.time_limit = std::chrono::seconds(5);
    auto* made = new kelvo::testing::AppHarness(endpoint);
    // Every git run fails at once, so no folder a path names is ever inspected as a repository.
    ::setenv("GIT_DIR", (made->data_dir() / "no-repository").c_str(), 1);
    return made;
  }();
  return *instance;
}

Json parsed(std::string_view text, const char* what) {
  auto value = kelvo::read_json(text);
  if (!value) fail(std::string(what) + " is not JSON: " + std::string(text));
  return std::move(*value);
}

// The envelope the window answers with, read back like the page reads it.
void check_envelope(bool ok, const std::string& value_json) {
  const Json envelope = parsed(ok ? envelope_ok(value_json) : envelope_error(value_json), "the envelope");
  if (!envelope.is_object() || envelope.size() != 2 || envelope.value("ok", !ok) != ok ||
      envelope[ok ? "value" : "error"] != parsed(value_json, "the answer")) {
    fail("envelope does not carry the answer: " + value_json);
  }
}

kelvo::CommandOutcome run(std::string_view command, std::string_view args) {
  const auto call = harness().start(command, args);
  const kelvo::CommandOutcome outcome = call.wait(std::chrono::seconds(30));
  if (call.completions() != 1) fail("a call completed more than once");
  return outcome;
}

bool is_bridge_refusal(const kelvo::CommandOutcome& outcome) {
  return !outcome.ok && parsed(outcome.json, "the answer").is_string();
}

// The bridge's refusal of arguments that do not fit `shape`, or nothing when they fit.
std::optional<std::string> expected_refusal(const CommandSpec& shape, const Json& args) {
  for (const ArgKey& key : shape.keys) {
    const std::string name(key.name);
    if (!args.is_object() || !args.contains(name)) return kelvo::missing_required_key(shape.name, name);
    const Json& member = args[name];
    const bool list = key.kind == ArgKind::texts || key.kind == ArgKind::indices;
    bool fits = list ? member.is_array() : member.is_string();
    if (fits && key.kind == ArgKind::texts) {
      for (const Json& element : member) fits = fits && element.is_string();
    }
    if (fits && key.kind == ArgKind::indices) {
      for (const Json& element : member) {
        fits = fits && (element.is_number_unsigned() ||
                        (element.is_number_integer() && element.get<std::int64_t>() >= 0));
      }
    }
    // A number that is no index is refused as of the wrong type or of the wrong value.
    if (!fits) return kelvo::invalid_arg(shape.name, name, key.kind == ArgKind::indices ? "invalid " : "invalid type: ");
  }
  return std::nullopt;
}

void check_dispatch(const BridgeCall& call) {
  const kelvo::CommandOutcome outcome = run(call.command, call.args_json.view());
  check_envelope(outcome.ok, outcome.json);
  const CommandSpec* shape = kelvo::find_command(call.command);
  if (shape == nullptr) fail("routed to the dispatcher but not in the command table: " + call.command);
  if (shape->args_text == kelvo::ArgsText::ignored) {
    if (is_bridge_refusal(outcome)) fail("a command that ignores its arguments refused them: " + outcome.json);
    return;
  }
  const Reference reference = reference_read(call.args_json.view());
  if (!reference.value || !(reference.value->is_object() || reference.value->is_null())) {
    // A member name repeated below the top level is no refusal of the argument reader.
    if (reference.refusal == "duplicate" || is_bridge_refusal(outcome)) return;
    fail("arguments the system reader refuses reached the command: " + std::string(call.args_json.view()));
  }
  const auto refusal = expected_refusal(*shape, *reference.value);
  if (!refusal) {
    if (is_bridge_refusal(outcome)) fail("well-typed arguments refused by the bridge: " + outcome.json);
    return;
  }
  const Json answer = parsed(outcome.json, "the answer");
  if (outcome.ok || !answer.is_string() || !answer.get<std::string>().starts_with(*refusal)) {
    fail("wanted the bridge's refusal \"" + *refusal + "\", got " + outcome.json);
  }
}

void check_folder_picker(const BridgeCall& call) {
  auto options = parse_folder_picker_args(call.args_json.view());
  if (!options) {
    if (!parsed(options.error(), "the picker's refusal").is_string()) fail("picker refusal is no JSON string");
    check_envelope(false, options.error());
    return;
  }
  const Json args = parsed(call.args_json.view(), "accepted picker arguments");
  const Json& given = args.at("options");
  const auto flag = [&](const char* name) { return given.contains(name) && given[name].is_boolean() && given[name].get<bool>(); };
  if (options->directory != flag("directory") || options->multiple != flag("multiple")) fail("picker flags differ");
  const bool titled = given.contains("title") && given["title"].is_string();
  if (options->title.has_value() != titled || (titled && *options->title != given["title"].get<std::string>())) {
    fail("picker title differs");
  }
}

// The message as the bridge must see it: accepted, or nothing.
std::optional<BridgeCall> reference_call(std::string_view message) {
  auto value = kelvo::read_json(message);
  if (!value || !value->is_object()) return std::nullopt;
  const auto is = [&](const char* name, bool (Json::*test)() const noexcept) {
    return value->contains(name) && ((*value)[name].*test)();
  };
  if (!is("key", &Json::is_string) || (*value)["key"].get<std::string>() != kKey) return std::nullopt;
  if (!is("command", &Json::is_string) || !is("args", &Json::is_string) || !is("id", &Json::is_number)) {
    return std::nullopt;
  }
  return BridgeCall{(*value)["command"].get<std::string>(), kelvo::WipedText((*value)["args"].get<std::string>())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);

  // The dispatcher on its own answers any other name with the bridge's text, as JSON.
  if (!kelvo::Dispatcher::is_command(message)) {
    const kelvo::CommandOutcome outcome = run(message, "{}");
    if (outcome.ok || !parsed(outcome.json, "the refusal of an unknown name").is_string()) {
      fail("unknown name not refused: " + outcome.json);
    }
  }

  if (accept_call(message, kKey, "kelvo://apps/") || accept_call(message, kKey, "https://127.0.0.1/") ||
      accept_call(message, "", kPageUri)) {
    fail("a call accepted from another origin or without a key");
  }
  const auto call = accept_call(message, kKey, kPageUri);
  const auto reference = reference_call(message);
  if (call.has_value() != reference.has_value()) fail(call ? "a malformed call accepted" : "a well-formed call refused");
  if (!call) return 0;
  if (call->command != reference->command || call->args_json.view() != reference->args_json.view()) fail("call read differently");

  switch (route_command(call->command)) {
    case Route::dispatcher:
      check_dispatch(*call);
      break;
    case Route::folder_picker:
      check_folder_picker(*call);
      break;
    case Route::not_allowed:
    case Route::not_found: {
      const bool plugin = call->command.starts_with("plugin:");
      const std::string text =
          plugin ? kelvo::command_not_allowed(call->command) : kelvo::command_not_found(call->command);
      check_envelope(false, json_string(text));
      const kelvo::CommandOutcome outcome = run(call->command, call->args_json.view());
      if (outcome.ok || outcome.json != json_string(kelvo::command_not_found(call->command))) {
        fail("the dispatcher's refusal differs from the bridge's: " + outcome.json);
      }
      break;
    }
  }
  return 0;
}
