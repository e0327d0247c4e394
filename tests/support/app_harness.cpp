// The windowless back end for tests: calls go through the dispatcher as the
// page sends them, and each completion is kept for the test to wait on.
#include "support/app_harness.h"

#include <stdexcept>

#include "error/app_error.h"
#include "support/temp_repo.h"

namespace kelvo::testing {

// Copies of a PendingCall share one Shared block. The completion callback, which may run on a
// dispatcher thread, and the waiting test therefore see the same outcome and count.
PendingCall::PendingCall() : shared_(std::make_shared<Shared>()) {}

CommandCompletion PendingCall::completion() const {
  // The lambda captures the shared pointer by value. The block stays alive even if every
  // PendingCall is gone before the dispatcher completes.
  return [shared = shared_](CommandOutcome outcome) {
    std::lock_guard lock(shared->mutex);
    ++shared->count;
    // Only the first outcome is kept. Later completions only raise the count, which completions()
    // exposes so a test can check there was exactly one.
    if (!shared->outcome) shared->outcome = std::move(outcome);
    shared->changed.notify_all();
  };
}

CommandOutcome PendingCall::wait(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  // The predicate covers spurious wakeups and a completion that came before wait was called. On
  // timeout this throws instead of returning an empty outcome.
  if (!shared_->changed.wait_for(lock, limit, [this] { return shared_->outcome.has_value(); })) {
    throw std::runtime_error("command did not complete in time");
  }
  // Returns a copy, so wait can be called again and gives the same outcome.
  return *shared_->outcome;
}

bool PendingCall::done() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->outcome.has_value();
}

int PendingCall::completions() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->count;
}

AppHarness::AppHarness(Endpoint endpoint)
    : data_(std::make_unique<TempDir>()), state_(std::make_unique<AppState>()) {
  DispatcherOptions options{std::move(endpoint), nullptr, nullptr};
  // The data folder answer is the harness's own TempDir path, copied into the lambda; it never
  // reports an error.
  options.app_data_dir = [dir = data_->path()]() -> std::expected<std::filesystem::path, std::string> {
    return dir;
  };
  // Captures the shared Opened block, not this, so the recorder writes the same list that
  // opened_folders() reads under the same mutex.
  options.open_folder = [opened = opened_](const std::filesystem::path& folder) -> std::expected<void, std::string> {
    std::lock_guard lock(opened->mutex);
    opened->folders.push_back(folder);
    return {};
  };
  dispatcher_ = std::make_unique<Dispatcher>(*state_, std::move(options));
}

AppHarness::AppHarness(Endpoint endpoint,
                       std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir)
    : data_(std::make_unique<TempDir>()), state_(std::make_unique<AppState>()) {
  // No open_folder hook is given here, so opened_folders() stays empty. data_ is still created,
  // though the dispatcher takes its folder from the test's function.
  dispatcher_ = std::make_unique<Dispatcher>(*state_, DispatcherOptions{std::move(endpoint), std::move(app_data_dir), nullptr});
}

AppHarness::~AppHarness() {
  dispatcher_.reset();  // waits for the running calls before the state goes
  // The state goes only after the dispatcher, which was built holding a reference to *state_.
  state_.reset();
}

const std::filesystem::path& AppHarness::data_dir() const { return data_->path(); }

std::vector<std::filesystem::path> AppHarness::opened_folders() const {
  std::lock_guard lock(opened_->mutex);
  return opened_->folders;
}

PendingCall AppHarness::start(std::string_view command, std::string_view args_json) {
  PendingCall call;
  // The completion shares its block with call, so the copy returned to the test sees what the
  // dispatcher reports.
  dispatcher_->invoke(command, args_json, call.completion());
  return call;
}

CommandOutcome AppHarness::call(std::string_view command, std::string_view args_json) {
  // Uses wait's default limit of 60 seconds.
  return start(command, args_json).wait();
}

CommandOutcome AppHarness::call_with(std::string_view command, const Json& args) {
  return call(command, write_json(args));
}

std::string error_json(std::string_view message) { return AppError(std::string(message)).to_json_text(); }

// Writing the text as a JSON string value escapes quotes and backslashes, e.g. a"b becomes "a\"b".
std::string bridge_json(std::string_view text) { return write_json(Json(std::string(text))); }

Json outcome_json(const CommandOutcome& outcome) {
  auto parsed = read_json(outcome.json);
  // The parser's message is included in the exception text.
  if (!parsed) throw std::runtime_error("outcome is not JSON: " + parsed.error());
  return std::move(*parsed);
}

}  // namespace kelvo::testing
