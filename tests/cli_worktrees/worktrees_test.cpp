// `kelvo worktrees` end to end: worktrees written by the core's approval step
// below the home folder the built binary is given, listed and removed by it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/pty.h"
#include "support/temp_repo.h"
#include "workflow/worktree.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

// Path below the home folder where approve() writes worktrees; kelvo() sets HOME to that same home
// folder, so the binary looks for worktrees in the same place.
constexpr std::string_view kWorktrees = "Library/Application Support/Kelvo Local/Code Worktrees";

class WorktreesCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.add("a.txt", "alpha\n");
    repo.add("dir/b.txt", "one\n");
    // Every approval in these tests starts from this commit, so each listing line shows
    // short_base() as its base.
    base = repo.commit("base");
  }

  // An approval as `kelvo propose` makes it, written at `when` (UTC, for touch).
  fs::path approve(std::vector<ModelEdit> files, const std::string& when) const {
    // The proposal is materialized straight into the fake home folder, the same way `kelvo
    // propose` does after approval; any error ends the test through the exception.
    auto result = materialize_worktree(repo.root(), base, ValidatedProposal{"s", "", std::move(files)},
                                       home.path() / kWorktrees);
    if (!result) throw std::runtime_error(result.error());
    // The git output ends in a newline, which the substr drops. The record file's modification
    // time is set from `when`. Since touch runs with TZ=UTC, for example "2026-03-04 05:06:07" is
    // read as UTC.
    const std::string admin = repo.git({"-C", result->path, "rev-parse", "--absolute-git-dir"});
    const CommandResult touched =
        run_command({"touch", "-d", when, admin.substr(0, admin.size() - 1) + "/kelvo-record.json"}, {.env = {{"TZ", "UTC"}}});
    if (touched.status != 0) throw std::runtime_error(touched.err);
    return result->path;
  }

  CommandResult kelvo(std::vector<std::string> args) const {
    args.insert(args.begin(), {KELVO_EXE, "worktrees"});
    // With TZ=JST-9 (UTC+9), the listing shows a record touched at 05:06:07 UTC as 14:06. Seconds
    // are dropped, not rounded: 2026-12-31 15:00:59 UTC becomes 2027-01-01 00:00.
    return run_command(args, {.env = {{"HOME", home.path().string()}, {"TZ", "JST-9"}}});
  }

  std::string short_base() const {
    const std::string out = repo.git({"rev-parse", "--short", base});
    // Drops the trailing newline of the git output so the value can be spliced into the expected
    // text.
    return out.substr(0, out.size() - 1);
  }

  TempRepo repo;
  TempDir home;
  std::string base;
};

void write_file(const fs::path& file, std::string_view content) {
  // Truncates, so writing over a tracked file replaces its whole content.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

TEST_F(WorktreesCommand, ListsEachWorktreeWithItsStateTimeBaseFilesAndPath) {
  const fs::path missing = approve({{"a.txt", "1\n"}}, "2026-03-04 05:06:07");
  const fs::path unchanged = approve({{"a.txt", "2\n"}, {"dir/b.txt", "2\n"}}, "2026-03-04 23:59:00");
  const fs::path changed = approve({{"dir/b.txt", "3\n"}}, "2026-12-31 15:00:59");
  write_file(changed / "notes.txt", "mine\n");
  fs::remove_all(missing);

  const CommandResult r = kelvo({repo.root().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string b = short_base();
  EXPECT_EQ(r.out, "リポジトリ: " + repo.root().string() + "\n" +
                       "見つかりません\t2026-03-04 14:06\t" + b + "\ta.txt\t" + missing.string() + "\n" +
                       "未変更\t2026-03-05 08:59\t" + b + "\ta.txt,dir/b.txt\t" + unchanged.string() + "\n" +
                       "変更あり\t2027-01-01 00:00\t" + b + "\tdir/b.txt\t" + changed.string() + "\n");

  // From a subfolder, and with no worktree at all in another repository.
  EXPECT_EQ(run_command({KELVO_EXE, "worktrees", "."}, {.cwd = repo / "dir", .env = {{"HOME", home.path().string()}, {"TZ", "JST-9"}}}).out,
            r.out);
  // A repository without any worktree prints only the header line.
  TempRepo other;
  EXPECT_EQ(kelvo({other.root().string()}).out, "リポジトリ: " + other.root().string() + "\n");
}

TEST_F(WorktreesCommand, RemoveRefusesAChangedOneUnlessForced) {
  const fs::path unchanged = approve({{"a.txt", "1\n"}}, "2026-01-01 00:00");
  const fs::path changed = approve({{"a.txt", "2\n"}}, "2026-01-02 00:00");
  write_file(changed / "a.txt", "edited\n");
  write_file(changed / "dir/b.txt", "edited\n");

  // A refusal exits with 1, prints nothing on stdout, and lists the changed files with ", "
  // between them.
  const CommandResult refused = kelvo({repo.root().string(), "--remove", changed.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "エラー: 変更があるため削除しません: a.txt, dir/b.txt（--force で削除します）\n");
  EXPECT_TRUE(fs::exists(changed / "a.txt"));

  const CommandResult forced = kelvo({repo.root().string(), "--remove", changed.string(), "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, changed.string() + "\n");
  EXPECT_FALSE(fs::exists(changed));

  // A relative path from the current folder names the same worktree.
  const CommandResult plain = run_command({KELVO_EXE, "worktrees", repo.root().string(), "--remove",
                                           unchanged.filename().string()},
                                          {.cwd = unchanged.parent_path(), .env = {{"HOME", home.path().string()}}});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, unchanged.string() + "\n");
  EXPECT_FALSE(fs::exists(unchanged));
  // After both removals the listing is empty. The main checkout's status and its a.txt are
  // unchanged, so removing a worktree does not touch the repository.
  EXPECT_EQ(kelvo({repo.root().string()}).out, "リポジトリ: " + repo.root().string() + "\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  EXPECT_EQ(repo.read("a.txt"), "alpha\n");

  // Nothing but Kelvo's worktrees: not the repository itself, not a folder of its own.
  for (const fs::path& other : {repo.root(), home.path()}) {
    const CommandResult not_ours = kelvo({repo.root().string(), "--remove", other.string()});
    EXPECT_EQ(not_ours.status, 1);
    EXPECT_EQ(not_ours.err, "エラー: Kelvoのworktreeではありません: " + other.string() + "\n");
  }
  EXPECT_TRUE(fs::exists(repo / "a.txt"));
}

TEST_F(WorktreesCommand, RemoveUnchangedTakesEveryUnchangedOneAndNothingElse) {
  const fs::path first = approve({{"a.txt", "1\n"}}, "2026-01-01 00:00");
  const fs::path changed = approve({{"a.txt", "2\n"}}, "2026-01-02 00:00");
  const fs::path second = approve({{"a.txt", "3\n"}}, "2026-01-03 00:00");
  const fs::path missing = approve({{"a.txt", "4\n"}}, "2026-01-04 00:00");
  // A commit inside the worktree leaves its status clean, but that worktree still counts as
  // changed.
  repo.git({"-C", changed.string(), "commit", "-q", "-am", "mine"});
  fs::remove_all(missing);

  // Only the two unchanged worktrees are printed and removed. The changed one and the missing one
  // are kept and still listed.
  const CommandResult r = kelvo({repo.root().string(), "--remove-unchanged"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, first.string() + "\n" + second.string() + "\n");
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(kelvo({repo.root().string()}).out, "リポジトリ: " + repo.root().string() + "\n" +
                                                  "変更あり\t2026-01-02 09:00\t" + short_base() + "\ta.txt\t" +
                                                  changed.string() + "\n" + "見つかりません\t2026-01-04 09:00\t" +
                                                  short_base() + "\ta.txt\t" + missing.string() + "\n");
  // A missing one leaves git's list on its own removal.
  EXPECT_EQ(kelvo({repo.root().string(), "--remove", missing.string()}).status, 0);
  EXPECT_EQ(kelvo({repo.root().string(), "--remove-unchanged"}).out, "");
  EXPECT_EQ(std::ranges::count(repo.git({"worktree", "list"}), '\n'), 2);
}

// Each argument set here is a usage error and exits with 2: no repository, --force without
// --remove, --remove without a path, or --remove together with --remove-unchanged.
TEST_F(WorktreesCommand, UsageErrorsAndFailures) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {repo.root().string(), "--force"},
           {repo.root().string(), "--remove"},
           {repo.root().string(), "--remove", "x", "--remove-unchanged"},
       }) {
    const CommandResult r = kelvo(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
  }
  TempDir not_a_repo;
  // A folder that is not a repository and an unset HOME are runtime failures, so they exit with 1
  // instead of 2.
  const CommandResult outside = kelvo({not_a_repo.path().string()});
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.out, "");
  EXPECT_TRUE(outside.err.starts_with("エラー: ")) << outside.err;
  const CommandResult no_home =
      run_command({KELVO_EXE, "worktrees", repo.root().string()}, {.env = {{"HOME", std::nullopt}}});
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.err, "エラー: ホームディレクトリが分かりません\n");
}

// The written file's name is the repository's own: on a terminal it cannot
// retitle the window; through a pipe it stays byte-exact.
TEST_F(WorktreesCommand, HostileNamesAreMarkedOnATerminalOnly) {
  // The file name contains ESC and BEL bytes that a terminal would read as a window-title
  // sequence.
  repo.add("evil\x1b]0;owned\a.txt", "e\n");
  base = repo.commit("evil");
  const fs::path wt = approve({{"evil\x1b]0;owned\a.txt", "E\n"}}, "2026-01-01 00:00");
  const std::string tail = "\t2026-01-01 09:00\t" + short_base();
  // Through a pipe, the name is printed byte for byte.
  EXPECT_EQ(kelvo({repo.root().string()}).out,
            "リポジトリ: " + repo.root().string() + "\n未変更" + tail + "\tevil\x1b]0;owned\a.txt\t" + wt.string() + "\n");
  PtyProcess shown({KELVO_EXE, "worktrees", repo.root().string()},
                   {.env = {{"HOME", home.path().string()}, {"TZ", "JST-9"}}});
  ASSERT_EQ(shown.wait_exit(), 0) << shown.output();
  // On the pseudo-terminal, each control byte is shown in caret form (^[ and ^G) between
  // reverse-video on and off, and the terminal turns every newline into \r\n.
  EXPECT_EQ(shown.output(), "リポジトリ: " + repo.root().string() + "\r\n未変更" + tail +
                                "\tevil\x1b[7m^[\x1b[27m]0;owned\x1b[7m^G\x1b[27m.txt\t" + wt.string() + "\r\n");
}

}  // namespace
}  // namespace kelvo::testing
