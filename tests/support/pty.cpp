// Running a program on a pseudo-terminal for tests: keystrokes in, the
// terminal's output read until a text shows, and the exit status reaped.
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// The process environment, walked by merged_environment.
extern char** environ;

namespace kelvo::testing {
namespace {

std::runtime_error failure(const std::string& what) {
  // Reads errno when the error is built, so it has to be called right after the failing call,
  // before anything else can change errno.
  return std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<std::string> merged_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    // Entries without '=' are skipped. The map keys by name, so a repeated name keeps its last
    // value.
    if (eq != std::string_view::npos) env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  for (const auto& [name, value] : changes) {
    // A value sets or replaces the variable and nullopt removes it: {"TERM": "dumb", "HOME":
    // nullopt} sets TERM and drops HOME.
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  // The entries come out sorted by name.
  return out;
}

}  // namespace

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const PtyOptions& options) {
  if (argv.empty()) throw std::runtime_error("PtyProcess: no program");
  // O_NOCTTY keeps the terminal from becoming this test process's controlling terminal. O_CLOEXEC
  // keeps the master out of the program the child runs.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw failure("posix_openpt");
  // grantpt and unlockpt must both succeed before the other side can be opened by name.
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    ::close(master_);
    throw failure("grantpt/unlockpt");
  }
  char name[128];
  // The name is opened in the child after fork, so it is fetched here while allocation-free calls
  // are all the child may make.
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    ::close(master_);
    throw failure("ptsname_r");
  }
  // The window is 24 rows by 100 columns.
  winsize size{24, 100, 0, 0};
  ::ioctl(master_, TIOCSWINSZ, &size);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Closes only the ends that were created, so it works wherever the pipe setup stopped.
  const auto close_pipes = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  // A pipe is made only for a stream the options separate; the others go to the terminal.
  if ((options.separate_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (options.separate_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    close_pipes();
    ::close(master_);
    throw failure("pipe2");
  }

  // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  // The child's environment is this process's environment with options.env applied.
  std::vector<std::string> env = merged_environment(options.env);
  std::vector<char*> env_ptrs;
  for (auto& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  const std::string cwd = options.cwd.string();

  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(master_);
    close_pipes();
    throw failure("fork");
  }
  if (pid == 0) {
    ::setsid();
    const int slave = ::open(name, O_RDWR);  // the first terminal opened becomes the controlling one
    if (slave < 0) ::_exit(127);
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(options.separate_stdout ? out_pipe[1] : slave, STDOUT_FILENO);
    ::dup2(options.separate_stderr ? err_pipe[1] : slave, STDERR_FILENO);
    // The extra descriptor is closed unless it is itself one of 0 to 2.
    if (slave > STDERR_FILENO) ::close(slave);
    // A failed chdir exits with 127, the same code as a failed execve.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Signals ignored in this process would stay ignored across execve. Setting them to their
    // defaults lets the program react to them normally.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(sig, &dfl, nullptr);
    ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    ::_exit(127);
  }
  // The parent closes the pipes' write ends, so a read sees end of output once the child side has
  // closed its copies.
  pid_ = pid;
  if (options.separate_stdout) {
    ::close(out_pipe[1]);
    stdout_fd_ = out_pipe[0];
  }
  if (options.separate_stderr) {
    ::close(err_pipe[1]);
    stderr_fd_ = err_pipe[0];
  }
}

PtyProcess::~PtyProcess() {
  // A child still running at destruction is killed and reaped with a blocking wait.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

void PtyProcess::write(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero bytes is also treated as a failure.
    if (n <= 0) throw failure("write to the terminal");
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyProcess::reap(bool block) {
  // status_ is set only once. After that no further waitpid is made, so a reused pid is never
  // waited on.
  if (pid_ <= 0 || status_) return;
  int status = 0;
  pid_t r;
  do {
    // With WNOHANG, a child still running returns 0 and status_ stays empty.
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // A normal exit gives its exit code, and death by signal gives 128 plus the signal number:
  // SIGKILL (9) gives 137.
  if (r == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool PtyProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[3];
  nfds_t count = 0;
  if (master_ >= 0) fds[count++] = {master_, POLLIN, 0};
  if (stdout_fd_ >= 0) fds[count++] = {stdout_fd_, POLLIN, 0};
  if (stderr_fd_ >= 0) fds[count++] = {stderr_fd_, POLLIN, 0};
  if (count == 0) return false;
  // Returns whether any source may still produce output.
  const int ready = ::poll(fds, count, static_cast<int>(timeout.count()));
  // A timeout counts as still open, and so does an interrupted poll; other poll errors return
  // false.
  if (ready <= 0) return ready == 0 || errno == EINTR;
  bool open = false;
  for (nfds_t i = 0; i < count; ++i) {
    const bool is_master = fds[i].fd == master_;
    // A source with no event this round is still open.
    if (fds[i].revents == 0) {
      open = true;
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (is_master ? output_ : fds[i].fd == stdout_fd_ ? stdout_ : stderr_).append(buffer, static_cast<std::size_t>(n));
      open = true;
    } else if (n < 0 && errno == EINTR) {
      open = true;
    } else if (is_master) {
      // EIO: every holder of the terminal's other side has closed it. Keep the
      // master open so its settings can still be read.
      fds[i].fd = -1;
      // The master stays in master_ and is polled again on the next call. The source counts as
      // open only while the child has not exited, and the 10 ms sleep keeps the callers' loops
      // from spinning on that repeated event.
      reap(false);
      open = open || !status_;
      if (!status_) ::usleep(10'000);
    } else {
      // A pipe at end of output, or failing, is closed and set to -1, so later pumps skip it.
      int& pipe_fd = fds[i].fd == stdout_fd_ ? stdout_fd_ : stderr_fd_;
      ::close(pipe_fd);
      pipe_fd = -1;
      // Output can still come while the master is held.
      open = open || master_ >= 0;
    }
  }
  return open;
}

bool PtyProcess::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The whole output since start is searched, so text that came before this call also counts.
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    reap(false);
    // After the exit, one last short pump collects what is still buffered. The answer is then
    // final, without waiting out the timeout.
    if (status_) {
      pump(std::chrono::milliseconds(50));  // what is still buffered
      return output_.find(text) != std::string::npos;
    }
    // Pumps in slices of at most 100 ms, so an exit is noticed soon.
    pump(std::min(left, std::chrono::milliseconds(100)));
  }
  return true;
}

std::optional<int> PtyProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return std::nullopt;
    // Slices of at most 50 ms, with a reap after each, so the exit is seen soon after it happens.
    pump(std::min(left, std::chrono::milliseconds(50)));
    reap(false);
  }
  // Drain what the process left in the terminal and the pipe.
  for (int i = 0; i < 20 && pump(std::chrono::milliseconds(10)); ++i) {
  }
  // The status as reap stored it: an exit code, or 128 plus a signal number.
  return status_;
}

bool PtyProcess::echo_enabled() const {
  termios mode{};
  // The child's terminal modes are read from the master side, so a program that turns echo off,
  // e.g. for a password prompt, makes this false.
  if (::tcgetattr(master_, &mode) != 0) throw failure("tcgetattr");
  return (mode.c_lflag & ECHO) != 0;
}

}  // namespace kelvo::testing
