// The exchange monitor's figures, answer text so far, abort and wake-up
// hand-over, so another thread can watch a long exchange and end it without
// waiting on the network.
#include "gateway/exchange_monitor.h"

#include <algorithm>
#include <utility>

#include "util/wiped_text.h"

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

ExchangeMonitor::~ExchangeMonitor() { wipe_string(text_); }

void ExchangeMonitor::begin_request() {
  {
    std::lock_guard lock(text_mutex_);
    wipe_string(text_);
  }
  received_bytes_.store(0, std::memory_order_relaxed);
  answer_chars_.store(0, std::memory_order_relaxed);
  ended_.store(0, std::memory_order_relaxed);
  started_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  active_.store(true, std::memory_order_release);
}

void ExchangeMonitor::end_request() {
  ended_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  active_.store(false, std::memory_order_release);
  std::lock_guard lock(text_mutex_);
  wipe_string(text_);
}

void ExchangeMonitor::add_answer_text(std::string_view text) {
  if (!keeps_text_.load(std::memory_order_acquire) || !active_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(text_mutex_);
  if (text_.capacity() - text_.size() < text.size()) {
    // Grown by hand, so the buffer left behind is wiped like the last one.
    std::string grown;
    grown.reserve(std::max(text_.size() + text.size(), 2 * text_.capacity()));
    grown.append(text_);
    wipe_string(text_);
    text_ = std::move(grown);
  }
  text_.append(text);
}

ExchangeMonitor::TextPiece ExchangeMonitor::answer_text(std::uint64_t from) const {
  TextPiece piece;
  std::lock_guard lock(text_mutex_);
  if (!active_.load(std::memory_order_acquire)) return piece;
  std::size_t start = from < text_.size() ? static_cast<std::size_t>(from) : text_.size();
  while (start < text_.size() && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) ++start;
  piece.text = text_.substr(start);
  piece.next = text_.size();
  return piece;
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
