// ThreadPool: plain std::threads that run queued tasks, growing on demand up
// to a fixed number of threads. A thread is started only when a task finds no
// idle thread, so a pool costs nothing until it is used and never keeps a
// task waiting while it is below its limit. Threads stay until the pool dies.
// submit() and close() may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvo {

class ThreadPool {
 public:
  using Task = std::move_only_function<void()>;

  explicit ThreadPool(std::size_t max_threads);
  ~ThreadPool();  // close(), then waits for the running tasks
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task`. Fails (returning false, `task` destroyed unrun) once the
  // pool is closed, or when it has no thread and cannot start one.
  bool submit(Task task);

  // Refuses further tasks and destroys the queued ones unrun; running tasks go on.
  void close();

  // close(), then waits until every thread has finished its task and ended.
  void join();

 private:
  void run();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool closed_ = false;
};

}  // namespace kelvo
