// The command dispatcher: the commands of the desktop back end (the nine of
// the page's flows, and chat_progress and cancel_chat beside them) behind one
// entry point that the shell plugs into the web view's message bridge.
// The shell calls `invoke` from its main thread; it is also safe from any
// other thread (tests drive it from many). Completions arrive on whatever
// thread finished the work (the calling thread for the four immediate commands
// and for refused arguments), and the shell marshals them back to its main
// loop before it answers the page. A completion must not throw.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gateway/gateway.h"

namespace kelvo {

class AppState;

// The result of one command: `ok` with the result's JSON text, or not `ok`
// with the rejection value's JSON text (an AppError object or a plain string).
struct CommandOutcome {
  bool ok = false;
  std::string json;
};

using CommandCompletion = std::function<void(CommandOutcome)>;

struct DispatcherOptions {
  Endpoint endpoint = built_in_endpoint();
  // The per-user application data folder, or the shell's error text.
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
};

class Dispatcher {
 public:
  Dispatcher(AppState& state, DispatcherOptions options);
  ~Dispatcher();  // waits for commands still running
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True for the eleven command names.
  static bool is_command(std::string_view name);

  // Runs `command` with `args_json` (the page's argument object, as JSON text)
  // and calls `done` exactly once. `disconnect_gateway`, `discard_proposal`,
  // `chat_progress` and `cancel_chat` complete before `invoke` returns; the
  // others run on worker threads.
  // Unknown names reject with "Command {} not found".
  void invoke(std::string_view command, std::string_view args_json, CommandCompletion done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo
