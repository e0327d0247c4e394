// Repositories received from someone else. Their own configuration and hooks
// name programs; none of them may run while `kelvo files`, `kelvo propose` or
// the desktop back end lists, previews, proposes or writes a worktree, and
// every output must be what the same repository gives without them. Each row
// is one way a repository names a program, with a marker-writing program
// behind it; plain git afterwards shows that the program was live.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/app_harness.h"
#include "support/gateway_sim.h"
#include "support/pty.h"
#include "support/temp_repo.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTaskPrompt = "依頼内容: ";
constexpr std::string_view kCodePrompt = "アクセスコード（画面に表示しません）: ";
constexpr std::string_view kFirstQuestion = "選択ファイルの本文と依頼をローカルモデルへ送信しますか？ [y/N] ";
constexpr std::string_view kSecondQuestion = "この差分を独立した作業用worktreeへ反映しますか？ [y/N] ";

// Sets (or removes) one environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string replace_all(std::string text, const std::string& from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing)\n";
  return {std::istreambuf_iterator<char>(in), {}};
}

// Writes an executable shell script.
void write_program(const fs::path& path, std::string_view body) {
  write_text(path, "#!/bin/sh\n" + std::string(body));
  ::chmod(path.c_str(), 0755);
}

// The same content in every repository of this suite. `a.txt` goes through a
// filter and a diff driver, `b.txt` through a long-running filter process.
void fill(const TempRepo& repo) {
  repo.add(".gitattributes", "a.txt filter=evil diff=evil\nb.txt filter=proc\n");
  repo.add("a.txt", "alpha\n");
  repo.add("b.txt", "beta\n");
  repo.commit("base");
}

// Gives the tracked files a new modification time, so the next status must
// read them again (through the clean filter, when one is defined).
void make_stat_dirty(const TempRepo& repo) {
  static int shift = 0;
  const auto when = fs::file_time_type::clock::now() + std::chrono::hours(1) + std::chrono::seconds(++shift);
  for (const char* name : {"a.txt", "b.txt"}) fs::last_write_time(repo / name, when);
}

class HostileRepositoryTest : public ::testing::Test {
 protected:
  HostileRepositoryTest() : sim({.port = built_in_gateway_port()}) {}

  // What a person sees of `repo` through `kelvo files`, `kelvo propose`
  // (approved) and the desktop's open, preview, generate and approve, with
  // the paths and ids that differ from run to run replaced by names.
  std::string run_flows(const TempRepo& repo) {
    TempDir home;
    AppHarness app(sim.endpoint());
    std::string seen;

    const CommandResult files = run_command({KELVO_EXE, "files", repo.root().string()});
    seen += "files(" + std::to_string(files.status) + "):\n" + files.out + files.err;

    PtyProcess kelvo({KELVO_EXE, "propose", repo.root().string(), "--model", "kelvo-demo", "--file", "a.txt"},
                     {.env = {{"HOME", home.path().string()}}, .separate_stdout = true});
    for (auto [prompt, answer] : {std::pair{kTaskPrompt, "task"}, std::pair{kFirstQuestion, "y"},
                                  std::pair{kCodePrompt, "demo-code"}, std::pair{kSecondQuestion, "y"}}) {
      if (!wait_for_prompt(kelvo, prompt)) break;
      kelvo.write(std::string(answer) + "\n");
    }
    seen += "propose(" + std::to_string(kelvo.wait_exit().value_or(-1)) + "):\n" + kelvo.stdout_text();
    for (const fs::path& worktree : worktrees_below(home.path())) seen += "a.txt: " + read_text(worktree / "a.txt");

    seen += "connect: " + app.call_with("connect_gateway", Json{{"accessCode", "demo-code"}}).json + "\n";
    seen += "open: " + app.call_with("open_repository", Json{{"path", repo.root().string()}}).json + "\n";
    const CommandOutcome preview = app.call_with("preview_context", Json{{"paths", {"a.txt"}}});
    seen += "preview: " + preview.json + "\n";
    const CommandOutcome made = app.call_with(
        "generate_proposal",
        Json{{"previewId", outcome_json(preview).value("id", "")}, {"task", "task"}, {"model", "kelvo-demo"}});
    seen += "generate: " + made.json + "\n";
    const CommandOutcome approved = app.call_with("approve_proposal", Json{{"id", outcome_json(made).value("id", "")}});
    seen += "approve: " + approved.json + "\n";
    for (const fs::path& worktree : worktrees_below(app.data_dir())) seen += "a.txt: " + read_text(worktree / "a.txt");

    seen = replace_all(std::move(seen), repo.root().string(), "<repo>");
    seen = replace_all(std::move(seen), home.path().string(), "<home>");
    seen = replace_all(std::move(seen), app.data_dir().string(), "<data>");
    seen = std::regex_replace(seen, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "<id>");
    seen = std::regex_replace(seen, std::regex("kelvo-[0-9a-f]{32}"), "kelvo-<id>");
    return std::regex_replace(seen, std::regex("\\b[0-9a-f]{40}\\b"), "<commit>");
  }

  // The outputs for a repository without any program of its own, made once.
  const std::string& baseline() {
    static const std::string outputs = [this] {
      TempRepo plain;
      fill(plain);
      make_stat_dirty(plain);
      return run_flows(plain);
    }();
    // Every flow went all the way, so equal outputs mean equal results.
    for (const char* step : {"files(0):", "propose(0):", "approve: {\"path\"", "a.txt: alpha\nKelvo demo: task\n"}) {
      EXPECT_NE(outputs.find(step), std::string::npos) << step << " in\n" << outputs;
    }
    return outputs;
  }

  static bool wait_for_prompt(PtyProcess& kelvo, std::string_view prompt) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kelvo.stdout_text().find(prompt) == std::string::npos && kelvo.output().find(prompt) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!kelvo.wait_for("\x01never shown\x02", std::chrono::milliseconds(50)) && kelvo.wait_exit(std::chrono::milliseconds(0))) {
        return false;
      }
    }
    return true;
  }

  static std::vector<fs::path> worktrees_below(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename().string().starts_with("kelvo-") && it->is_directory()) {
        found.push_back(it->path());
        it.disable_recursion_pending();
      }
    }
    return found;
  }

  static std::vector<std::string> markers(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  GatewaySim sim;
  TempDir scratch;  // marker programs, their markers, included files
};

// One way a repository names a program. `install` puts a program that writes
// the marker `name` (and otherwise passes its input through) into the
// repository's own configuration or hooks; `trigger` is what plain git does
// to run it.
struct Mechanism {
  std::string name;
  std::function<void(const TempRepo&, const fs::path& program, const fs::path& scratch)> install;
  std::vector<std::string> trigger;
  bool trigger_on_terminal = false;
  bool trigger_after_change = false;
};

const fs::path kLiveWorktree = "live-worktree";

std::vector<std::string> worktree_add(const fs::path& scratch) {
  return {"worktree", "add", "--detach", (scratch / kLiveWorktree).string(), "HEAD"};
}

void set(const TempRepo& repo, std::string key, const fs::path& program) { repo.git({"config", key, program.string()}); }

// A file of filter settings for `program`, named `filter.cfg` in `scratch`.
fs::path filter_file(const fs::path& program, const fs::path& scratch) {
  write_text(scratch / "filter.cfg",
             "[filter \"evil\"]\n\tsmudge = " + program.string() + "\n\tclean = " + program.string() + "\n");
  return scratch / "filter.cfg";
}

// Conditional includes whose condition holds in a worktree's own git folder
// but not in the repository's, so its checkout reads settings that a listing
// in the repository never sees. `onbranch` cannot hold only in a detached
// worktree; it holds in the repository, where a status runs its clean filter.
std::vector<Mechanism> conditional_includes() {
  return {
      {"include-if-gitdir",
       [](auto& repo, auto& program, auto& scratch) {
         set(repo, "includeIf.gitdir:**/worktrees/**.path", filter_file(program, scratch));
       },
       {}},
      {"include-if-gitdir-i",
       [](auto& repo, auto& program, auto& scratch) {
         set(repo, "includeIf.gitdir/i:**/WORKTREES/**.path", filter_file(program, scratch));
       },
       {}},
      {"include-if-onbranch",
       [](auto& repo, auto& program, auto& scratch) {
         set(repo, "includeIf.onbranch:main.path", filter_file(program, scratch));
       },
       {"status"}},
      {"include-if-hasconfig",
       [](auto& repo, auto& program, auto& scratch) {
         // The remote is the repository's; the condition on it is read only in a worktree.
         repo.git({"remote", "add", "origin", "https://example.invalid/r.git"});
         write_text(scratch / "worktree-only.cfg",
                    "[includeIf \"hasconfig:remote.*.url:https://example.invalid/**\"]\n\tpath = " +
                        filter_file(program, scratch).string() + "\n");
         set(repo, "includeIf.gitdir:**/worktrees/**.path", scratch / "worktree-only.cfg");
       },
       {}},
  };
}

std::vector<Mechanism> mechanisms() {
  return {
      {"fsmonitor", [](auto& repo, auto& program, auto&) { set(repo, "core.fsmonitor", program); }, {"status"}},
      {"hooks-path",
       [](auto& repo, auto& program, auto& scratch) {
         for (const char* hook : {"post-checkout", "reference-transaction", "post-index-change"}) {
           fs::create_directories(scratch / "hooks");
           fs::copy_file(program, scratch / "hooks" / hook);
         }
         set(repo, "core.hooksPath", scratch / "hooks");
       },
       {}},
      {"post-checkout",
       [](auto& repo, auto& program, auto&) {
         for (const char* hook : {"post-checkout", "reference-transaction", "post-index-change"}) {
           fs::copy_file(program, repo / ".git/hooks" / hook, fs::copy_options::overwrite_existing);
         }
       },
       {}},
      {"smudge", [](auto& repo, auto& program, auto&) { set(repo, "filter.evil.smudge", program); }, {}},
      {"clean", [](auto& repo, auto& program, auto&) { set(repo, "filter.evil.clean", program); }, {"status"}},
      {"process", [](auto& repo, auto& program, auto&) { set(repo, "filter.proc.process", program); }, {}},
      {"textconv", [](auto& repo, auto& program, auto&) { set(repo, "diff.evil.textconv", program); },
       {"diff"}, false, true},
      {"diff-external", [](auto& repo, auto& program, auto&) { set(repo, "diff.external", program); },
       {"diff"}, false, true},
      {"pager",
       [](auto& repo, auto& program, auto&) {
         set(repo, "core.pager", program);
         set(repo, "pager.log", program);
       },
       {"log", "-1"}, true},
      {"included-config",
       [](auto& repo, auto& program, auto& scratch) {
         write_text(scratch / "included.cfg", "[filter \"evil\"]\n\tsmudge = " + program.string() + "\n");
         set(repo, "include.path", scratch / "included.cfg");
       },
       {}},
      {"worktree-config",
       [](auto& repo, auto& program, auto&) {
         repo.git({"config", "extensions.worktreeConfig", "true"});
         repo.git({"config", "--worktree", "filter.evil.smudge", program.string()});
         repo.git({"config", "--worktree", "filter.evil.clean", program.string()});
       },
       {"status"}},
  };
}

void PrintTo(const Mechanism& mechanism, std::ostream* out) { *out << mechanism.name; }

class EveryMechanism : public HostileRepositoryTest, public ::testing::WithParamInterface<Mechanism> {};

TEST_P(EveryMechanism, NamedProgramNeverRunsAndOutputsAreUnchanged) {
  const Mechanism& mechanism = GetParam();
  const std::string expected = baseline();
  const fs::path marks = scratch / "markers";
  fs::create_directories(marks);
  const fs::path program = scratch / "program";
  // Writes its marker, then behaves as a pass-through filter (or textconv of "$1").
  write_program(program, ": > '" + (marks / mechanism.name).string() +
                             "'\nif [ -f \"$1\" ]; then exec cat \"$1\"; fi\nexec cat\n");
  TempRepo repo;
  fill(repo);
  mechanism.install(repo, program, scratch.path());
  make_stat_dirty(repo);

  EXPECT_EQ(run_flows(repo), expected);
  EXPECT_EQ(markers(marks), std::vector<std::string>{});

  // The same repository, with plain git: the program is live.
  std::vector<std::string> trigger = mechanism.trigger.empty() ? worktree_add(scratch.path()) : mechanism.trigger;
  if (mechanism.trigger_after_change) repo.write("a.txt", "alpha\nchanged\n");
  make_stat_dirty(repo);
  trigger.insert(trigger.begin(), {"git", "-C", repo.root().string()});
  if (mechanism.trigger_on_terminal) {
    trigger.insert(trigger.begin(), "/usr/bin/env");  // the terminal driver takes a path, not a name
    PtyProcess git(trigger);
    git.wait_exit();
  } else {
    run_command(trigger);
  }
  EXPECT_EQ(markers(marks), std::vector<std::string>{mechanism.name});
}

std::string row_name(const ::testing::TestParamInfo<Mechanism>& info) {
  std::string name = info.param.name;
  std::ranges::replace(name, '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(HostileRepository, EveryMechanism, ::testing::ValuesIn(mechanisms()), row_name);
INSTANTIATE_TEST_SUITE_P(ConditionalInclude, EveryMechanism, ::testing::ValuesIn(conditional_includes()), row_name);

TEST_F(HostileRepositoryTest, FilterOfTheUsersOwnConfigurationStillRuns) {
  const std::string expected = baseline();
  const fs::path marks = scratch / "markers";
  fs::create_directories(marks);
  const auto pass_through = [&](const std::string& marker) {
    return ": > '" + (marks / marker).string() + "'\nexec cat\n";
  };
  write_program(scratch / "user-filter", pass_through("user-filter"));
  write_program(scratch / "repository-filter", pass_through("repository-filter"));
  TempRepo repo;
  fill(repo);
  set(repo, "filter.evil.smudge", scratch / "repository-filter");
  set(repo, "filter.evil.clean", scratch / "repository-filter");
  write_text(scratch / "global.cfg", "[filter \"evil\"]\n\tsmudge = " + (scratch / "user-filter").string() +
                                                   "\n\tclean = " + (scratch / "user-filter").string() + "\n");
  make_stat_dirty(repo);

  ScopedEnv global("GIT_CONFIG_GLOBAL", (scratch / "global.cfg").string());
  EXPECT_EQ(run_flows(repo), expected);
  EXPECT_EQ(markers(marks), std::vector<std::string>{"user-filter"});
}

TEST(RepositorySelection, InheritedVariablesDoNotRedirectTheInspection) {
  TempRepo named;
  named.add("named.txt", "n\n");
  named.commit();
  TempRepo other;
  other.add("other.txt", "o\n");
  other.commit();
  const std::string git_dir = (other / ".git").string();
  const CommandResult listed =
      run_command({KELVO_EXE, "files", named.root().string()},
                  {.env = {{"GIT_DIR", git_dir},
                           {"GIT_WORK_TREE", other.root().string()},
                           {"GIT_INDEX_FILE", git_dir + "/index"},
                           {"GIT_OBJECT_DIRECTORY", git_dir + "/objects"},
                           {"GIT_COMMON_DIR", git_dir}}});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "リポジトリ: " + named.root().string() + "\nブランチ: main\nnamed.txt\n");
}

TEST(RootText, FolderNameEndingInBlanksIsInspectedAsItself) {
  TempDir parent;
  for (const char* name : {"r", "r ", "r \t"}) {
    const std::string root = (parent / name).string();
    run_command({"git", "init", "-q", "-b", "main", root});
    parent.write(std::string(name) + "/in-" + std::to_string(std::string_view(name).size()) + ".txt", "x\n");
    run_command({"git", "-C", root, "add", "-A"});
    run_command({"git", "-C", root, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "c"});
  }
  for (const char* name : {"r ", "r \t"}) {
    const std::string root = (parent / name).string();
    const CommandResult listed = run_command({KELVO_EXE, "files", root});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "リポジトリ: " + root + "\nブランチ: main\nin-" +
                              std::to_string(std::string_view(name).size()) + ".txt\n");
  }
}

}  // namespace
}  // namespace kelvo::testing
