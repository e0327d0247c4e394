// Running git without a shell: both pipes drained together so git never
// stalls, and the configuration a run adds so that a repository cannot make
// git start programs it names.
#include "repo/git_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/system_calls.h"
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
  if (platform::open_pipe(fds) != 0) return std::unexpected(errno);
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

// What a repository may not make git do on our behalf, and how it is stopped.
//
// git runs programs that configuration names: core.fsmonitor, hooks (in
// .git/hooks or core.hooksPath), filter drivers (filter.<driver>.clean,
// .smudge, .process), diff drivers (diff.<driver>.textconv, .command),
// diff.external and the pager. A repository's own configuration (.git/config,
// config.worktree and whatever they include) is outside input, so every run
// carries configuration of the "command" scope, which outranks every file:
// - fsmonitor off, hooks looked up in /dev/null (so none is found), pager
//   `cat`, no recursion into submodules;
// - every program key that the repository's own configuration defines is set
//   again to the user's own value from the system or global configuration
//   (so a filter the user installed, such as a large-file filter, still
//   runs), or else to the empty text, which git treats as "no program"
//   (for `.required`, false). Drivers are named per attribute, so their names
//   are learnt first by listing the configuration with its scopes, one extra
//   git run before each command that may pass contents through a driver.
//   The listing runs as `git -C dir`, like the command itself, so both read
//   the configuration through the same git folder and the same conditional
//   includes apply to both (gitdir, onbranch, hasconfig). A command that
//   checks files out under another git folder, as `worktree add` does in the
//   new worktree's, would escape it: a worktree is added with --no-checkout
//   and then checked out by a run inside it.
// The settings travel as GIT_CONFIG_COUNT/KEY/VALUE in the environment rather
// than as "-c" arguments: the argument list stays as given, a driver name may
// hold any byte, and nested git runs (worktree add's checkout, a submodule's
// status) inherit them. An emptied textconv or external diff would be run as
// an empty command, so a diff is asked for with --no-ext-diff --no-textconv;
// and a status ignores what is uncommitted inside submodules, because looking
// there means a git run under the submodule's own configuration.

struct ConfigOverride {
  std::string key;
  std::string value;
};

// git's repository-selecting variables (`git rev-parse --local-env-vars`):
// inherited, they would make `-C dir` inspect another repository. The user's
// GIT_CONFIG_KEY_n/VALUE_n go with their count, and GIT_PAGER is replaced.
constexpr std::array<std::string_view, 16> kRepositorySelecting = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG",       "GIT_CONFIG_PARAMETERS",     "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY",             "GIT_DIR",          "GIT_WORK_TREE",             "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",                   "GIT_INDEX_FILE",   "GIT_NO_REPLACE_OBJECTS",    "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",                       "GIT_SHALLOW_FILE", "GIT_INTERNAL_SUPER_PREFIX", "GIT_COMMON_DIR"};

bool left_out_of_child(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  if (name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_") || name == "GIT_PAGER") {
    return true;
  }
  return std::ranges::find(kRepositorySelecting, name) != kRepositorySelecting.end();
}

// True for the configuration keys that name a program a command may run
// (git lists them lower-cased except for the driver name in the middle).
bool names_program(std::string_view key) {
  if (key == "diff.external") return true;
  const std::size_t first = key.find('.');
  const std::size_t last = key.rfind('.');
  if (first == std::string_view::npos || first == last) return false;
  const std::string_view section = key.substr(0, first);
  const std::string_view name = key.substr(last + 1);
  if (section == "filter") return name == "clean" || name == "smudge" || name == "process" || name == "required";
  if (section == "diff") return name == "textconv" || name == "command";
  return false;
}

struct ListedEntry {
  std::string_view scope;
  std::string_view key;
  std::string_view value;
};

// Splits `git config --show-scope --list -z` output: per entry the scope, a
// NUL, then the key, a line feed and the value (or the key alone), a NUL.
std::vector<ListedEntry> listed_entries(std::string_view listing) {
  std::vector<ListedEntry> entries;
  std::size_t at = 0;
  const auto next_field = [&]() -> std::optional<std::string_view> {
    const std::size_t end = listing.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view field = listing.substr(at, end - at);
    at = end + 1;
    return field;
  };
  while (true) {
    const auto scope = next_field();
    const auto item = next_field();
    if (!scope || !item) return entries;
    const std::size_t line_feed = item->find('\n');
    entries.push_back({*scope, item->substr(0, line_feed),
                       line_feed == std::string_view::npos ? std::string_view() : item->substr(line_feed + 1)});
  }
}

// The environment of one git run: the inherited one without the variables
// that select another repository, with the protective configuration appended.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::vector<ConfigOverride>& overrides) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!left_out_of_child(*entry)) entries_.emplace_back(*entry);
    }
    entries_.emplace_back("GIT_PAGER=cat");
    entries_.push_back("GIT_CONFIG_COUNT=" + std::to_string(overrides.size()));
    for (std::size_t i = 0; i < overrides.size(); ++i) {
      entries_.push_back("GIT_CONFIG_KEY_" + std::to_string(i) + "=" + overrides[i].key);
      entries_.push_back("GIT_CONFIG_VALUE_" + std::to_string(i) + "=" + overrides[i].value);
    }
    for (auto& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Starts `git -C dir ARGS...` with `env`, its output pipes not yet read, or
// the error number when it cannot be started.
std::expected<GitChild, int> spawn_git(const std::filesystem::path& dir, std::initializer_list<std::string_view> args,
                                       ChildEnvironment& env) {
  // Every argument is its own argv entry: no shell ever sees a path.
  std::vector<std::string> argv_text = {"git", "-C", dir.string()};
  for (std::string_view a : args) argv_text.emplace_back(a);
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());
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
  const int spawn_error = ::posix_spawnp(&pid, "git", &setup.actions, &setup.attr, argv.data(), env.get());
  if (spawn_error != 0) return std::unexpected(spawn_error);
  // Our copies of the write ends must go, or the reads would never see end of file.
  out_pipe->write.reset();
  err_pipe->write.reset();
  return std::expected<GitChild, int>(std::in_place, pid, std::move(out_pipe->read),
                                              std::move(err_pipe->read));
}

std::vector<ConfigOverride> protective_overrides(std::string_view listing) {
  std::vector<ConfigOverride> overrides = {
      {"core.fsmonitor", "false"},
      {"core.hooksPath", "/dev/null"},
      {"core.pager", "cat"},
      {"submodule.recurse", "false"},
  };
  std::vector<std::string> repository_keys;
  std::vector<ConfigOverride> user_values;
  for (const ListedEntry& entry : listed_entries(listing)) {
    if (!names_program(entry.key)) continue;
    if (entry.scope == "local" || entry.scope == "worktree") {
      if (std::ranges::find(repository_keys, entry.key) == repository_keys.end()) {
        repository_keys.emplace_back(entry.key);
      }
    } else if (entry.scope == "system" || entry.scope == "global") {
      // Later entries win, as in git: global after system.
      std::erase_if(user_values, [&](const ConfigOverride& o) { return o.key == entry.key; });
      user_values.push_back({std::string(entry.key), std::string(entry.value)});
    }
  }
  for (const std::string& key : repository_keys) {
    const auto user = std::ranges::find(user_values, key, &ConfigOverride::key);
    if (user != user_values.end()) {
      overrides.push_back(*user);
    } else {
      overrides.push_back({key, key.ends_with(".required") ? "false" : ""});
    }
  }
  return overrides;
}

// Commands that never pass file contents through a driver: they read only
// the index and refs, so the fixed overrides suffice and the listing run is
// spared (inspection runs three of them for every folder opened).
constexpr std::array<std::string_view, 3> kWithoutDrivers = {"rev-parse", "branch", "ls-files"};

// The overrides for running `args` in the repository at `dir`: the fixed
// ones, and one per program key its own configuration defines (see
// protective_overrides). When the configuration cannot be listed, the fixed
// ones alone; the command itself then fails with git's own message.
std::vector<ConfigOverride> overrides_for(const std::filesystem::path& dir,
                                          std::initializer_list<std::string_view> args) {
  if (args.size() != 0 && std::ranges::find(kWithoutDrivers, *args.begin()) != kWithoutDrivers.end()) {
    return protective_overrides("");
  }
  ChildEnvironment env(protective_overrides(""));
  auto listing = spawn_git(dir, {"config", "--show-scope", "--includes", "--list", "-z"}, env);
  if (!listing) return protective_overrides("");
  auto listed = listing->finish();
  if (!listed) return protective_overrides("");
  return protective_overrides(*listed);
}

}  // namespace

std::expected<GitChild, std::string> start_git(const std::filesystem::path& dir,
                                               std::initializer_list<std::string_view> args) {
  ChildEnvironment env(overrides_for(dir, args));
  auto child = spawn_git(dir, args, env);
  if (!child) return std::unexpected(start_failure(child.error()));
  return std::move(*child);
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
