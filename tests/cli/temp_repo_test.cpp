// The temporary-repository fixture itself: what other suites rely on.
#include "support/temp_repo.h"

#include <gtest/gtest.h>

namespace kelvo::testing {
namespace {

// After one commit the head is a 40-character object name and the branch is main. ls-files lists
// a.txt, which was only written, next to the added dir/b.txt, so both are in the index.
TEST(TempRepo, CommitsFilesOnMain) {
  TempRepo repo;
  repo.write("a.txt", "one\n");
  repo.add("dir/b.txt", "two\n");
  const std::string head = repo.commit("first");
  EXPECT_EQ(head.size(), 40u);
  EXPECT_EQ(repo.head(), head);
  EXPECT_EQ(repo.git({"branch", "--show-current"}), "main\n");
  EXPECT_EQ(repo.git({"ls-files"}), "a.txt\ndir/b.txt\n");
  EXPECT_EQ(repo.read("dir/b.txt"), "two\n");
}

// git() gives back output only when git succeeds; a failing git call surfaces as
// std::runtime_error, not as empty output.
TEST(TempRepo, FailingGitThrows) { EXPECT_THROW(TempRepo().git({"rev-parse", "no-such-ref"}), std::runtime_error); }

// The inner block bounds the TempDir's lifetime. Its path is copied out first so the test can
// check, after the destructor ran, that the whole tree is gone, nested file and symlink included.
TEST(TempDir, RemovedWithContent) {
  std::filesystem::path kept;
  {
    TempDir dir;
    dir.write("x/y", "z");
    dir.symlink("x", "link");
    kept = dir.path();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(RunCommand, FeedsInputAndCapturesBothStreams) {
  // status is the shell's exit code, 3. out is exactly the fed input because cat adds nothing. err
  // is captured apart from out.
  const CommandResult r = run_command({"sh", "-c", "cat; echo err >&2; exit 3"}, {.input = "hello"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "err\n");
}

// A std::nullopt in env removes that variable for the child. KELVO_FIXTURE_DROP is set here, yet
// the shell expands ${KELVO_FIXTURE_DROP-unset} to "unset", so the line reads "vunset".
TEST(RunCommand, WorkingDirectoryAndEnvironment) {
  TempDir dir;
  setenv("KELVO_FIXTURE_DROP", "1", 1);
  const CommandResult r = run_command({"sh", "-c", "pwd; echo \"$KELVO_FIXTURE_SET${KELVO_FIXTURE_DROP-unset}\""},
                                      {.cwd = dir.path(), .env = {{"KELVO_FIXTURE_SET", "v"}, {"KELVO_FIXTURE_DROP", std::nullopt}}});
  EXPECT_EQ(r.out, dir.path().string() + "\nvunset\n");
}

}  // namespace
}  // namespace kelvo::testing
