// The exchange monitor's figures, abort and wake-up hand-over, so another
// thread can watch a long exchange and end it without waiting on the network.
#include "gateway/exchange_monitor.h"

#include <utility>

namespace kelvo {

ExchangeMonitor::Figures ExchangeMonitor::figures() const {
  Figures figures;
  figures.active = active_.load(std::memory_order_acquire);
  figures.received_bytes = received_bytes_.load(std::memory_order_relaxed);
  figures.answer_chars = answer_chars_.load(std::memory_order_relaxed);
  const Clock::rep started = started_.load(std::memory_order_relaxed);
  if (started != 0) {
    const Clock::rep until = figures.active ? Clock::now().time_since_epoch().count() : ended_.load(std::memory_order_relaxed);
    if (until > started) {
      figures.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(until - started));
    }
  }
  return figures;
}

void ExchangeMonitor::abort() {
  aborted_.store(true, std::memory_order_release);
  std::function<void()> wake;
  {
    std::lock_guard lock(wake_mutex_);
    wake = wake_;
  }
  if (wake) wake();
}

void ExchangeMonitor::begin_request() {
  received_bytes_.store(0, std::memory_order_relaxed);
  answer_chars_.store(0, std::memory_order_relaxed);
  ended_.store(0, std::memory_order_relaxed);
  started_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  active_.store(true, std::memory_order_release);
}

void ExchangeMonitor::end_request() {
  ended_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  active_.store(false, std::memory_order_release);
}

void ExchangeMonitor::set_wake(std::function<void()> wake) {
  std::function<void()> previous;
  {
    std::lock_guard lock(wake_mutex_);
    previous = std::exchange(wake_, std::move(wake));
  }
  // The old wake-up may own the last reference to its transfer's resources;
  // it is released here, outside the lock.
}

}  // namespace kelvo
