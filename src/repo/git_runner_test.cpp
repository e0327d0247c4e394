// Tests of the git runner with real git: arguments stay data, both outputs
// drain without stalling, failures report standard error, and a repository's
// own configuration cannot start its programs.
#include "repo/git_runner.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_repo.h"

namespace kelvo {
namespace {

using testing::TempDir;
using testing::TempRepo;

// Puts a stand-in `git` script first on PATH for the lifetime of the object,
// so a test can see exactly what the runner hands to the program it starts.
class FakeGit {
 public:
  explicit FakeGit(std::string_view script) {
    bin_.write("git", "#!/bin/sh\n" + std::string(script));
    ::chmod((bin_ / "git").c_str(), 0755);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeGit() { ::setenv("PATH", old_path_.c_str(), 1); }

 private:
  TempDir bin_;
  std::string old_path_;
};

TEST(GitRunner, ReturnsStandardOutputOfRealGit) {
  TempRepo repo;
  EXPECT_EQ(run_git(repo.root(), {"rev-parse", "--show-toplevel"}), repo.root().string() + "\n");
}

TEST(GitRunner, FailureIsTrimmedStandardError) {
  TempRepo repo;
  EXPECT_EQ(run_git(repo.root(), {"rev-parse", "--verify", "-q", "no-such-ref"}), std::unexpected(std::string()));
  auto missing = run_git(repo.root(), {"show", "no-such-ref"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("fatal: ")) << missing.error();
  EXPECT_NE(missing.error().back(), '\n');
}

TEST(GitRunner, ArgumentsAreDataNeverOptionsOrShellText) {
  TempDir dir;
  FakeGit git("for a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
  const std::string odd = "-n\n'\"$(touch pwned)`x` *;";
  auto out = run_git(dir.path(), {"ls-files", odd});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, std::string("-C\0", 3) + dir.path().string() + std::string("\0ls-files\0", 10) + odd +
                      std::string("\0", 1));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(GitRunner, InputIsEmptyAndEnvironmentInherited) {
  TempDir dir;
  FakeGit git("wc -c; printf '%s' \"$KELVO_RUNNER_PROBE\"\n");
  ::setenv("KELVO_RUNNER_PROBE", "inherited", 1);
  auto out = run_git(dir.path(), {"x", "y"});
  ::unsetenv("KELVO_RUNNER_PROBE");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "0\ninherited");
}

TEST(GitRunner, DrainsLargeOutputOnBothStreamsWithoutStalling) {
  TempDir dir;
  // Far more than a pipe holds, on standard error first: a runner that reads
  // only standard output until its end would wait forever.
  FakeGit git("head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o; exit 0\n");
  auto out = run_git(dir.path(), {"a", "b"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->size(), 2000000u);
  EXPECT_EQ(out->find_first_not_of('o'), std::string::npos);
}

// The streaming form: output taken piece by piece while standard error, far
// larger than its pipe, is collected alongside; the status comes at the end.
TEST(GitRunner, StreamedOutputKeepsBothPipesFlowing) {
  TempDir dir;
  FakeGit git("head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o; exit 3\n");
  auto child = start_git(dir.path(), {"a", "b"});
  ASSERT_TRUE(child) << child.error();
  std::string out;
  char buffer[4096];
  while (const std::size_t n = child->read_output(buffer, sizeof buffer)) out.append(buffer, n);
  EXPECT_EQ(out.size(), 2000000u);
  EXPECT_EQ(out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(child->read_output(buffer, sizeof buffer), 0u);
  auto status = child->finish();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), std::string(3000000, 'e'));
}

TEST(GitRunner, FinishReturnsTheOutputNotYetReadAndDroppingWaitsForGit) {
  TempDir dir;
  {
    FakeGit git("printf 'first second'\n");
    auto child = start_git(dir.path(), {"a", "b"});
    ASSERT_TRUE(child) << child.error();
    std::string head(6, '\0');
    std::size_t taken = 0;
    while (taken < head.size()) taken += child->read_output(head.data() + taken, head.size() - taken);
    EXPECT_EQ(head, "first ");
    EXPECT_EQ(child->finish(), std::string("second"));
  }
  {
    // Far more than the pipes hold, never read: dropping the child must neither hang nor leave it behind.
    FakeGit git("head -c 50000000 /dev/zero && echo done > \"$3\"\n");
    const std::string marker = (dir / "marker").string();
    {
      auto child = start_git(dir.path(), {marker, "b"});
      ASSERT_TRUE(child) << child.error();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "marker"));  // stopped by the closed pipe, not run to its end
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);         // and reaped
  }
}

TEST(GitRunner, NonZeroStatusAndSignalReportStandardErrorLossily) {
  TempDir dir;
  {
    FakeGit git("printf '  \\n\\tbad \\377 path\\n\\n' >&2; printf 'ignored'; exit 3\n");
    EXPECT_EQ(run_git(dir.path(), {"a", "b"}), std::unexpected(std::string("bad \xEF\xBF\xBD path")));
  }
  {
    FakeGit git("printf 'killed' >&2; kill -TERM $$\n");
    EXPECT_EQ(run_git(dir.path(), {"a", "b"}), std::unexpected(std::string("killed")));
  }
}

TEST(GitRunner, TextFormRefusesInvalidUtf8Output) {
  TempDir dir;
  {
    FakeGit git("printf 'a\\377'\n");
    EXPECT_EQ(run_git(dir.path(), {"a", "b"}), std::string("a\xFF"));
    EXPECT_EQ(run_git_text(dir.path(), {"a", "b"}), std::unexpected(std::string("Gitの出力を読めません")));
  }
  {
    FakeGit git("printf 'ブランチ\\n'\n");
    EXPECT_EQ(run_git_text(dir.path(), {"a", "b"}), std::string("ブランチ\n"));
  }
}

// A worktree's own git folder can bring in configuration that the
// repository's cannot (here an include on the git folder's path). A run in
// the worktree is protected by what is listed there; plain git shows that the
// filter was live.
TEST(GitRunner, RunInAWorktreeIsProtectedByTheWorktreesOwnConfiguration) {
  TempRepo repo;
  TempDir scratch;
  scratch.write("filter", "#!/bin/sh\n: > \"$(dirname \"$0\")/ran\"\nexec cat\n");
  ::chmod((scratch / "filter").c_str(), 0755);
  scratch.write("worktree-only.cfg", "[filter \"evil\"]\n\tsmudge = " + (scratch / "filter").string() + "\n");
  repo.add(".gitattributes", "* filter=evil\n");
  repo.add("a.txt", "alpha\n");
  repo.commit();
  repo.git({"config", "includeIf.gitdir:**/worktrees/**.path", (scratch / "worktree-only.cfg").string()});

  const std::string worktree = (scratch / "wt").string();
  ASSERT_TRUE(run_git(repo.root(), {"worktree", "add", "--no-checkout", "--detach", worktree, "HEAD"}));
  ASSERT_TRUE(run_git(worktree, {"reset", "--hard", "--quiet"}));
  EXPECT_EQ(scratch.read("wt/a.txt"), "alpha\n");
  EXPECT_FALSE(std::filesystem::exists(scratch / "ran"));

  std::filesystem::remove(scratch / "wt/a.txt");
  testing::run_command({"git", "-C", worktree, "checkout", "--", "a.txt"});
  EXPECT_TRUE(std::filesystem::exists(scratch / "ran"));
}

TEST(GitRunner, MissingProgramIsAStartFailure) {
  TempDir empty;
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", empty.path().c_str(), 1);
  auto out = run_git(empty.path(), {"status", "--short"});
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(out, std::unexpected(std::string("Gitを起動できません: No such file or directory")));
}

}  // namespace
}  // namespace kelvo
