// blocking: runs one piece of blocking work (git, file reads and writes) on
// the pool for blocking work and turns its outcome into a value or an
// AppError. The calling command thread waits for it; the work itself never
// runs on a command thread. Any thread may call it.
#pragma once

#include <exception>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/thread_pool.h"
#include "error/app_error.h"
#include "util/utf8.h"

namespace kelvo {

// "処理を完了できません: {}" with a description of how the work ended abnormally.
inline AppError abnormal_end(std::string_view description) {
  return AppError("処理を完了できません: " + lossy_utf8(description));
}

// Runs `work` (returning std::expected<T, std::string>) on `pool`. Its value is
// returned; its failure text becomes an AppError without code; an exception
// thrown by it, or the work being dropped unrun because the pool closed,
// becomes "処理を完了できません: {}".
template <typename Work>
auto blocking(ThreadPool& pool, Work&& work)
    -> std::expected<typename std::invoke_result_t<Work&>::value_type, AppError> {
  using Outcome = std::invoke_result_t<Work&>;
  // An exception of the work is turned into text on the worker itself, so no
  // exception object is ever shared between the two threads.
  using Ended = std::expected<Outcome, std::string>;
  std::promise<Ended> promise;
  std::future<Ended> future = promise.get_future();
  auto run = [work = std::forward<Work>(work), promise = std::move(promise)]() mutable {
    try {
      promise.set_value(Ended(std::in_place, work()));
    } catch (const std::exception& e) {
      promise.set_value(std::unexpected(std::string(e.what())));
    } catch (...) {
      promise.set_value(std::unexpected(std::string("不明な例外で終了しました")));
    }
  };
  if (!pool.submit(std::move(run))) {
    return std::unexpected(abnormal_end("アプリを終了しています"));
  }
  std::optional<Ended> ended;
  try {
    ended.emplace(future.get());
  } catch (const std::future_error&) {
    // The pool dropped the work unrun (it was closing).
    return std::unexpected(abnormal_end("処理が開始前に取り消されました"));
  }
  if (!*ended) return std::unexpected(abnormal_end(ended->error()));
  Outcome& outcome = **ended;
  if (!outcome) return std::unexpected(AppError(std::move(outcome.error())));
  if constexpr (std::is_void_v<typename Outcome::value_type>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

}  // namespace kelvo
