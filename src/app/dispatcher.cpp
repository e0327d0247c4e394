#include "app/dispatcher.h"

#include <array>
#include <exception>
#include <utility>

#include "app/app_state.h"
#include "app/blocking.h"
#include "app/command_args.h"
#include "app/commands.h"
#include "app/thread_pool.h"
#include "error/app_error.h"
#include "util/json.h"
#include "util/utf8.h"

namespace kelvo {
namespace {

constexpr std::array<std::string_view, 11> kCommandNames = {
    "connect_gateway", "disconnect_gateway", "gateway_status",   "ask_question",     "open_repository",
    "preview_context", "generate_proposal",  "approve_proposal", "discard_proposal", "chat_progress",
    "cancel_chat",
};

// Threads. The shell's main thread calls invoke(); disconnect_gateway,
// discard_proposal, chat_progress and cancel_chat run right there, since they
// only take AppState's locks for a few steps (an abort only flags the chat
// and wakes its transfer). The other seven run on the command pool. Their gateway calls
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

CommandOutcome resolved(const OrderedJson& value) {
  auto text = try_write_json(value);
  if (!text) return {false, write_json(OrderedJson(text.error()))};
  return {true, std::move(*text)};
}

CommandOutcome rejected(const AppError& error) { return {false, error.to_json_text()}; }

// The bridge's own refusals are plain JSON strings, not AppError objects.
CommandOutcome bridge_refusal(const std::string& text) { return {false, write_json(Json(text))}; }

template <typename T>
CommandOutcome outcome_of(const std::expected<T, AppError>& result) {
  if (!result) return rejected(result.error());
  if constexpr (std::is_void_v<T>) {
    return {true, "null"};
  } else {
    return resolved(to_json(*result));
  }
}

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

  CommandContext context() { return CommandContext{state, options.endpoint, blocking_pool, options.app_data_dir}; }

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

bool Dispatcher::is_command(std::string_view name) {
  for (auto known : kCommandNames) {
    if (known == name) return true;
  }
  return false;
}

void Dispatcher::invoke(std::string_view command, std::string_view args_json, CommandCompletion done) {
  if (!is_command(command)) {
    done(bridge_refusal("Command " + lossy_utf8(command) + " not found"));
    return;
  }
  Impl& impl = *impl_;

  // Commands without arguments ignore whatever argument text comes with them.
  if (command == "disconnect_gateway") return done(outcome_of(disconnect_gateway(impl.state)));
  if (command == "discard_proposal") return done(outcome_of(discard_proposal(impl.state)));
  if (command == "gateway_status") {
    return impl.spawn(std::move(done), [&impl] { return outcome_of(gateway_status_inner(impl.context())); });
  }

  auto args = CommandArgs::read(command, args_json);
  if (!args) return done(bridge_refusal(args.error()));

  // Polled by the page while it waits, so they answer at once; they take no
  // keys, but an argument text that is no object is refused like any other.
  if (command == "chat_progress") return done(outcome_of(chat_progress(impl.state)));
  if (command == "cancel_chat") return done(outcome_of(cancel_chat(impl.state)));

  if (command == "connect_gateway") {
    auto code = args->secret("accessCode");
    if (!code) return done(bridge_refusal(code.error()));
    return impl.spawn(std::move(done), [&impl, code = std::move(*code)]() mutable {
      return outcome_of(connect_gateway_inner(impl.context(), std::move(code)));
    });
  }
  if (command == "ask_question") {
    auto question = args->text("question");
    if (!question) return done(bridge_refusal(question.error()));
    auto model = args->text("model");
    if (!model) return done(bridge_refusal(model.error()));
    return impl.spawn(std::move(done), [&impl, question = std::move(*question), model = std::move(*model)] {
      return outcome_of(ask_question_inner(impl.context(), question, model));
    });
  }
  if (command == "open_repository") {
    auto path = args->text("path");
    if (!path) return done(bridge_refusal(path.error()));
    return impl.spawn(std::move(done), [&impl, path = std::move(*path)] {
      return outcome_of(open_repository_inner(impl.context(), path));
    });
  }
  if (command == "preview_context") {
    auto paths = args->texts("paths");
    if (!paths) return done(bridge_refusal(paths.error()));
    return impl.spawn(std::move(done), [&impl, paths = std::move(*paths)] {
      return outcome_of(preview_context_inner(impl.context(), paths));
    });
  }
  if (command == "generate_proposal") {
    auto preview_id = args->text("previewId");
    if (!preview_id) return done(bridge_refusal(preview_id.error()));
    auto task = args->text("task");
    if (!task) return done(bridge_refusal(task.error()));
    auto model = args->text("model");
    if (!model) return done(bridge_refusal(model.error()));
    return impl.spawn(std::move(done), [&impl, preview_id = std::move(*preview_id), task = std::move(*task),
                                        model = std::move(*model)] {
      return outcome_of(generate_proposal_inner(impl.context(), preview_id, task, model));
    });
  }
  // approve_proposal, the last of the nine.
  auto id = args->text("id");
  if (!id) return done(bridge_refusal(id.error()));
  impl.spawn(std::move(done), [&impl, id = std::move(*id)] {
    return outcome_of(approve_proposal_inner(impl.context(), id));
  });
}

}  // namespace kelvo
