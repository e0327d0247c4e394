// Test support: runs a built program inside a pseudo-terminal that becomes its
// controlling terminal, so prompts that read /dev/tty with echo off can be
// driven like a person at a keyboard: write keystrokes, read what the
// terminal shows until a text appears, and collect the exit status.
// Throws std::runtime_error when the terminal or the process cannot be set up.
// One owner (the test) at a time; not thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::testing {

struct PtyOptions {
  std::filesystem::path cwd = {};  // empty: the test's current directory
  std::map<std::string, std::optional<std::string>> env = {};  // set (value) or unset (nullopt) on top of the inherited environment
  // Standard output to a pipe of its own (read with stdout_text()) instead of
  // the terminal, so results can be compared exactly; standard input and
  // standard error stay on the terminal.
  bool separate_stdout = false;
  // Standard error to a pipe of its own (read with stderr_text()), to see
  // what a program writes there when it is not a terminal.
  bool separate_stderr = false;
};

class PtyProcess {
 public:
  // Starts `argv` (argv[0] a path; no shell) in a new session on a new terminal.
  explicit PtyProcess(const std::vector<std::string>& argv, const PtyOptions& options = {});
  // Kills the process if it still runs (SIGKILL) and waits for it.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Types `keys` (e.g. "code\n"; "\x03" is Ctrl-C).
  void write(std::string_view keys);

  // Reads until everything the terminal showed since the start contains
  // `text`, the process ends, or `timeout` passes. True when the text appeared.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Reads until the process ends; its exit status (128 + signal number when a
  // signal ended it), or nothing when `timeout` passed first.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  const std::string& output() const { return output_; }       // what the terminal showed
  const std::string& stdout_text() const { return stdout_; }  // separate_stdout only
  const std::string& stderr_text() const { return stderr_; }  // separate_stderr only

  // Whether the terminal currently echoes what is typed.
  bool echo_enabled() const;

  // The process id (valid until the process has been waited for).
  pid_t pid() const { return pid_; }

 private:
  // Reads what is available within `timeout`; false once nothing more can come.
  bool pump(std::chrono::milliseconds timeout);
  void reap(bool block);

  pid_t pid_ = -1;
  int master_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::optional<int> status_;
  std::string output_;
  std::string stdout_;
  std::string stderr_;
};

}  // namespace kelvo::testing
