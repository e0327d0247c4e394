// Tests of Kelvo's worktrees on real repositories: states follow what the user
// did, removal keeps changed work unless forced, branching keeps changes, and
// forged entries in git's folder do no harm.
#include "workflow/worktree_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_repo.h"
#include "workflow/worktree.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;
using testing::TempRepo;

// Each test gets a fresh repository holding a.txt, dir/b.txt and a .gitignore that ignores *.log,
// committed once as `base`, plus a separate home folder where worktrees are placed.
class WorktreeListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.add("a.txt", "alpha\n");
    repo.add("dir/b.txt", "one\n");
    repo.add(".gitignore", "*.log\n");
    // `base` is the full commit id that every approval is made against and that every listed
    // worktree should report.
    base = repo.commit("base");
  }

  // The Kelvo folder that listings look in; approvals placed anywhere else fall outside it.
  fs::path parent() const { return home / "Worktrees"; }

  // An approval of a.txt (and dir/b.txt when asked) into `folder`.
  fs::path approve(const fs::path& folder, bool both = false) const {
    // Materializes a proposal at `base` and returns the new worktree's path, throwing on failure
    // so that a test stops at once.
    std::vector<ModelEdit> files = {{"a.txt", "ALPHA\n"}};
    // Spelled with an inner "./" so that a later listing of "dir/b.txt" shows that the record
    // keeps the normalized path.
    if (both) files.push_back({"dir/./b.txt", "ONE\n"});
    auto result = materialize_worktree(repo.root(), base, ValidatedProposal{"s", "", files}, folder);
    if (!result) throw std::runtime_error(result.error());
    return result->path;
  }

  // Throws when listing fails, so tests can compare plain vectors.
  std::vector<KelvoWorktree> listed() const {
    auto out = list_kelvo_worktrees(repo.root(), parent());
    if (!out) throw std::runtime_error(out.error());
    return *out;
  }

  // In porcelain form each entry is a block of lines ended by an empty line; a later line count
  // relies on this.
  std::string git_list() const { return repo.git({"worktree", "list", "--porcelain"}); }

  // The user's repository as they see it.
  std::string user_state() const {
    // HEAD, branches, the index with blob ids, status including untracked files, and a.txt's
    // content: any change that listing or removal makes to the user's own checkout shows up as a
    // difference in this string.
    return repo.git({"rev-parse", "HEAD"}) + repo.git({"branch", "-a"}) + repo.git({"ls-files", "-s"}) +
           repo.git({"status", "--porcelain", "--untracked-files=all"}) + repo.read("a.txt");
  }

  std::string wt_git(const fs::path& wt, std::vector<std::string> args) const {
    // Prepends "-C <worktree>" so that the git command acts inside the worktree instead of the
    // repository.
    args.insert(args.begin(), {"-C", wt.string()});
    return repo.git(args);
  }

  TempRepo repo;
  TempDir home;
  std::string base;
};

// Creates missing parent folders and truncates, so shorter content fully replaces longer content.
void write_file(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

TEST_F(WorktreeListTest, StateFollowsWhatTheUserDidInTheWorktree) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> act;
    WorktreeState state;
    std::vector<std::string> changes;
  };
  // Each case starts from an approval of a.txt ("alpha" to "ALPHA") and does one thing to it.
  // Writing a.txt's committed bytes back still counts as changed, because the state compares
  // against what Kelvo wrote, not against the base. An ignored build.log counts as well, and so
  // does a commit, even though the file's bytes then match what was written.
  const std::vector<Case> cases = {
      {"untouched", [](const fs::path&) {}, WorktreeState::unchanged, {}},
      {"a written file edited", [](const fs::path& wt) { write_file(wt / "a.txt", "ALPHA!\n"); },
       WorktreeState::changed, {"a.txt"}},
      {"a written file put back as it was", [](const fs::path& wt) { write_file(wt / "a.txt", "alpha\n"); },
       WorktreeState::changed, {"a.txt"}},
      {"another file edited", [](const fs::path& wt) { write_file(wt / "dir/b.txt", "two\n"); },
       WorktreeState::changed, {"dir/b.txt"}},
      {"a file added", [](const fs::path& wt) { write_file(wt / "new file.txt", "n\n"); }, WorktreeState::changed,
       {"new file.txt"}},
      {"an ignored file added", [](const fs::path& wt) { write_file(wt / "build.log", "b\n"); },
       WorktreeState::changed, {"build.log"}},
      {"a file deleted", [](const fs::path& wt) { fs::remove(wt / "dir/b.txt"); }, WorktreeState::changed,
       {"dir/b.txt"}},
      {"the written file staged",
       [this](const fs::path& wt) { wt_git(wt, {"add", "a.txt"}); }, WorktreeState::changed, {"a.txt"}},
      {"a commit made", [this](const fs::path& wt) { wt_git(wt, {"commit", "-q", "-am", "mine"}); },
       WorktreeState::changed, {"a.txt"}},
      {"the folder deleted", [](const fs::path& wt) { fs::remove_all(wt); }, WorktreeState::missing, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh approval per case; the forced removal at the end of the loop empties the list for
    // the next case.
    const fs::path wt = approve(parent());
    c.act(wt);
    const auto all = listed();
    ASSERT_EQ(all.size(), 1u);
    const KelvoWorktree& found = all[0];
    EXPECT_EQ(found.path, wt.string());
    EXPECT_EQ(state_text(found.state), state_text(c.state));
    EXPECT_EQ(found.changes, c.changes);
    EXPECT_FALSE(found.more_changes);
    EXPECT_EQ(found.base, base);
    // git's short form ends with a newline, so only its first base_short.size() characters are
    // compared. Together with the next check, base_short must be a prefix of git's output that is
    // at least 7 digits long.
    EXPECT_EQ(found.base_short, repo.git({"rev-parse", "--short", base}).substr(0, found.base_short.size()));
    EXPECT_GE(found.base_short.size(), 7u);
    EXPECT_THAT(found.files, ElementsAre("a.txt"));
    EXPECT_TRUE(found.written.has_value());
    // A missing worktree has no folder to measure, so its size is 0; a present one takes at least
    // some blocks.
    if (c.state == WorktreeState::missing) {
      EXPECT_EQ(found.size_bytes, 0u);
    } else {
      EXPECT_GT(found.size_bytes, 0u);
    }
    // Forced, since most cases leave the worktree changed; removal must also work for the missing
    // case, whose folder is already gone.
    ASSERT_TRUE(remove_kelvo_worktree(repo.root(), found, true).has_value());
    ASSERT_THAT(listed(), IsEmpty());
  }
}

TEST_F(WorktreeListTest, StateTextsAndTheRecordHoldNoContent) {
  EXPECT_EQ(state_text(WorktreeState::unchanged), "未変更");
  EXPECT_EQ(state_text(WorktreeState::changed), "変更あり");
  EXPECT_EQ(state_text(WorktreeState::missing), "見つかりません");

  const fs::path wt = approve(parent(), true);
  const std::string admin = wt_git(wt, {"rev-parse", "--absolute-git-dir"});
  // The record lives in the worktree's administrative folder. The trailing newline of git's output
  // is cut before the file name is appended.
  const std::string record = testing::run_command({"cat", admin.substr(0, admin.size() - 1) + "/kelvo-record.json"}).out;
  const std::string blob_a = wt_git(wt, {"hash-object", "a.txt"});
  const std::string blob_b = wt_git(wt, {"hash-object", "dir/b.txt"});
  // Compact JSON with one trailing newline: the base, then for each file its normalized path and
  // the 40-digit blob id of the bytes written (hash-object output cut before its newline). No file
  // content appears.
  EXPECT_EQ(record, "{\"base\":\"" + base + "\",\"files\":[{\"path\":\"a.txt\",\"blob\":\"" + blob_a.substr(0, 40) +
                        "\"},{\"path\":\"dir/b.txt\",\"blob\":\"" + blob_b.substr(0, 40) + "\"}]}\n");
  // Kelvo's folder holds the worktree alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(parent()), fs::directory_iterator()), 1);
  const auto all = listed();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].state, WorktreeState::unchanged);
  // The proposal's order is kept, and so is the normalized spelling of the second path.
  EXPECT_THAT(all[0].files, ElementsAre("a.txt", "dir/b.txt"));
}

TEST_F(WorktreeListTest, OnlyKelvosOwnWorktreesBelowItsFolderAreListed) {
  // Only this worktree should be listed; each one added below misses exactly one condition.
  const fs::path ours = approve(parent());
  // Another folder of Kelvo's name pattern, another tool's worktree in
  // Kelvo's folder, names that are almost Kelvo's, and a branch checkout.
  approve(home / "Elsewhere");
  repo.git({"worktree", "add", "-q", "--detach", (parent() / "other-tool").string()});
  // 31 digits: one too few.
  repo.git({"worktree", "add", "-q", "--detach", (parent() / ("kelvo-" + std::string(31, 'a'))).string()});
  // Upper-case digits do not match the name pattern.
  repo.git({"worktree", "add", "-q", "--detach", (parent() / ("kelvo-" + std::string(32, 'A'))).string()});
  // One level deeper than directly below parent().
  repo.git({"worktree", "add", "-q", "--detach", (parent() / "nested" / ("kelvo-" + std::string(32, 'b'))).string()});
  // Outside parent() altogether, and on a branch.
  repo.git({"worktree", "add", "-q", "-b", "feature", (home / ("kelvo-" + std::string(32, 'c'))).string()});

  const auto all = listed();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].path, ours.string());
  // A relative folder means the same folder from the current directory.
  const fs::path cwd = fs::current_path();
  // The working directory is process-wide, so it is restored right after the call, before any
  // assertion can end the test.
  fs::current_path(home.path());
  const auto relative = list_kelvo_worktrees(repo.root(), "Worktrees");
  fs::current_path(cwd);
  ASSERT_TRUE(relative.has_value()) << relative.error();
  ASSERT_EQ(relative->size(), 1u);
  // Without a record (written by an older version), nothing vouches for it.
  const std::string admin = wt_git(ours, {"rev-parse", "--absolute-git-dir"});
  // With the record gone, the listing falls back to HEAD as base and to no files. Because nothing
  // shows that a.txt's new bytes were Kelvo's, it reports them as a change.
  fs::remove(admin.substr(0, admin.size() - 1) + "/kelvo-record.json");
  const auto unrecorded = listed();
  ASSERT_EQ(unrecorded.size(), 1u);
  EXPECT_EQ(unrecorded[0].state, WorktreeState::changed);
  EXPECT_EQ(unrecorded[0].base, base);
  EXPECT_THAT(unrecorded[0].changes, ElementsAre("a.txt"));
  EXPECT_THAT(unrecorded[0].files, IsEmpty());
}

TEST_F(WorktreeListTest, RemovalKeepsChangedWorkUnlessForcedAndLeavesEverythingElse) {
  const fs::path other_tool = parent() / "other-tool";
  // Another tool's worktree in Kelvo's folder, with its own edit, must come through every removal
  // untouched.
  repo.git({"worktree", "add", "-q", "--detach", other_tool.string()});
  write_file(other_tool / "a.txt", "theirs\n");
  // Three approvals: this one stays untouched, the next is edited and given a new file, and the
  // third loses its folder.
  const fs::path unchanged = approve(parent());
  const fs::path changed = approve(parent(), true);
  const fs::path missing = approve(parent());
  write_file(changed / "dir/b.txt", "mine\n");
  write_file(changed / "notes.txt", "mine\n");
  fs::remove_all(missing);
  repo.write("untracked.txt", "u\n");
  // Snapshot of the user's checkout, untracked file included, compared again at the end.
  const std::string before = user_state();

  auto all = listed();
  ASSERT_EQ(all.size(), 3u);
  const KelvoWorktree changed_one = *find_kelvo_worktree(all, changed);
  EXPECT_EQ(changed_one.state, WorktreeState::changed);
  // Without force a changed worktree is refused, and the message lists its changes in order;
  // notes.txt still existing shows that nothing was deleted.
  const auto refused = remove_kelvo_worktree(repo.root(), changed_one, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "変更があるため削除しません: dir/b.txt, notes.txt");
  EXPECT_TRUE(fs::exists(changed / "notes.txt"));

  ASSERT_TRUE(remove_kelvo_worktree(repo.root(), *find_kelvo_worktree(all, unchanged), false).has_value());
  EXPECT_FALSE(fs::exists(unchanged));
  // A missing worktree is removed without force; only git's entry for it goes.
  ASSERT_TRUE(remove_kelvo_worktree(repo.root(), *find_kelvo_worktree(all, missing), false).has_value());
  all = listed();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].path, changed.string());
  ASSERT_TRUE(remove_kelvo_worktree(repo.root(), all[0], true).has_value());
  EXPECT_FALSE(fs::exists(changed));
  EXPECT_THAT(listed(), IsEmpty());

  EXPECT_EQ(user_state(), before);
  EXPECT_EQ(repo.read("untracked.txt"), "u\n");
  EXPECT_EQ(testing::run_command({"cat", (other_tool / "a.txt").string()}).out, "theirs\n");
  EXPECT_NE(git_list().find("worktree " + other_tool.string() + "\n"), std::string::npos);
  // Each porcelain entry here takes four lines (worktree, HEAD, branch or detached, empty line),
  // so 8 lines match the two entries left.
  EXPECT_EQ(std::ranges::count(git_list(), '\n'), 8);  // two entries left: the repository's and the other tool's

  // A worktree in Kelvo's folder that fails the name pattern is not found, and the failure names
  // its path.
  const auto not_ours = find_kelvo_worktree(listed(), other_tool);
  ASSERT_FALSE(not_ours.has_value());
  EXPECT_EQ(not_ours.error(), "Kelvoのworktreeではありません: " + other_tool.string());
}

TEST_F(WorktreeListTest, BranchAtTheWorktreesHeadKeepsItsChangesUncommitted) {
  const fs::path wt = approve(parent());
  const KelvoWorktree found = listed().at(0);
  const std::string name = default_branch_name(found);
  // Skips the 6-character "kelvo-" prefix and takes the next 8 hex digits.
  EXPECT_EQ(name, "kelvo/" + wt.filename().string().substr(6, 8));
  ASSERT_TRUE(branch_kelvo_worktree(found, name).has_value());
  // HEAD is now the new branch, which points at base, while a.txt stays modified and unstaged.
  EXPECT_EQ(wt_git(wt, {"symbolic-ref", "HEAD"}), "refs/heads/" + name + "\n");
  EXPECT_EQ(repo.git({"rev-parse", name}), base + "\n");
  EXPECT_EQ(wt_git(wt, {"status", "--porcelain"}), " M a.txt\n");
  // Branching moves no commit and touches no file, so the worktree still counts as unchanged.
  EXPECT_EQ(listed().at(0).state, WorktreeState::unchanged);

  // Refused with git's own text: the name taken, or no name git accepts.
  const fs::path second = approve(parent());
  const KelvoWorktree other = *find_kelvo_worktree(listed(), second);
  // The first name is already taken by the first worktree's branch; each refusal must pass on
  // git's standard error unchanged apart from the trailing newline.
  for (const std::string& taken : {name, std::string("main"), std::string("bad..name")}) {
    const auto refused = branch_kelvo_worktree(other, taken);
    ASSERT_FALSE(refused.has_value()) << taken;
    // The same command run directly in the second worktree gives git's own text to compare with.
    const auto git_says = testing::run_command({"git", "-C", second.string(), "switch", "-c", taken});
    ASSERT_NE(git_says.status, 0);
    EXPECT_EQ(refused.error() + "\n", git_says.err);
  }
  // symbolic-ref -q exits 1 on a detached HEAD, so none of the refused attempts left a branch
  // checked out.
  EXPECT_EQ(testing::run_command({"git", "-C", second.string(), "symbolic-ref", "-q", "HEAD"}).status, 1);  // still detached
}

// git's folder is the repository's: an entry made there to look like one of
// Kelvo's, with a record of its own, is listed as what it is (no folder) and
// its removal takes only that entry from git's list.
TEST_F(WorktreeListTest, ForgedEntriesInGitsFolderAreHarmless) {
  const fs::path real = approve(parent());
  const std::string hex(32, 'e');
  // A hand-made administrative folder under the repository's git folder. It names a worktree below
  // parent() whose folder never exists, with HEAD at base and a commondir pointing back to the git
  // folder.
  const fs::path admin = repo / ".git/worktrees" / ("kelvo-" + hex);
  fs::create_directories(admin);
  write_file(admin / "gitdir", (parent() / ("kelvo-" + hex)).string() + "/.git\n");
  write_file(admin / "HEAD", base + "\n");
  write_file(admin / "commondir", "../..\n");
  // Tried in turn: a path climbing out of the worktree, a proper path with a bogus blob, an entry
  // without a blob, text that is not JSON, and 2 << 20 = 2,097,152 spaces. Only the second yields
  // a listed file.
  const std::vector<std::pair<std::string, std::vector<std::string>>> records = {
      {"{\"base\":\"" + base + "\",\"files\":[{\"path\":\"../../../etc/passwd\",\"blob\":\"00\"}]}", {}},
      {"{\"base\":\"" + base + "\",\"files\":[{\"path\":\"a.txt\",\"blob\":\"00\"}]}", {"a.txt"}},
      {"{\"base\":\"" + base + "\",\"files\":[{\"path\":\"a.txt\"}]}", {}},
      {"not json", {}},
      {std::string(2 << 20, ' '), {}},
  };
  for (const auto& [record, files] : records) {
    write_file(admin / "kelvo-record.json", record);
    const auto all = listed();
    // The real worktree and the forged entry.
    ASSERT_EQ(all.size(), 2u);
    const KelvoWorktree forged = *find_kelvo_worktree(all, parent() / ("kelvo-" + hex));
    EXPECT_EQ(forged.state, WorktreeState::missing);
    EXPECT_EQ(forged.files, files);
  }
  // Removal without force succeeds because the entry is missing, and it deletes the administrative
  // folder made above.
  ASSERT_TRUE(remove_kelvo_worktree(repo.root(), *find_kelvo_worktree(listed(), parent() / ("kelvo-" + hex)), false));
  EXPECT_FALSE(fs::exists(admin));
  const auto left = listed();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, real.string());
  // The real worktree is neither removed nor altered by the forged entry.
  EXPECT_EQ(left[0].state, WorktreeState::unchanged);
}

}  // namespace
}  // namespace kelvo
