// The command table: every command the page may send over the bridge, one
// row each, with its name, where it runs, the keys of its argument object and
// their kinds, and its handler (whose return type is the command's result
// view). The dispatcher runs commands from it, the bridge routes by it, and
// the fuzz targets and tests iterate it. The bridge's refusal texts are
// composed here and nowhere else. Adding a command is one row in
// command_table.cpp, its handler, and its call in the page.
// The table is constant; everything here is safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/wiped_text.h"

namespace kelvo {

struct CommandContext;
struct CommandSpec;

// The result of one command: `ok` with the result's JSON text, or not `ok`
// with the rejection value's JSON text (an AppError object or a plain string).
struct CommandOutcome {
  bool ok = false;
  std::string json;
};

// What a key of the argument object must hold: a string, an array of
// strings, a string read straight into wiped text (the access code), or an
// array of non-negative integers.
enum class ArgKind { text, texts, secret, indices };

struct ArgKey {
  std::string_view name;
  ArgKind kind = ArgKind::text;
};

// The keys of one command in the order they are checked (the first missing
// or mistyped one is the one refused).
class ArgKeys {
 public:
  static constexpr std::size_t kCapacity = 4;
  constexpr ArgKeys() = default;
  constexpr ArgKeys(std::initializer_list<ArgKey> keys) {
    for (const ArgKey& key : keys) keys_[size_++] = key;  // more than kCapacity keys fail to compile
  }
  constexpr const ArgKey* begin() const { return keys_.data(); }
  constexpr const ArgKey* end() const { return keys_.data() + size_; }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }

 private:
  std::array<ArgKey, kCapacity> keys_{};
  std::size_t size_ = 0;
};

// Where a command runs: at once on the thread that calls the dispatcher
// (commands that only take AppState's locks for a few steps), or as a task on
// the command pool (commands that wait for the gateway, git or files).
enum class RunsOn { caller, command_pool };

// Whether the argument text is read at all. A command that ignores it runs
// whatever text comes with it; one that reads it refuses a text that is no
// JSON object (or null), even when it takes no keys.
enum class ArgsText { ignored, checked };

// The values of a command's keys, in the row's key order, each of the kind
// its key names. Move-only: a secret is never copied.
class CommandValues {
 public:
  const std::string& text(std::size_t index) const { return std::get<std::string>(values_.at(index)); }
  const std::vector<std::string>& texts(std::size_t index) const {
    return std::get<std::vector<std::string>>(values_.at(index));
  }
  WipedText take_secret(std::size_t index) { return std::move(std::get<WipedText>(values_.at(index))); }
  const std::vector<std::size_t>& indices(std::size_t index) const {
    return std::get<std::vector<std::size_t>>(values_.at(index));
  }

 private:
  friend std::expected<CommandValues, std::string> read_command_values(const CommandSpec&, std::string_view);
  std::vector<std::variant<std::string, std::vector<std::string>, WipedText, std::vector<std::size_t>>> values_;
};

// Runs the command with its checked values and answers with its result view
// (or its failure) as JSON text. Blocks for as long as the command's work takes.
using CommandHandler = CommandOutcome (*)(const CommandContext& context, CommandValues& values);

struct CommandSpec {
  std::string_view name;
  RunsOn runs_on = RunsOn::command_pool;
  ArgsText args_text = ArgsText::checked;
  ArgKeys keys;
  CommandHandler handler = nullptr;
};

// Every command, in the order the page's flows use them.
std::span<const CommandSpec> command_table();

// The row of `name` (case-sensitive), or nullptr.
const CommandSpec* find_command(std::string_view name);

// Reads `args_json` for `command`: nothing when the command ignores its
// argument text; otherwise the argument object (see CommandArgs::read), then
// each key in order. Fails with the first refusal text.
std::expected<CommandValues, std::string> read_command_values(const CommandSpec& command, std::string_view args_json);

// The bridge's refusals, as the page receives them (each as a JSON string).
// "Command {} not found"
std::string command_not_found(std::string_view command);
// "Command {} not allowed by ACL"
std::string command_not_allowed(std::string_view command);
// "command {} missing required key {}"
std::string missing_required_key(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{command}`: {description}"
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view description);
// "invalid args for command `{command}`: {description}"
std::string invalid_args(std::string_view command, std::string_view description);

}  // namespace kelvo
