// ExchangeMonitor: the live side of one long gateway exchange. The thread that
// performs the request keeps its figures (body bytes received, answer
// characters seen so far, time since the request was sent); any other thread
// may read them or abort the exchange. For a question it also keeps the answer
// text received so far, for the page to show while the answer arrives. Every
// member is safe from any thread; the figures are atomics, and the two mutexes
// guard only the answer text and the hand-over of the transfer's wake-up,
// each for a few steps, never across a wait on the network.
//
// One monitor belongs to one operation (a question, a proposal). An abort is
// final for that operation: the request in flight stops, and a request that
// has not yet been sent through this monitor fails before it is sent. An
// abort after the last request ended changes nothing that already happened.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kelvo {

class ExchangeMonitor {
 public:
  struct Figures {
    bool active = false;  // a request is in flight
    std::uint64_t received_bytes = 0;
    std::uint64_t answer_chars = 0;
    std::chrono::milliseconds elapsed{0};  // since the request was sent; frozen when it ends
  };

  // The answer text of the request in flight from byte `from` on, and where
  // the next piece will begin.
  struct TextPiece {
    std::string text;
    std::uint64_t next = 0;
  };

  ExchangeMonitor() = default;
  ~ExchangeMonitor();
  ExchangeMonitor(const ExchangeMonitor&) = delete;
  ExchangeMonitor& operator=(const ExchangeMonitor&) = delete;

  // The figures of the request in flight, or of the last one once it ended.
  Figures figures() const;

  // Stops the request in flight as soon as its transfer notices, and every
  // later request through this monitor before it is sent.
  void abort();
  bool aborted() const { return aborted_.load(std::memory_order_acquire); }

  // The performing side. A request starts from zero, so nothing of an
  // earlier request shows in the figures of the next.
  void begin_request();
  void add_received(std::uint64_t bytes) { received_bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  void add_answer_chars(std::uint64_t chars) { answer_chars_.fetch_add(chars, std::memory_order_relaxed); }
  void end_request();

  // Makes this monitor keep the answer text of each request while it runs
  // (a plain question's; never a proposal's, whose answer is no text to show).
  // A request starts with none, and its text is wiped when it ends.
  void keep_answer_text() { keeps_text_.store(true, std::memory_order_release); }
  // The performing side: appends delta text of the request in flight. The
  // caller bounds the total by the answer limit it enforces.
  void add_answer_text(std::string_view text);
  // From byte `from` (moved on to the next character start, so a piece never
  // begins inside a character); empty once the request ended, when no text is
  // kept, or when `from` is at or past the end.
  TextPiece answer_text(std::uint64_t from) const;

  // While a transfer runs, `wake` makes it look at the abort at once instead
  // of at its next timer; it is called on the aborting thread, outside every
  // lock, so it must be safe there (it owns what it needs to stay valid).
  void set_wake(std::function<void()> wake);

 private:
  using Clock = std::chrono::steady_clock;

  std::atomic<bool> aborted_{false};
  std::atomic<bool> active_{false};
  std::atomic<std::uint64_t> received_bytes_{0};
  std::atomic<std::uint64_t> answer_chars_{0};
  std::atomic<Clock::rep> started_{0};
  std::atomic<Clock::rep> ended_{0};
  std::atomic<bool> keeps_text_{false};

  mutable std::mutex text_mutex_;
  std::string text_;  // guarded by text_mutex_; only while a request runs

  mutable std::mutex wake_mutex_;
  std::function<void()> wake_;  // guarded by wake_mutex_
};

}  // namespace kelvo
