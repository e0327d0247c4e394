#include "repo/git_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "util/unique_fd.h"
#include "util/utf8.h"

extern char** environ;

namespace kelvo {
namespace {

constexpr int kDeepPipe = 1 << 20;

std::string start_failure(int error) { return std::string("Gitを起動できません: ") + std::strerror(error); }

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

std::expected<PipeEnds, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads what is available on `fd` into `sink`; closes `fd` at end of file or on an error.
void drain_once(UniqueFd& fd, std::string& sink) {
  constexpr std::size_t kChunk = 1 << 16;
  const std::size_t old_size = sink.size();
  sink.resize(old_size + kChunk);
  const ssize_t n = ::read(fd.get(), sink.data() + old_size, kChunk);
  sink.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) fd.reset();
}

// Collects both outputs until git closes them. Draining them together keeps a
// child that fills one pipe while we wait on the other from stalling forever.
void drain_both(UniqueFd& out_fd, std::string& out, UniqueFd& err_fd, std::string& err) {
  while (out_fd || err_fd) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // poll itself cannot fail with valid descriptors; read blocking as a last resort.
      fds[0].revents = out_fd ? POLLIN : 0;
      fds[1].revents = err_fd ? POLLIN : 0;
    }
    if (fds[0].revents) drain_once(out_fd, out);
    if (fds[1].revents) drain_once(err_fd, err);
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::expected<GitChild, std::string> start_git(const std::filesystem::path& dir,
                                               std::initializer_list<std::string_view> args) {
  // Every argument is its own argv entry: no shell ever sees a path.
  std::vector<std::string> argv_text = {"git", "-C", dir.string()};
  for (std::string_view a : args) argv_text.emplace_back(a);
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(start_failure(out_pipe.error()));
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(start_failure(err_pipe.error()));
  // A deep pipe lets a long listing flow while its reader is busy with what
  // came before; where the system refuses, the default depth only costs time.
  ::fcntl(out_pipe->read.get(), F_SETPIPE_SZ, kDeepPipe);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write.get(), 2);
  // git starts with default signal handling and an empty mask, whatever this
  // process ignores (SIGPIPE in the command-line tool) or blocks (worker threads).
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int spawn_error = ::posix_spawnp(&pid, "git", &setup.actions, &setup.attr, argv.data(), environ);
  if (spawn_error != 0) return std::unexpected(start_failure(spawn_error));
  // Our copies of the write ends must go, or the reads would never see end of file.
  out_pipe->write.reset();
  err_pipe->write.reset();
  return std::expected<GitChild, std::string>(std::in_place, pid, std::move(out_pipe->read),
                                              std::move(err_pipe->read));
}

GitChild::GitChild(GitChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      err_text_(std::move(other.err_text_)) {}

GitChild::~GitChild() {
  // Closed pipes end a git that still writes (SIGPIPE); then it is reaped.
  out_.reset();
  err_.reset();
  if (pid_ > 0) wait_for(pid_);
}

std::size_t GitChild::read_output(char* buffer, std::size_t size) {
  while (out_) {
    pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fds[0].revents = POLLIN;
      fds[1].revents = 0;
    }
    if (fds[1].revents) drain_once(err_, err_text_);
    if (fds[0].revents) {
      const ssize_t n = ::read(out_.get(), buffer, size);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) out_.reset();
    }
  }
  return 0;
}

std::expected<std::string, std::string> GitChild::finish() {
  std::string out;
  drain_both(out_, out, err_, err_text_);
  const int status = wait_for(std::exchange(pid_, -1));
  if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return out;
  return std::unexpected(std::string(trim(lossy_utf8(err_text_))));
}

std::expected<std::string, std::string> run_git(const std::filesystem::path& dir,
                                                std::initializer_list<std::string_view> args) {
  auto child = start_git(dir, args);
  if (!child) return std::unexpected(std::move(child.error()));
  return child->finish();
}

std::expected<std::string, std::string> run_git_text(const std::filesystem::path& dir,
                                                     std::initializer_list<std::string_view> args) {
  auto out = run_git(dir, args);
  if (out && !is_valid_utf8(*out)) return std::unexpected(std::string("Gitの出力を読めません"));
  return out;
}

}  // namespace kelvo
