// Tests of materializing proposals on real repositories: only the proposal is
// written at the base, refusals come before anything is created, and every
// failure after the add removes the worktree or names what was left.
#include "workflow/worktree.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_repo.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testing::TempDir;
using testing::TempRepo;

// Prefix of every failure after which the new worktree was removed again; tests append the cause
// that follows it.
const std::string kRemoved = "変更を反映できず、作業領域を削除しました: ";

// Proposal with a fixed summary, an empty second field and the given edits.
ValidatedProposal proposal_of(std::vector<ModelEdit> files) { return ValidatedProposal{"summary", "", std::move(files)}; }

// Counts entries by "worktree " at the start of a line, skipping its 9 characters after each
// match. The repository itself is one entry, so a count of 1 means no worktree is left.
std::size_t worktree_count(const TempRepo& repo) {
  const std::string list = repo.git({"worktree", "list", "--porcelain"});
  std::size_t n = 0;
  for (std::size_t at = 0; (at = list.find("worktree ", at)) != std::string::npos; at += 9) {
    if (at == 0 || list[at - 1] == '\n') ++n;
  }
  return n;
}

// Returns nothing when the folder does not exist, so an empty result covers both a parent never
// created and one emptied by cleanup.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

class WorktreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.add("a.txt", "alpha\nbeta\ngamma\n");
    repo.add("dir/b.txt", "one\ntwo\n");
    repo.add("script.sh", "#!/bin/sh\necho hi\n");
    // The owner's execute bit lets a later test check that overwriting keeps file modes.
    fs::permissions(repo / "script.sh", fs::perms::owner_exec, fs::perm_options::add);
    base = repo.commit("base");
  }

  // The repository's visible state: HEAD, branches, index and working tree.
  std::string user_state() const {
    // HEAD, branches with their commits, the index, status including untracked files, and two
    // files' contents: any change that materializing makes to the user's checkout shows up here.
    return repo.git({"rev-parse", "HEAD"}) + repo.git({"branch", "-a", "-v"}) + repo.git({"ls-files", "-s"}) +
           repo.git({"status", "--porcelain", "--untracked-files=all"}) + repo.read("a.txt") + repo.read("dir/b.txt");
  }

  TempRepo repo;
  TempDir home;
  std::string base;
  // Two levels below home, neither existing yet, so missing parents must be created.
  fs::path parent() const { return home / "Worktrees/nested"; }
};

TEST_F(WorktreeTest, HeadCommitAndEnsureClean) {
  EXPECT_EQ(head_commit(repo.root()), base);
  EXPECT_TRUE(ensure_clean(repo.root()).has_value());
  // A folder that is no repository yields no commit.
  EXPECT_FALSE(head_commit(home.path()).has_value());  // not a repository: git's own message
}

TEST_F(WorktreeTest, WritesOnlyTheProposalIntoADetachedWorktreeAtTheBase) {
  // An untracked file in the user's checkout, which must survive untouched.
  repo.write("untracked.txt", "mine\n");
  const std::string before = user_state();
  // a.txt gets shorter content: no trailing bytes of the old one may remain.
  const auto result = materialize_worktree(repo.root(), base,
                                           proposal_of({{"a.txt", "ALPHA\n"}, {"script.sh", "#!/bin/sh\necho bye\n"}}),
                                           parent());
  ASSERT_TRUE(result.has_value()) << result.error();

  EXPECT_EQ(user_state(), before);
  const fs::path worktree = result->path;
  EXPECT_EQ(worktree.parent_path(), parent());
  // 32 lowercase hex digits after "kelvo-".
  EXPECT_THAT(worktree.filename().string(), MatchesRegex("kelvo-[0-9a-f]{32}"));
  EXPECT_EQ(repo.git({"-C", result->path, "rev-parse", "HEAD"}), base + "\n");
  // symbolic-ref -q exits 1 when HEAD is detached.
  EXPECT_EQ(testing::run_command({"git", "-C", result->path, "symbolic-ref", "-q", "HEAD"}).status, 1);  // detached
  // Both files are modified in the working tree and nothing is staged.
  EXPECT_EQ(repo.git({"-C", result->path, "status", "--porcelain"}), " M a.txt\n M script.sh\n");
  EXPECT_EQ(repo.git({"-C", result->path, "diff", "--cached"}), "");
  // The returned diff is the worktree's unstaged diff, taken without external diff tools.
  EXPECT_EQ(result->diff, repo.git({"-C", result->path, "diff", "--no-ext-diff", "--"}));
  // All three old lines are removed, so the file was truncated before the shorter content was
  // written.
  EXPECT_THAT(result->diff, HasSubstr("-alpha\n-beta\n-gamma\n+ALPHA\n"));
  EXPECT_EQ(testing::run_command({"cat", result->path + "/a.txt"}).out, "ALPHA\n");
  EXPECT_EQ(testing::run_command({"cat", result->path + "/dir/b.txt"}).out, "one\ntwo\n");
  // Overwritten in place: the executable bit stays.
  struct stat st;
  ASSERT_EQ(::stat((worktree / "script.sh").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  // The repository's entry plus the new worktree.
  EXPECT_EQ(worktree_count(repo), 2u);
  // The JSON form keeps the key order path, then diff.
  EXPECT_EQ(to_json(*result).dump(), OrderedJson({{"path", result->path}, {"diff", result->diff}}).dump());
  EXPECT_THAT(write_json(to_json(WorktreeResult{"/p", "d"})), "{\"path\":\"/p\",\"diff\":\"d\"}");
}

// Whatever changes a written file before it is read back (a filter, a hook, a
// concurrent writer) makes the approval fail and takes the worktree away.
TEST_F(WorktreeTest, FileChangedAfterWritingFailsTheReadBackAndRemovesTheWorktree) {
  // A longer file, a same-length file with one byte changed, and an empty file: the read-back must
  // compare content, since a size check alone would miss the second case.
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"one byte more", "one\nTWO\n!"},
      {"same length, one byte differs", "one\nTWo\n"},
      {"emptied", ""},
  };
  for (const auto& [name, altered] : changes) {
    SCOPED_TRACE(name);
    std::string seen_before_check;
    const auto result = materialize_worktree(
        repo.root(), base, proposal_of({{"a.txt", "first\n"}, {"dir/b.txt", "one\nTWO\n"}}), parent(),
        [&](const fs::path& worktree) {
          seen_before_check = testing::run_command({"cat", (worktree / "dir/b.txt").string()}).out;
          std::ofstream(worktree / "dir/b.txt", std::ios::binary | std::ios::trunc) << altered;
        });
    EXPECT_EQ(seen_before_check, "one\nTWO\n");  // written as approved, then changed
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kRemoved + "反映した内容を確認できません: dir/b.txt");
    // Cleanup took the worktree off git's list and out of the parent folder.
    EXPECT_EQ(worktree_count(repo), 1u);
    EXPECT_TRUE(entries(parent()).empty());
  }
}

TEST_F(WorktreeTest, TwoMaterializationsGetTheirOwnWorktrees) {
  const auto first = materialize_worktree(repo.root(), base, proposal_of({{"a.txt", "1\n"}}), parent());
  const auto second = materialize_worktree(repo.root(), base, proposal_of({{"a.txt", "2\n"}}), parent());
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Each call gets its own folder and git entry, so the list holds three.
  EXPECT_NE(first->path, second->path);
  EXPECT_EQ(worktree_count(repo), 3u);
}

TEST_F(WorktreeTest, BaseCommitFormat) {
  const std::string hex40(40, 'a'), hex64(64, 'b');
  struct Case {
    std::string base;
    std::string message;
  };
  // Lengths other than 40 or 64, a non-hex character, an empty string or a trailing space fail the
  // format check. Well-formed ids that are not HEAD fail the HEAD comparison instead.
  const std::vector<Case> cases = {
      {std::string(39, 'a'), "Gitの基準コミットが不正です"},
      {std::string(41, 'a'), "Gitの基準コミットが不正です"},
      {std::string(39, 'a') + "g", "Gitの基準コミットが不正です"},
      {"", "Gitの基準コミットが不正です"},
      {std::string(63, 'a') + " ", "Gitの基準コミットが不正です"},
      {hex40, "リポジトリのHEADが変更されました。変更案を作り直してください"},
      {hex64, "リポジトリのHEADが変更されました。変更案を作り直してください"},
  };
  for (const Case& c : cases) {
    const auto result = materialize_worktree(repo.root(), c.base, proposal_of({{"a.txt", "x"}}), parent());
    ASSERT_FALSE(result.has_value()) << c.base;
    EXPECT_EQ(result.error(), c.message) << c.base;
  }
  // The format check runs before git: a folder that is no repository still gets it.
  EXPECT_EQ(materialize_worktree(home / "missing", "xyz", proposal_of({{"a.txt", "x"}}), parent()).error(),
            "Gitの基準コミットが不正です");
  EXPECT_FALSE(fs::exists(parent()));
}

TEST_F(WorktreeTest, UpperCaseBaseCommitIsNotHead) {
  std::string upper = base;
  // Upper-casing the id passes the format check but fails the comparison with HEAD, which compares
  // the text exactly.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, base);
  EXPECT_EQ(materialize_worktree(repo.root(), upper, proposal_of({{"a.txt", "x"}}), parent()).error(),
            "リポジトリのHEADが変更されました。変更案を作り直してください");
}

TEST_F(WorktreeTest, HeadMovedSinceTheProposal) {
  // A new commit moves HEAD away from base.
  repo.add("c.txt", "c\n");
  repo.commit("later");
  EXPECT_EQ(materialize_worktree(repo.root(), base, proposal_of({{"a.txt", "x"}}), parent()).error(),
            "リポジトリのHEADが変更されました。変更案を作り直してください");
}

TEST_F(WorktreeTest, TrackedChangesAreRefusedUntrackedFilesAreNot) {
  const std::string dirty = "追跡済みファイルに未コミット変更があります。先に保存または退避してください";
  repo.write("new.txt", "untracked\n");
  // Untracked files do not make the checkout dirty.
  EXPECT_TRUE(ensure_clean(repo.root()).has_value());

  // A staged-only change is refused by ensure_clean and by materializing alike.
  repo.add("a.txt", "staged\n");  // staged only
  EXPECT_EQ(ensure_clean(repo.root()).error(), dirty);
  EXPECT_EQ(materialize_worktree(repo.root(), base, proposal_of({{"a.txt", "x"}}), parent()).error(), dirty);
  // Restores the index and working tree before the next case.
  repo.git({"reset", "-q", "--hard"});

  // An unstaged edit to a tracked file is refused too, and no parent was created along the way.
  repo.write("dir/b.txt", "unstaged\n");
  EXPECT_EQ(ensure_clean(repo.root()).error(), dirty);
  EXPECT_FALSE(fs::exists(parent()));
}

TEST_F(WorktreeTest, PathsAreCheckedBeforeAnythingIsCreated) {
  // Absolute paths, paths with "..", a leading "./", an empty path and "./". Each sits second, so
  // the failure shows that every path is checked before anything is created.
  for (const std::string bad : {"/etc/passwd", "a/../a.txt", "..", "./a.txt", "../x", "", "./", "dir/../../x"}) {
    // The bad path comes second: the first, valid one must not have been acted on either.
    const auto result = materialize_worktree(repo.root(), base, proposal_of({{"a.txt", "x"}, {bad, "y"}}), parent());
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_EQ(result.error(), "不正な変更パスです: " + bad);
  }
  EXPECT_FALSE(fs::exists(parent()));
  EXPECT_EQ(worktree_count(repo), 1u);
  // Repeated separators and inner "." are ordinary path spelling.
  const auto ok = materialize_worktree(repo.root(), base, proposal_of({{"dir//./b.txt", "three\n"}}), parent());
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(repo.git({"-C", ok->path, "status", "--porcelain"}), " M dir/b.txt\n");
}

TEST_F(WorktreeTest, RelativeParentIsTakenFromTheCurrentDirectory) {
  // git runs in the repository; a relative parent must still land below the
  // current directory, where the files are then written.
  const fs::path saved = fs::current_path();
  fs::current_path(home.path());
  // "rel/trees" resolves against the current directory, which is restored right after the call.
  const auto result = materialize_worktree(repo.root(), base, proposal_of({{"a.txt", "x\n"}}), "rel/trees");
  fs::current_path(saved);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(fs::path(result->path).parent_path(), home / "rel/trees");
  EXPECT_EQ(testing::run_command({"cat", result->path + "/a.txt"}).out, "x\n");
  // Nothing is created inside the repository, where git runs.
  EXPECT_FALSE(fs::exists(repo / "rel"));
}

TEST_F(WorktreeTest, ParentThatCannotBeCreated) {
  // A regular file named "file" blocks creating "file/sub"; no worktree is added.
  home.write("file", "not a folder");
  const auto result = materialize_worktree(repo.root(), base, proposal_of({{"a.txt", "x"}}), home / "file/sub");
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("作業領域を作れません: "));
  EXPECT_EQ(worktree_count(repo), 1u);
}

TEST_F(WorktreeTest, SymlinkAndMissingFileFailAtOpeningAndTheWorktreeIsRemoved) {
  // link.txt is committed as a symlink to a.txt. A symlink, an absent file and a directory all
  // fail when opened for writing after the worktree exists, so the worktree is removed.
  repo.symlink("a.txt", "link.txt");
  repo.git({"add", "link.txt"});
  base = repo.commit("link");
  for (const std::string path : {"link.txt", "absent.txt", "dir"}) {
    const auto result = materialize_worktree(repo.root(), base, proposal_of({{"a.txt", "x"}, {path, "y"}}), parent());
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_THAT(result.error(), StartsWith(kRemoved + "ファイルを開けません: ")) << path;
    EXPECT_EQ(worktree_count(repo), 1u);
    EXPECT_TRUE(entries(parent()).empty());
  }
  // The symlink's target in the user's checkout is untouched.
  EXPECT_EQ(repo.read("a.txt"), "alpha\nbeta\ngamma\n");
}

// Puts a `git` first on PATH that hands everything to the real one except the
// commands named in `broken`, which fail with "<command> broke" on standard error.
class FakeGitPath {
 public:
  // The script checks each argument against `broken_case`, a sh case pattern in which "|"
  // separates alternatives. On a match it prints "<argument> broke" to standard error and exits 1;
  // otherwise it execs the real git found before PATH changes.
  explicit FakeGitPath(const std::string& broken_case) {
    const char* path = std::getenv("PATH");
    saved_ = path ? path : "";
    // command -v ends its output with a newline, which is cut where the script is written.
    const std::string real = testing::run_command({"sh", "-c", "command -v git"}).out;
    bin_.write("git", "#!/bin/sh\n"
                      "for a in \"$@\"; do case \"$a\" in " + broken_case + ") echo \"$a broke\" >&2; exit 1;; esac; done\n"
                      "exec " + real.substr(0, real.find('\n')) + " \"$@\"\n");
    // owner_all includes the execute bit the script needs.
    fs::permissions(bin_ / "git", fs::perms::owner_all);
    ::setenv("PATH", (bin_.path().string() + ":" + saved_).c_str(), 1);
  }
  // Restores the PATH saved at construction; until then the fake git applies to the whole process.
  ~FakeGitPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  TempDir bin_;
  std::string saved_;
};

TEST_F(WorktreeTest, FailedDiffRemovesTheWorktree) {
  // Only "diff" fails, after add has succeeded, so the cleanup path runs and the error is the
  // removal prefix plus the fake's message.
  FakeGitPath fake("diff");
  const auto result = materialize_worktree(repo.root(), base, proposal_of({{"a.txt", "x"}}), parent());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kRemoved + "diff broke");
  EXPECT_EQ(worktree_count(repo), 1u);
  EXPECT_TRUE(entries(parent()).empty());
}

TEST_F(WorktreeTest, FailedRemovalNamesTheWorktreeLeftBehind) {
  // diff fails and then so does the cleanup's remove; the message names the folder left behind,
  // the only entry under the parent.
  FakeGitPath fake("diff|remove");
  const auto result = materialize_worktree(repo.root(), base, proposal_of({{"a.txt", "x"}}), parent());
  ASSERT_FALSE(result.has_value());
  const std::vector<fs::path> left = entries(parent());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(result.error(), "変更を反映できません: diff broke。作業領域 " + left[0].string() +
                                " の削除も失敗しました: remove broke");
}

TEST_F(WorktreeTest, FailedAddIsReportedAsGitsMessageWithoutCleanUp) {
  // add fails before any worktree exists, so git's message is returned bare and nothing is cleaned
  // up, yet the parent already created stays.
  FakeGitPath fake("add");
  const auto result = materialize_worktree(repo.root(), base, proposal_of({{"a.txt", "x"}}), parent());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "add broke");
  EXPECT_TRUE(fs::exists(parent()));  // the parent is created on demand and kept
}

TEST_F(WorktreeTest, WriteFailureMidwayRemovesTheWorktree) {
  // Tests run as root, so permission bits cannot make a write fail; a file-size
  // limit can. It is set in a child process so that the test runner keeps its own.
  repo.add("big.txt", "small\n");
  base = repo.commit("big");
  // The child sends its result back over this pipe.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, SIGXFSZ is ignored so that crossing the 4096-byte limit makes the write fail
  // with EFBIG instead of killing the process. a.txt's 5 bytes fit; big.txt's 100000 do not.
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = materialize_worktree(
        repo.root(), base, proposal_of({{"a.txt", "fits\n"}, {"big.txt", std::string(100000, 'z')}}), parent());
    // Sends the message to the parent; _exit then ends the child without running exit handlers.
    const std::string text = result ? std::string("(succeeded)") : result.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[4096];
  // Reads until EOF, which arrives once the child exits, because the parent closed its own write
  // end first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The write failure is reported with strerror's text for EFBIG, after the worktree was removed.
  EXPECT_EQ(message, kRemoved + "ファイルを書けません: " + std::strerror(EFBIG));
  EXPECT_EQ(worktree_count(repo), 1u);
  EXPECT_TRUE(entries(parent()).empty());
}

}  // namespace
}  // namespace kelvo
