// Test support: real temporary folders and git repositories, and a way to run
// a program with captured output. Everything here throws std::runtime_error on
// a failure of the test's own setup (GoogleTest reports it as a failed test),
// so a test body stays a plain list of steps. Not for production code.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::testing {

// What a finished program left behind.
struct CommandResult {
  int status = -1;      // exit status, or 128 + signal number when ended by a signal
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

struct CommandOptions {
  std::filesystem::path cwd = {};  // empty: the test's current directory
  std::string input = {};          // written to standard input, which is then closed
  std::map<std::string, std::optional<std::string>> env = {};  // set (value) or unset (nullopt) on top of the inherited environment
};

// Runs `argv` (argv[0] searched on PATH when it has no "/"), no shell, and waits.
CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options = {});

// A fresh empty folder below the system's temporary folder, removed with
// everything in it when the object dies. `path()` is canonical (no links).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // path() / relative.
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

  // Writes `content` to `relative`, creating parent folders; replaces an existing file.
  void write(std::string_view relative, std::string_view content) const;

  // Reads the whole file at `relative`.
  std::string read(std::string_view relative) const;

  // Creates the folder `relative` with its parents.
  void mkdir(std::string_view relative) const;

  // Creates a symbolic link at `relative` pointing to `target` (taken literally).
  void symlink(std::string_view target, std::string_view relative) const;

  // Removes the file, link or whole folder at `relative`.
  void remove(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// A git repository in a TempDir: `git init` on branch "main", with a local
// committer identity and signing off, so commits work on any machine.
class TempRepo : public TempDir {
 public:
  TempRepo();

  // The repository's top level (same as path()).
  const std::filesystem::path& root() const { return path(); }

  // Runs `git -C root ARGS...`; returns its standard output, throws on a non-zero exit.
  std::string git(std::initializer_list<std::string_view> args) const;
  std::string git(const std::vector<std::string>& args) const;

  // Writes the file and stages it.
  void add(std::string_view relative, std::string_view content) const;

  // Stages everything ("git add -A") and commits; returns the new HEAD commit id.
  std::string commit(std::string_view message = "commit") const;

  // The full commit id of HEAD.
  std::string head() const;
};

}  // namespace kelvo::testing
