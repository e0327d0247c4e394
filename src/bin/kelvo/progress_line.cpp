// The waiting line of `kelvo propose`: formats the received size, answer
// length and time, and redraws them on standard error from its own thread.
#include "bin/kelvo/progress_line.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

namespace kelvo::cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kRedrawEvery = 250ms;  // four times a second at most
constexpr std::string_view kEraseLine = "\r\x1b[2K";

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  const bool mega = bytes >= 1'000'000;
  const std::uint64_t unit = mega ? 1'000'000 : 1000;
  // One decimal, rounded down, so the figure never runs ahead of what arrived.
  const std::uint64_t tenths = bytes * 10 / unit;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + (mega ? " MB" : " KB");
}

std::string grouped(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

void write_to_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a line that cannot be drawn is not worth failing the run for
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string progress_text(const ExchangeMonitor::Figures& figures) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(figures.elapsed).count();
  return "受信 " + size_text(figures.received_bytes) + " · 回答 " + grouped(figures.answer_chars) + " 文字 · " +
         std::to_string(seconds) + " 秒";
}

ProgressLine::ProgressLine(const ExchangeMonitor& monitor) : monitor_(monitor) {
  if (::isatty(STDERR_FILENO) == 1) drawer_ = std::thread([this] { draw_until_stopped(); });
}

ProgressLine::~ProgressLine() {
  if (!drawer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  drawer_.join();
}

void ProgressLine::draw_until_stopped() {
  std::string shown;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    const std::string text = progress_text(monitor_.figures());
    if (text != shown) {
      write_to_stderr(std::string(kEraseLine) + text);
      shown = text;
    }
    lock.lock();
    stop_requested_.wait_for(lock, kRedrawEvery, [this] { return stopping_; });
  }
  lock.unlock();
  write_to_stderr(kEraseLine);
}

}  // namespace kelvo::cli
