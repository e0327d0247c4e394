// The one git runner: starts `git -C DIR ARGS...` found on the search path,
// with standard input on /dev/null, no shell, and both output pipes drained
// together. The environment is inherited except for the variables that would
// select another repository, and every run carries configuration that keeps
// programs named by the repository's own configuration from running (see
// git_runner.cpp), learnt from the configuration as git reads it in DIR (a
// worktree's own git folder and conditional includes included). A command
// whose checkout happens under another git folder, as `worktree add` without
// --no-checkout, is outside that protection. Blocking; stateless, so any
// thread may call it, concurrently with itself.
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/unique_fd.h"

namespace kelvo {

// Raw form: git's standard output as bytes when it exits with status 0.
// Fails with "Gitを起動できません: {}" when git cannot be started, otherwise
// (non-zero status or a signal) with git's standard error decoded lossily and
// trimmed, possibly empty.
std::expected<std::string, std::string> run_git(const std::filesystem::path& dir,
                                                std::initializer_list<std::string_view> args);

// A running git, started like `run_git`, whose standard output is read as it
// comes (a listing can be examined while git still writes it); its standard
// error is collected alongside, so git never stalls on a full pipe. Owned by
// one thread at a time; dropping it unfinished closes the pipes and waits for
// git, so no child is left behind.
class GitChild {
 public:
  GitChild(pid_t pid, UniqueFd out, UniqueFd err) : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  GitChild(GitChild&& other) noexcept;
  GitChild& operator=(GitChild&&) = delete;
  ~GitChild();

  // Reads at most `size` bytes of standard output into `buffer`, waiting for
  // some; 0 at its end (or when it cannot be read any more).
  std::size_t read_output(char* buffer, std::size_t size);

  // Reads the rest of standard output and waits for git: what `run_git`
  // returns for the output not yet taken by `read_output`.
  std::expected<std::string, std::string> finish();

 private:
  pid_t pid_;
  UniqueFd out_;
  UniqueFd err_;
  std::string err_text_;
};

// Starts git as `run_git` does, without waiting. Fails with "Gitを起動できません: {}".
std::expected<GitChild, std::string> start_git(const std::filesystem::path& dir,
                                               std::initializer_list<std::string_view> args);

// Text form: as `run_git`, and output that is not valid UTF-8 fails with
// "Gitの出力を読めません".
std::expected<std::string, std::string> run_git_text(const std::filesystem::path& dir,
                                                     std::initializer_list<std::string_view> args);

}  // namespace kelvo
