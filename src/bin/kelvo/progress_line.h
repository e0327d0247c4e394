// The waiting line of `kelvo propose`: while the proposal is generated, one
// line on standard error shows what has arrived ("受信 12.3 KB · 回答 1,024 文字
// · 45 秒"), redrawn in place at most four times a second and erased at the
// end, so standard output stays exactly as without it. Only when standard
// error is a terminal; otherwise nothing is drawn and no thread is started.
// The line holds our own figures only, never outside text.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "gateway/exchange_monitor.h"

namespace kelvo::cli {

// "受信 {bytes} · 回答 {chars} 文字 · {seconds} 秒", sizes in units of 1000 bytes
// ("512 B", "12.3 KB", "1.0 MB"), characters with thousands separators.
std::string progress_text(const ExchangeMonitor::Figures& figures);

class ProgressLine {
 public:
  // Starts drawing the figures of `monitor`, which must outlive this object.
  explicit ProgressLine(const ExchangeMonitor& monitor);
  // Stops drawing and erases the line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  void draw_until_stopped();

  const ExchangeMonitor& monitor_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread drawer_;
};

}  // namespace kelvo::cli
