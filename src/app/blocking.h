// blocking: runs one piece of blocking work (git, file reads and writes) on
// the pool for blocking work and turns its outcome into a value or an
// AppError. The calling command thread waits for it; the work itself never
// runs on a command thread. Any thread may call it.
#pragma once

#include <exception>
#include <expected>
#include <future>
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
  std::packaged_task<Outcome()> task(std::forward<Work>(work));
  std::future<Outcome> future = task.get_future();
  if (!pool.submit([task = std::move(task)]() mutable { task(); })) {
    return std::unexpected(abnormal_end("アプリを終了しています"));
  }
  try {
    Outcome outcome = future.get();
    if (!outcome) return std::unexpected(AppError(std::move(outcome.error())));
    if constexpr (std::is_void_v<typename Outcome::value_type>) {
      return {};
    } else {
      return std::move(*outcome);
    }
  } catch (const std::future_error&) {
    return std::unexpected(abnormal_end("処理が開始前に取り消されました"));
  } catch (const std::exception& e) {
    return std::unexpected(abnormal_end(e.what()));
  } catch (...) {
    return std::unexpected(abnormal_end("不明な例外で終了しました"));
  }
}

}  // namespace kelvo
