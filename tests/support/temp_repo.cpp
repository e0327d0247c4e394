// Temporary folders, real git repositories and captured program runs for
// tests, spawned without the core's git runner so a broken runner cannot pass
// its own tests.
#include "support/temp_repo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The process's own environment, which merged_environment reads as the base that
// CommandOptions::env changes are laid over.
extern char** environ;

namespace kelvo::testing {
namespace {

// The fixture spawns on its own rather than through the core's git runner, so
// that a broken runner cannot make its own tests pass.

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Appends the text for the current errno, so it must be called before anything else can change
// errno.
[[noreturn]] void fail_errno(const std::string& what) { fail(what + ": " + std::strerror(errno)); }

// Both ends are opened close-on-exec, so the child keeps only the copies that dup2 makes on 0, 1
// and 2 (dup2 clears the flag on the copy). No stray pipe end then keeps a reader from seeing end
// of file.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) fail_errno("pipe2");
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  // Each end is closed at most once and then set to -1, which is how a finished stream drops out
  // of the poll loop in run_command.
  void close_read() {
    if (fd[0] >= 0) ::close(fd[0]);
    fd[0] = -1;
  }
  void close_write() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
};

// Inherited entries come first, except any name the caller mentions; then each mentioned name that
// has a value is appended, in map order. A name mapped to nullopt is therefore removed. An entry
// without "=" counts as a name in full.
std::vector<std::string> merged_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    if (!changes.contains(name)) env.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The pointers point into `strings`, which must stay alive and unchanged until the spawn. The list
// ends with the null entry that exec-style calls need.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Used only in error messages; arguments are joined by single spaces with no quoting.
std::string git_command_text(const std::vector<std::string>& args) {
  std::string text = "git";
  for (const auto& a : args) text += " " + a;
  return text;
}

}  // namespace

// Blocks until the child exits and both outputs reach end of file. A spawn failure throws, but a
// non-zero exit does not: it is returned in status.
CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options) {
  if (argv.empty()) fail("run_command: empty argv");
  // A child that stops reading its input must not kill the test with SIGPIPE.
  static const bool sigpipe_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)sigpipe_ignored;
  // in.fd[0] becomes the child's standard input, and out.fd[1] and err.fd[1] become its standard
  // output and standard error.
  Pipe in, out, err;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // The child starts with default signal handling even if the test ignores SIGPIPE.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // A non-const copy, because c_strings needs writable char pointers and they must stay valid
  // through posix_spawnp.
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs = c_strings(args);
  std::vector<std::string> env = merged_environment(options.env);
  std::vector<char*> env_ptrs = c_strings(env);

  pid_t pid = -1;
  // posix_spawnp reports failure through its return value rather than errno, hence strerror(rc)
  // below.
  const int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  // The parent closes the child's ends; otherwise reads on out and err would never see end of file
  // after the child exits.
  in.close_read();
  out.close_write();
  err.close_write();

  // Feed standard input and drain both outputs together so no pipe can fill up and stall the child.
  CommandResult result;
  std::size_t written = 0;
  // With no input the child sees end of file at once. Otherwise writes are non-blocking, so a
  // child that is slow to read cannot stall the draining of its output.
  if (options.input.empty()) in.close_write();
  else ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
  while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
    // poll skips entries whose descriptor is negative and reports no events for them, so a closed
    // stream can stay in the array.
    pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      fail_errno("poll");
    }
    if (fds[2].revents) {
      const ssize_t n = ::write(in.fd[1], options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A hard write error (such as EPIPE when the child closed its input; SIGPIPE is ignored
      // above) or sending the last byte closes the end, which gives the child end of file.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) in.close_write();
    }
    Pipe* sources[2] = {&out, &err};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      char buf[65536];
      // A hang-up also wakes this read; the read then returns 0 and the stream is closed, as it is
      // on any error other than EINTR.
      const ssize_t n = ::read(sources[i]->fd[0], buf, sizeof buf);
      if (n > 0) sinks[i]->append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) sources[i]->close_read();
    }
  }

  int status = 0;
  // Runs only after both outputs have closed, so no output is lost; retried on EINTR.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail_errno("waitpid");
  }
  // For example, a child killed by SIGKILL (9) gives 137, and a normal exit with 3 gives 3.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place
  // and creates the folder.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvo-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) fail_errno("mkdtemp " + pattern);
  // canonical resolves links, so path() has no links even when the temporary folder is reached
  // through one.
  path_ = std::filesystem::canonical(pattern);
}

// Errors are collected and ignored, because a destructor must not throw.
TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave folders without permissions behind; give them back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Each folder gets owner permissions back before the iterator descends into it, so its
    // contents can be listed and removed. Links are skipped so nothing outside the folder is
    // changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

// `relative` must be relative: std::filesystem's operator/ replaces path_ entirely when given an
// absolute path.
void TempDir::write(std::string_view relative, std::string_view content) const {
  const auto file = path_ / relative;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
  // One check after the write covers both a failed open and a failed write.
  if (!stream) fail("cannot write " + file.string());
}

std::string TempDir::read(std::string_view relative) const {
  std::ifstream stream(path_ / relative, std::ios::binary);
  if (!stream) fail("cannot read " + (path_ / relative).string());
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

void TempDir::mkdir(std::string_view relative) const { std::filesystem::create_directories(path_ / relative); }

void TempDir::symlink(std::string_view target, std::string_view relative) const {
  const auto link = path_ / relative;
  if (link.has_parent_path()) std::filesystem::create_directories(link.parent_path());
  // The target is stored as given, so a relative target resolves against the link's own folder,
  // not against path().
  std::filesystem::create_symlink(std::filesystem::path(target), link);
}

// remove_all removes a link itself and does not follow it, so the target stays in place.
void TempDir::remove(std::string_view relative) const { std::filesystem::remove_all(path_ / relative); }

// The TempDir base is built first, so the folder exists before git init runs in it. The identity,
// signing and line-ending settings go into the repository's own config, so commits work and file
// bytes stay as written whatever the user's global settings are.
TempRepo::TempRepo() {
  git({"init", "-q", "-b", "main"});
  git({"config", "user.name", "Kelvo Test"});
  git({"config", "user.email", "test@kelvo.invalid"});
  git({"config", "commit.gpgsign", "false"});
  git({"config", "core.autocrlf", "false"});
}

// Copies each view into a std::string so both overloads share one path.
std::string TempRepo::git(std::initializer_list<std::string_view> args) const {
  return git(std::vector<std::string>(args.begin(), args.end()));
}

std::string TempRepo::git(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"git", "-C", root().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // No options: git inherits the test's environment and working directory, and -C points it at the
  // repository.
  CommandResult r = run_command(argv);
  if (r.status != 0) fail(git_command_text(args) + " failed (" + std::to_string(r.status) + "): " + r.err);
  return std::move(r.out);
}

void TempRepo::add(std::string_view relative, std::string_view content) const {
  write(relative, content);
  git({"add", "--", relative});
}

std::string TempRepo::commit(std::string_view message) const {
  // Staging everything first means files made with write() instead of add() are committed too.
  // --allow-empty lets a commit with no changes still succeed and produce a new id.
  git({"add", "-A"});
  git({"commit", "-q", "--allow-empty", "-m", message});
  return head();
}

std::string TempRepo::head() const {
  // rev-parse ends its output with a newline, which is stripped below so the id can be compared
  // directly.
  std::string id = git({"rev-parse", "HEAD"});
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

}  // namespace kelvo::testing
