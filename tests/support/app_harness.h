// Test support: the desktop back end without a window. One AppState and one
// Dispatcher, driven with command names and JSON argument texts exactly as the
// page sends them over the bridge, with a way to wait for each completion.
// The application data folder is a fresh temporary folder unless the test
// gives its own. Calls may be started from any thread; each PendingCall has
// one owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "gateway/gateway.h"
#include "util/json.h"

namespace kelvo::testing {

class TempDir;

// One command call in flight: its completion, once it has come.
class PendingCall {
 public:
  PendingCall();
  // Waits for the completion (at most `limit`; throws std::runtime_error past it).
  CommandOutcome wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // True once the completion came; also counts completions (exactly one is expected).
  bool done() const;
  int completions() const;

  // The callback to hand to Dispatcher::invoke.
  CommandCompletion completion() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CommandOutcome> outcome;
    int count = 0;
  };
  std::shared_ptr<Shared> shared_;
};

class AppHarness {
 public:
  // Gateway calls go to `endpoint`; worktrees below a temporary data folder.
  explicit AppHarness(Endpoint endpoint);
  // As above with the shell's application data folder answer given by the test.
  AppHarness(Endpoint endpoint, std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir);
  ~AppHarness();  // waits for calls still running
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  // Starts `command` with `args_json`, as the bridge delivers it.
  PendingCall start(std::string_view command, std::string_view args_json = "{}");
  // Starts and waits.
  CommandOutcome call(std::string_view command, std::string_view args_json = "{}");
  // As `call` with the arguments given as a JSON value.
  CommandOutcome call_with(std::string_view command, const Json& args);

  AppState& state() { return *state_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  // The application data folder (worktrees go below it in "worktrees").
  const std::filesystem::path& data_dir() const;
  // The folders open_folder asked the file manager to show, in order (none is
  // shown: the harness only records them).
  std::vector<std::filesystem::path> opened_folders() const;

 private:
  struct Opened {
    std::mutex mutex;
    std::vector<std::filesystem::path> folders;
  };
  std::shared_ptr<Opened> opened_ = std::make_shared<Opened>();
  std::unique_ptr<TempDir> data_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The rejection text of an AppError without code: {"code":null,"message":…}.
std::string error_json(std::string_view message);
// The rejection text of a bridge refusal: a JSON string.
std::string bridge_json(std::string_view text);
// Parses an outcome's JSON text; throws when it is not JSON.
Json outcome_json(const CommandOutcome& outcome);

}  // namespace kelvo::testing
