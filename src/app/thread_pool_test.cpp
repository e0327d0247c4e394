// Tests of the thread pool and `blocking`: no task waits behind a long one,
// close drops queued tasks unrun, and a value, a failure or a throw comes back.
#include "app/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "app/blocking.h"

namespace kelvo {
namespace {

// Calls `on_destroy` when it dies, run or not.
struct Witness {
  std::function<void()> on_destroy;
  Witness(std::function<void()> f) : on_destroy(std::move(f)) {}
  // Empties the source, so only the last owner fires on_destroy. Otherwise, moving the capturing
  // lambda into the queue would fire it early from the moved-from temporary.
  Witness(Witness&& other) noexcept : on_destroy(std::exchange(other.on_destroy, nullptr)) {}
  ~Witness() {
    if (on_destroy) on_destroy();
  }
};

// Three tasks hold three threads until release. With a limit of 4, the quick task must start a
// fourth thread, and the 10-second wait bounds a failure instead of hanging.
TEST(ThreadPool, GrowsSoThatNoTaskWaitsBehindALongOne) {
  ThreadPool pool(4);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) pool.submit([released, &finished] {
    released.wait();
    ++finished;
  });
  std::promise<void> quick;
  pool.submit([&quick] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  pool.join();
  EXPECT_EQ(finished.load(), 3);
}

TEST(ThreadPool, CloseDropsQueuedTasksUnrunAndRefusesNewOnes) {
  // A single thread, taken by the first task, so the second task can only sit in the queue.
  ThreadPool pool(1);
  std::promise<void> started;
  std::promise<void> release;
  auto release_future = release.get_future();
  pool.submit([&started, &release_future] {
    started.set_value();
    release_future.wait();
  });
  started.get_future().wait();
  std::atomic<bool> ran{false};
  std::atomic<bool> destroyed{false};
  pool.submit([&ran, witness = Witness([&destroyed] { destroyed = true; })] { ran = true; });
  // join runs on another thread because it blocks until the first task ends. Its close() drops the
  // queued task, which the loop below waits to see.
  std::thread closer([&pool] { pool.join(); });
  while (!destroyed) std::this_thread::yield();  // dropped by close() while the first task still runs
  release.set_value();
  closer.join();
  EXPECT_FALSE(ran);
  bool refused_destroyed = false;
  // After join the pool is closed, so submit refuses and destroys the task at once.
  EXPECT_FALSE(pool.submit([witness = Witness([&refused_destroyed] { refused_destroyed = true; })] {}));
  EXPECT_TRUE(refused_destroyed);
}

TEST(Blocking, ConvertsValueFailureAndAbnormalEnd) {
  ThreadPool pool(2);
  auto value = blocking(pool, [] { return std::expected<int, std::string>(42); });
  EXPECT_EQ(*value, 42);
  auto failure = blocking(pool, [] { return std::expected<int, std::string>(std::unexpected("読めません")); });
  EXPECT_EQ(failure.error(), AppError("読めません"));
  auto thrown = blocking(pool, []() -> std::expected<void, std::string> { throw std::runtime_error("boom"); });
  EXPECT_EQ(thrown.error(), AppError("処理を完了できません: boom"));
  // The test thread's id; the task must report a different one.
  const auto worker = std::this_thread::get_id();
  auto elsewhere = blocking(pool, [worker] { return std::expected<bool, std::string>(std::this_thread::get_id() != worker); });
  EXPECT_TRUE(*elsewhere);
  pool.join();
  // Submitting to a joined pool comes back as an error value rather than a throw.
  auto closed = blocking(pool, [] { return std::expected<int, std::string>(1); });
  EXPECT_EQ(closed.error(), AppError("処理を完了できません: アプリを終了しています"));
}

}  // namespace
}  // namespace kelvo
