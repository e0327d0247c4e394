// The rows of the command table, the reading of a command's argument values
// by its row, and the bridge's refusal texts.
#include "app/command_table.h"

#include <type_traits>
#include <utility>

#include "app/command_args.h"
#include "app/commands.h"
#include "error/app_error.h"
#include "util/json.h"

namespace kelvo {
namespace {

// A command's result view as the page receives it, or its failure.
template <typename T>
CommandOutcome outcome_of(const std::expected<T, AppError>& result) {
  // A failed command answers its AppError's own JSON text. A successful one answers in one of
  // three ways: a void result becomes the JSON literal null, a view with a to_json_text overload
  // is written directly, and any other view goes through to_json and then try_write_json.
  if (!result) return {false, result.error().to_json_text()};
  if constexpr (std::is_void_v<T>) {
    return {true, "null"};
  } else if constexpr (requires { to_json_text(*result); }) {
    // A view large enough to be written without building a JSON value first.
    return {true, to_json_text(*result)};
  } else {
    // Writing the view can fail. When it does, the writer's error is wrapped in an OrderedJson and
    // written as the rejection, so the page gets that value rather than an AppError object.
    auto text = try_write_json(to_json(*result));
    if (!text) return {false, write_json(OrderedJson(text.error()))};
    return {true, std::move(*text)};
  }
}

using enum ArgKind;
using enum RunsOn;
using enum ArgsText;
using Context = const CommandContext&;
using Values = CommandValues&;

// New rows go at the end: the argument reader's fuzz seeds name their command
// by its row number.
// Commands without arguments ignore whatever argument text comes with them,
// except chat_progress, chat_text and cancel_chat: the page polls them while it waits,
// so they answer at once, and an argument text that is no object is refused
// like any other.
constexpr CommandSpec kCommands[] = {
    {"connect_gateway", command_pool, checked, {{"accessCode", secret}},
     [](Context c, Values v) { return outcome_of(connect_gateway_inner(c, v.take_secret(0))); }},
    {"disconnect_gateway", caller, ignored, {},
     [](Context c, Values) { return outcome_of(disconnect_gateway(c.state)); }},
    {"gateway_status", command_pool, ignored, {},
     [](Context c, Values) { return outcome_of(gateway_status_inner(c)); }},
    {"ask_question", command_pool, checked, {{"question", text}, {"model", text}},
     [](Context c, Values v) { return outcome_of(ask_question_inner(c, v.text(0), v.text(1))); }},
    {"open_repository", command_pool, checked, {{"path", text}},
     [](Context c, Values v) { return outcome_of(open_repository_inner(c, v.text(0))); }},
    {"preview_context", command_pool, checked, {{"paths", texts}},
     [](Context c, Values v) { return outcome_of(preview_context_inner(c, v.texts(0))); }},
    {"generate_proposal", command_pool, checked, {{"previewId", text}, {"task", text}, {"model", text}},
     [](Context c, Values v) { return outcome_of(generate_proposal_inner(c, v.text(0), v.text(1), v.text(2))); }},
    {"approve_proposal", command_pool, checked, {{"id", text}},
     [](Context c, Values v) { return outcome_of(approve_proposal_inner(c, v.text(0))); }},
    {"discard_proposal", caller, ignored, {},
     [](Context c, Values) { return outcome_of(discard_proposal(c.state)); }},
    {"chat_progress", caller, checked, {}, [](Context c, Values) { return outcome_of(chat_progress(c.state)); }},
    {"cancel_chat", caller, checked, {}, [](Context c, Values) { return outcome_of(cancel_chat(c.state)); }},
    {"list_worktrees", command_pool, ignored, {},
     [](Context c, Values) { return outcome_of(list_worktrees_inner(c)); }},
    {"remove_worktree", command_pool, checked, {{"path", text}, {"force", text}},
     [](Context c, Values v) { return outcome_of(remove_worktree_inner(c, v.text(0), v.text(1))); }},
    {"branch_worktree", command_pool, checked, {{"path", text}, {"name", text}},
     [](Context c, Values v) { return outcome_of(branch_worktree_inner(c, v.text(0), v.text(1))); }},
    {"worktree_diff", command_pool, checked, {{"path", text}},
     [](Context c, Values v) { return outcome_of(worktree_diff_inner(c, v.text(0))); }},
    {"open_folder", command_pool, checked, {{"path", text}},
     [](Context c, Values v) { return outcome_of(open_folder_inner(c, v.text(0))); }},
    {"chat_text", caller, checked, {{"from", text}},
     [](Context c, Values v) { return outcome_of(chat_text(c.state, v.text(0))); }},
    {"preview_revision", command_pool, checked, {{"id", text}, {"feedback", text}},
     [](Context c, Values v) { return outcome_of(preview_revision_inner(c, v.text(0), v.text(1))); }},
    {"choose_hunks", command_pool, checked, {{"id", text}, {"hunks", indices}},
     [](Context c, Values v) { return outcome_of(choose_hunks_inner(c, v.text(0), v.indices(1))); }},
};

// Each pair of rows is compared once, because j starts just past i. The 19 rows therefore take 171
// name comparisons, and all of them run at compile time.
constexpr bool names_are_unique() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    for (std::size_t j = i + 1; j < std::size(kCommands); ++j) {
      if (kCommands[i].name == kCommands[j].name) return false;
    }
  }
  return true;
}
// With a duplicate name, find_command would always return the first of the two rows and the second
// could never run. The assertion refuses to build such a table.
static_assert(names_are_unique(), "each command has one row");

}  // namespace

// kCommands has static storage, so the span stays valid for the whole program and any thread may
// read it.
std::span<const CommandSpec> command_table() { return kCommands; }

// This is a linear scan in row order with an exact byte comparison, so "Gateway_Status" finds
// nothing. Names are unique, so at most one row matches.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::expected<CommandValues, std::string> read_command_values(const CommandSpec& command, std::string_view args_json) {
  CommandValues values;
  // An ignored argument text is never parsed, so even malformed JSON runs the command with no
  // values. The handlers of these rows never read any, as disconnect_gateway and list_worktrees
  // show.
  if (command.args_text == ArgsText::ignored) return values;
  // A checked row parses the text as an argument object even when it has no keys. That is why
  // chat_progress and cancel_chat refuse a text that is no object.
  auto args = CommandArgs::read(command.name, args_json);
  if (!args) return std::unexpected(std::move(args.error()));
  // There is one slot per key, appended in key order, so the index a handler passes matches the
  // key's position in its row. For example, v.text(1) in ask_question is "model".
  values.values_.reserve(command.keys.size());
  // The first missing or mistyped key returns at once. If ask_question gets an object with neither
  // key, the refusal names "question" and "model" is never read.
  for (const ArgKey& key : command.keys) {
    switch (key.kind) {
      case ArgKind::text: {
        auto value = args->text(key.name);
        if (!value) return std::unexpected(std::move(value.error()));
        values.values_.emplace_back(std::move(*value));
        break;
      }
      case ArgKind::texts: {
        auto value = args->texts(key.name);
        if (!value) return std::unexpected(std::move(value.error()));
        values.values_.emplace_back(std::move(*value));
        break;
      }
      // The secret is moved from the argument reader into the variant as WipedText.
      // connect_gateway later takes it out with take_secret.
      case ArgKind::secret: {
        auto value = args->secret(key.name);
        if (!value) return std::unexpected(std::move(value.error()));
        values.values_.emplace_back(std::move(*value));
        break;
      }
      case ArgKind::indices: {
        auto value = args->indices(key.name);
        if (!value) return std::unexpected(std::move(value.error()));
        values.values_.emplace_back(std::move(*value));
        break;
      }
    }
  }
  // Every value in the result has the kind its key names, so the handler's std::get calls on it
  // match.
  return values;
}

// These texts are returned unquoted, and the dispatcher writes each one as a JSON string. For
// example, command_not_found("foo") gives "Command foo not found".
std::string command_not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string command_not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// Unlike the other refusals, this text starts with a lowercase "command" and puts no backticks
// around the names.
std::string missing_required_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// For key "path", command "open_repository" and description d, the text reads "invalid args `path`
// for command `open_repository`: d".
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view description) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(description);
}

// This is the form without a key, used for refusals that concern the argument text as a whole.
std::string invalid_args(std::string_view command, std::string_view description) {
  return "invalid args for command `" + std::string(command) + "`: " + std::string(description);
}

}  // namespace kelvo
