// The growing thread pool behind the command and blocking pools: a thread
// starts only when a task finds none idle, and close() drops what is queued.
#include "app/thread_pool.h"

#include <system_error>
#include <utility>

namespace kelvo {

ThreadPool::ThreadPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

ThreadPool::~ThreadPool() { join(); }

bool ThreadPool::submit(Task task) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    task = nullptr;  // its destructor may call back into the caller: not under our lock
    return false;
  }
  queue_.push_back(std::move(task));
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // No new thread now. With threads running the task waits for one of
      // them; without any it would wait forever, so it is refused instead.
      if (threads_.empty()) {
        Task refused = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        refused = nullptr;
        return false;
      }
    }
  }
  wake_.notify_one();
  return true;
}

void ThreadPool::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  dropped.clear();  // outside the lock: a dropped task's destructor may submit or complete
}

void ThreadPool::join() {
  close();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void ThreadPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // closed and nothing left
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace kelvo
