// The terminal prompts of `kelvo`: the hidden access-code prompt reads into
// wiped text byte by byte and puts the echo back on every way out, signals too.
#include "bin/kelvo/prompts.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/utf8.h"

namespace kelvo::cli {
namespace {

constexpr std::string_view kCodePrompt = "アクセスコード（画面に表示しません）: ";
constexpr std::array<int, 4> kRestoringSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::string os_error(int error) { return std::strerror(error); }

// The terminal state that a signal handler must put back. Only one hidden
// prompt runs at a time (main thread), so plain globals serve.
int g_tty_fd = -1;
termios g_saved_mode;
termios g_hidden_mode;
std::array<struct sigaction, kRestoringSignals.size()> g_previous_actions;

// Puts the terminal back, then lets the signal do what it did before
// (usually end the process), so Ctrl-C never leaves the terminal without echo.
// A signal that was ignored before the prompt stays without effect.
extern "C" void restore_and_reraise(int signal_number) {
  for (std::size_t i = 0; i < kRestoringSignals.size(); ++i) {
    if (kRestoringSignals[i] != signal_number) continue;
    if (g_previous_actions[i].sa_handler == SIG_IGN) return;
    const int saved_errno = errno;
    if (g_tty_fd >= 0) ::tcsetattr(g_tty_fd, TCSANOW, &g_saved_mode);
    ::sigaction(signal_number, &g_previous_actions[i], nullptr);
    // Blocked while this handler runs: delivered, with the previous action, on return.
    ::raise(signal_number);
    errno = saved_errno;
  }
}

// Echo off for its lifetime; restored on every way out, signals included.
class EchoOff {
 public:
  explicit EchoOff(int fd) {
    if (::tcgetattr(fd, &g_saved_mode) != 0) {
      error_ = errno;
      return;
    }
    g_hidden_mode = g_saved_mode;
    g_hidden_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    g_hidden_mode.c_lflag |= ECHONL;  // the typed line feed still moves to the next line
    struct sigaction action {};
    action.sa_handler = &restore_and_reraise;
    ::sigemptyset(&action.sa_mask);
    g_tty_fd = fd;
    for (std::size_t i = 0; i < kRestoringSignals.size(); ++i) {
      ::sigaction(kRestoringSignals[i], &action, &g_previous_actions[i]);
    }
    if (::tcsetattr(fd, TCSANOW, &g_hidden_mode) != 0) {
      error_ = errno;
      restore();
      return;
    }
    active_ = true;
  }
  ~EchoOff() { restore(); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  int error() const { return error_; }

 private:
  void restore() {
    if (g_tty_fd < 0) return;
    if (active_) ::tcsetattr(g_tty_fd, TCSANOW, &g_saved_mode);
    for (std::size_t i = 0; i < kRestoringSignals.size(); ++i) {
      ::sigaction(kRestoringSignals[i], &g_previous_actions[i], nullptr);
    }
    g_tty_fd = -1;
    active_ = false;
  }

  int error_ = 0;
  bool active_ = false;
};

class Terminal {
 public:
  Terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ < 0) error_ = errno;
  }
  ~Terminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one line into `line` byte by byte, so nothing of the code lands in a
// buffer that is not wiped. Returns 0, or the errno of a failed read.
int read_line(int fd, WipedText& line) {
  while (true) {
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0 || byte == '\n') break;
    line.push_back(byte);
    byte = 0;
  }
  if (!line.empty() && line.view().back() == '\r') line.pop_back();
  return 0;
}

}  // namespace

std::expected<std::string, std::string> ask(std::string_view prompt) {
  std::fwrite(prompt.data(), 1, prompt.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return std::unexpected(os_error(errno));
  std::string line;
  char chunk[4096];
  while (true) {
    if (std::fgets(chunk, sizeof chunk, stdin) == nullptr) {
      if (std::ferror(stdin)) return std::unexpected(os_error(errno));
      break;  // end of input: whatever was read so far
    }
    line += chunk;
    if (!line.empty() && line.back() == '\n') break;
  }
  return std::string(trim(line));
}

std::expected<bool, std::string> confirm(std::string_view question) {
  auto answer = ask(std::string(question) + " [y/N] ");
  if (!answer) return std::unexpected(answer.error());
  return *answer == "y" || *answer == "Y" || *answer == "yes" || *answer == "YES";
}

std::expected<WipedText, std::string> code() {
  const std::string lead = "アクセスコードを読めません: ";
  std::fflush(stdout);  // earlier output first
  Terminal tty;
  if (tty.fd() < 0) return std::unexpected(lead + os_error(tty.error()));
  WipedText line;
  {
    EchoOff hidden(tty.fd());
    if (hidden.error() != 0) return std::unexpected(lead + os_error(hidden.error()));
    if (!write_all(tty.fd(), kCodePrompt)) return std::unexpected(lead + os_error(errno));
    if (const int error = read_line(tty.fd(), line); error != 0) return std::unexpected(lead + os_error(error));
  }
  if (is_blank(line.view())) return std::unexpected("アクセスコードが空です");
  return line;
}

}  // namespace kelvo::cli
