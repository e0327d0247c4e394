// The one git runner: starts `git -C DIR ARGS...` found on the search path,
// with standard input on /dev/null, no shell, and both output pipes drained
// together. The environment is inherited except for the variables that would
// select another repository, and every run carries configuration that keeps
// programs named by the repository's own configuration from running (see
// git_runner.cpp). Blocking; stateless, so any thread may call it,
// concurrently with itself.
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvo {

// Raw form: git's standard output as bytes when it exits with status 0.
// Fails with "Gitを起動できません: {}" when git cannot be started, otherwise
// (non-zero status or a signal) with git's standard error decoded lossily and
// trimmed, possibly empty.
std::expected<std::string, std::string> run_git(const std::filesystem::path& dir,
                                                std::initializer_list<std::string_view> args);

// Text form: as `run_git`, and output that is not valid UTF-8 fails with
// "Gitの出力を読めません".
std::expected<std::string, std::string> run_git_text(const std::filesystem::path& dir,
                                                     std::initializer_list<std::string_view> args);

}  // namespace kelvo
