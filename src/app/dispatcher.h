// The command dispatcher: the commands of the desktop back end, as the
// command table lists them, behind one entry point that the shell plugs into
// the web view's message bridge.
// The shell calls `invoke` from its main thread; it is also safe from any
// other thread (tests drive it from many). Completions arrive on whatever
// thread finished the work (the calling thread for the commands the table runs
// on the caller and for refused arguments), and the shell marshals them back to its main
// loop before it answers the page. A completion must not throw.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "gateway/gateway.h"

namespace kelvo {

class AppState;

using CommandCompletion = std::function<void(CommandOutcome)>;

struct DispatcherOptions {
  Endpoint endpoint = built_in_endpoint();
  // The per-user application data folder, or the shell's error text.
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  // Shows a folder (one of Kelvo's worktrees) in the desktop's file manager,
  // or fails with the system's text. Called on a worker thread.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> open_folder;
};

class Dispatcher {
 public:
  Dispatcher(AppState& state, DispatcherOptions options);
  ~Dispatcher();  // waits for commands still running
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True for the names in the command table.
  static bool is_command(std::string_view name);

  // Runs `command` with `args_json` (the page's argument object, as JSON text)
  // and calls `done` exactly once. Commands the table runs on the caller, and
  // every refusal of a name or of arguments, complete before `invoke` returns;
  // the others run on worker threads.
  // Unknown names reject with "Command {} not found".
  void invoke(std::string_view command, std::string_view args_json, CommandCompletion done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo
