// The dispatcher: looks each call up in the command table, reads its arguments
// and runs its handler on the caller or the command pool.
#include "app/dispatcher.h"

#include <exception>
#include <utility>

#include "app/app_state.h"
#include "app/blocking.h"
#include "app/command_table.h"
#include "app/commands.h"
#include "app/thread_pool.h"
#include "error/app_error.h"
#include "util/json.h"
#include "util/utf8.h"

namespace kelvo {
namespace {

// Threads. The shell's main thread calls invoke(); the commands the table
// runs on the caller run right there, since they only take AppState's locks
// for a few steps (an abort only flags the chat and wakes its transfer). The
// others run on the command pool. Their gateway calls
// block the command thread for as long as the exchange takes (a chat up to
// 30 minutes), so the pool grows on demand instead of queueing: with up to
// kCommandThreads commands in flight, a status refresh or a new question
// never waits behind a long chat. Git runs, file reads and worktree writes
// go through `blocking` to a second pool; the command thread waits for them.
// Blocking work never waits for a command, so the two pools cannot deadlock.
//
// Shutdown. ~Dispatcher closes the command pool (calls still queued complete
// at once with "処理を完了できません: …"), waits for the running commands to
// finish and only then stops the blocking pool, whose work they may still be
// waiting on. A chat that nobody cancels holds the destructor until it ends
// (at most the chat's time limit); its completion is still delivered. A shell that must not wait ends the process
// without destroying the dispatcher: nothing is written at exit, and the
// access code goes with the process's memory.
constexpr std::size_t kCommandThreads = 32;
constexpr std::size_t kBlockingThreads = 8;

CommandOutcome rejected(const AppError& error) { return {false, error.to_json_text()}; }

// The bridge's own refusals are plain JSON strings, not AppError objects.
CommandOutcome bridge_refusal(const std::string& text) { return {false, write_json(Json(text))}; }

// One command call on the command pool: runs its body and completes exactly
// once, also when the pool drops it unrun at shutdown.
class CommandRun {
 public:
  using Body = std::move_only_function<CommandOutcome()>;
  CommandRun(CommandCompletion done, Body body) : done_(std::move(done)), body_(std::move(body)) {}
  CommandRun(CommandRun&& other) noexcept : done_(std::exchange(other.done_, nullptr)), body_(std::move(other.body_)) {}
  CommandRun& operator=(CommandRun&&) = delete;
  ~CommandRun() {
    if (done_) finish(rejected(abnormal_end("アプリを終了しています")));
  }

  void operator()() {
    CommandOutcome outcome;
    try {
      outcome = body_();
    } catch (const std::exception& e) {
      outcome = rejected(abnormal_end(e.what()));
    } catch (...) {
      outcome = rejected(abnormal_end("不明な例外で終了しました"));
    }
    body_ = nullptr;  // drop the arguments (the access code among them) before answering
    finish(std::move(outcome));
  }

 private:
  void finish(CommandOutcome outcome) noexcept {
    auto done = std::exchange(done_, nullptr);
    try {
      done(std::move(outcome));
    } catch (...) {
      // A completion that throws has nowhere to report to; the call is answered as far as we can.
    }
  }

  CommandCompletion done_;
  Body body_;
};

}  // namespace

struct Dispatcher::Impl {
  Impl(AppState& state_in, DispatcherOptions options_in)
      : state(state_in), options(std::move(options_in)), blocking_pool(kBlockingThreads), command_pool(kCommandThreads) {}
  ~Impl() {
    command_pool.join();
    blocking_pool.join();
  }

  CommandContext context() { return CommandContext{state, options.endpoint, blocking_pool, options.app_data_dir, options.open_folder}; }

  void spawn(CommandCompletion done, CommandRun::Body body) {
    // A refused submit destroys the run unrun, which completes it.
    command_pool.submit(CommandRun(std::move(done), std::move(body)));
  }

  AppState& state;
  DispatcherOptions options;
  ThreadPool blocking_pool;
  ThreadPool command_pool;
};

Dispatcher::Dispatcher(AppState& state, DispatcherOptions options)
    : impl_(std::make_unique<Impl>(state, std::move(options))) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::is_command(std::string_view name) { return find_command(name) != nullptr; }

void Dispatcher::invoke(std::string_view command, std::string_view args_json, CommandCompletion done) {
  const CommandSpec* spec = find_command(command);
  if (spec == nullptr) return done(bridge_refusal(command_not_found(lossy_utf8(command))));
  auto values = read_command_values(*spec, args_json);
  if (!values) return done(bridge_refusal(values.error()));
  Impl& impl = *impl_;
  if (spec->runs_on == RunsOn::caller) return done(spec->handler(impl.context(), *values));
  impl.spawn(std::move(done), [&impl, handler = spec->handler, values = std::move(*values)]() mutable {
    return handler(impl.context(), values);
  });
}

}  // namespace kelvo
