// The worktree commands through the dispatcher after real approvals: the
// list, removal (once, forced, pruned), a branch, the patch and opening the
// folder, each refused for a path that is not one of Kelvo's worktrees.
#include <filesystem>
#include <fstream>

#include "app_test_support.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

class Worktrees : public AppTest {
 protected:
  // Connects, opens the repository and approves `count` proposals; their paths in order.
  std::vector<fs::path> approve_some(int count) {
    // One path is pushed per round even when approval fails, because value("path", "") yields an
    // empty path instead of throwing; the vector therefore always holds `count` entries, in
    // approval order.
    std::vector<fs::path> paths;
    for (int i = 0; i < count; ++i) {
      // The first id comes from proposed(); each later round previews again and generates a new
      // proposal from that preview, so every approval gets a proposal of its own.
      const std::string id = i == 0 ? proposed() : outcome_json(generate(preview_id())).value("id", "");
      auto approved = approve(id);
      EXPECT_TRUE(approved.ok) << approved.json;
      paths.emplace_back(outcome_json(approved).value("path", ""));
    }
    return paths;
  }
  // Previews only src/app.py, which is why the listed record's files are exactly ["src/app.py"].
  std::string preview_id() { return outcome_json(preview({"src/app.py"})).value("id", ""); }

  // EXPECT rather than ASSERT, so a failed call is reported and its outcome is still parsed and
  // returned to the caller.
  Json list() {
    auto listed = app.call("list_worktrees");
    EXPECT_TRUE(listed.ok) << listed.json;
    return outcome_json(listed);
  }
  // Compares each listed entry's path with the exact string form of `path`; when none matches, an
  // empty Json value is returned.
  Json item(const fs::path& path) {
    const Json listed = list();
    for (const Json& worktree : listed["worktrees"]) {
      if (worktree["path"] == path.string()) return worktree;
    }
    return Json();
  }
  // The force flag travels as a string, and the empty default means not forced; the removal test
  // shows a boolean is rejected by the bridge and any other string by the command.
  CommandOutcome remove(const fs::path& path, std::string_view force = "") {
    return app.call_with("remove_worktree", Json{{"path", path.string()}, {"force", std::string(force)}});
  }
  CommandOutcome on_path(std::string_view command, const fs::path& path) {
    return app.call_with(command, Json{{"path", path.string()}});
  }
  // Git's own record of worktrees, used to check that a missing folder is pruned from git and not
  // only from the list.
  std::string listed_by_git() { return repo.git({"worktree", "list", "--porcelain"}); }
};

TEST_F(Worktrees, ListsTheApprovedWorktreeWithItsRecord) {
  const fs::path path = approve_some(1).at(0);
  const Json listed = list();
  EXPECT_EQ(listed["root"], repo.root().string());
  ASSERT_EQ(listed["worktrees"].size(), 1u);
  const Json& worktree = listed["worktrees"][0];
  const std::string name = path.filename().string();
  EXPECT_EQ(worktree["path"], path.string());
  // Nothing has been edited since approval, so the worktree's state is "unchanged".
  EXPECT_EQ(worktree["state"], "unchanged");
  EXPECT_EQ(worktree["stateText"], "未変更");
  EXPECT_TRUE(worktree["written"].is_number_integer());
  EXPECT_EQ(worktree["base"], repo.head());
  // rfind with position 0 only matches at the start, so this checks that baseShort is a prefix of
  // the full HEAD hash.
  EXPECT_EQ(repo.head().rfind(worktree["baseShort"].get<std::string>(), 0), 0u);
  EXPECT_EQ(worktree["files"], Json::array({"src/app.py"}));
  EXPECT_GT(worktree["sizeBytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(worktree["changes"], Json::array());
  EXPECT_EQ(worktree["moreChanges"], false);
  // The default branch name is "kelvo/" followed by the eight characters of the folder name that
  // start at index 6.
  EXPECT_EQ(worktree["defaultBranch"], "kelvo/" + name.substr(6, 8));

  // Another repository's list holds none of them; no repository, no list.
  TempRepo other;
  other.add("a.txt", "a\n");
  other.commit();
  ASSERT_TRUE(open(other.root().string()).ok);
  EXPECT_EQ(list()["worktrees"], Json::array());
  // A new harness that has opened no repository refuses the list instead of returning an empty
  // one.
  AppHarness fresh(sim.endpoint());
  EXPECT_APP_ERROR(fresh.call("list_worktrees"), "先にリポジトリを選んでください");
}

TEST_F(Worktrees, RemovesUnchangedAtOnceChangedOnlyWhenForcedAndPrunesMissing) {
  const auto paths = approve_some(3);
  const fs::path &unchanged = paths[0], &changed = paths[1], &missing = paths[2];
  // Appending changes a tracked file, and the next line adds an untracked one, so both kinds of
  // change are reported.
  std::ofstream(changed / "src/app.py", std::ios::app) << "# mine\n";
  std::ofstream(changed / "new.txt") << "new\n";
  // The folder is deleted behind the app's back, while git still has the worktree registered.
  fs::remove_all(missing);
  EXPECT_EQ(item(changed)["stateText"], "変更あり");
  EXPECT_EQ(item(changed)["changes"], Json::array({"new.txt", "src/app.py"}));
  EXPECT_EQ(item(missing)["stateText"], "見つかりません");

  auto removed = remove(unchanged);
  ASSERT_TRUE(removed.ok) << removed.json;
  // Removal answers with the list that remains: three approved, one removed, two left.
  EXPECT_EQ(outcome_json(removed)["worktrees"].size(), 2u);  // the list that is left
  EXPECT_FALSE(fs::exists(unchanged));

  // Without force, the refusal names every changed file, and the next line checks that nothing was
  // deleted.
  EXPECT_APP_ERROR(remove(changed), "変更があるため削除しません: new.txt, src/app.py");
  EXPECT_TRUE(fs::exists(changed / "new.txt"));
  // A boolean force fails argument decoding in the bridge, before the command itself runs.
  EXPECT_BRIDGE_ERROR(app.call_with("remove_worktree", Json{{"path", changed.string()}, {"force", true}}),
                      "invalid args `force` for command `remove_worktree`: invalid type: boolean `true`, expected a string");
  EXPECT_APP_ERROR(remove(changed, "yes"), "force には \"force\" か空の文字列を指定してください");
  ASSERT_TRUE(remove(changed, "force").ok);
  EXPECT_FALSE(fs::exists(changed));

  // Before removal, git still lists the missing worktree; removing it prunes that record, leaving
  // git's porcelain output with only the main checkout.
  ASSERT_NE(listed_by_git().find(missing.string()), std::string::npos);
  auto pruned = remove(missing);
  ASSERT_TRUE(pruned.ok) << pruned.json;
  EXPECT_EQ(outcome_json(pruned)["worktrees"], Json::array());
  EXPECT_EQ(listed_by_git(), "worktree " + repo.root().string() + "\nHEAD " + repo.head() + "\nbranch refs/heads/main\n\n");
  // The user's own files are untouched.
  EXPECT_EQ(repo.read("src/app.py"), "print('hi')\n");
}

TEST_F(Worktrees, EveryActionRefusesAPathThatIsNotOneOfKelvosWorktrees) {
  approve_some(1);
  // A sibling folder made a worktree by git directly, so it is a real worktree that Kelvo did not
  // create.
  const fs::path other_tool = repo.root().parent_path() / (repo.root().filename().string() + "-other");
  repo.git({"worktree", "add", "--detach", other_tool.string()});
  // The main checkout, a foreign worktree, the folder that holds Kelvo's worktrees and an
  // unrelated directory are all refused with the same message.
  for (const fs::path& path : {repo.root(), other_tool, app.data_dir() / "worktrees", fs::path("/tmp")}) {
    const std::string refusal = "Kelvoのworktreeではありません: " + path.string();
    EXPECT_APP_ERROR(remove(path, "force"), refusal);
    EXPECT_APP_ERROR(app.call_with("branch_worktree", Json{{"path", path.string()}, {"name", "x"}}), refusal);
    EXPECT_APP_ERROR(on_path("worktree_diff", path), refusal);
    EXPECT_APP_ERROR(on_path("open_folder", path), refusal);
  }
  // Refused open_folder calls hand nothing to the file manager.
  EXPECT_TRUE(app.opened_folders().empty());
  // Even a forced removal left the foreign worktree in place; the next line cleans it up with git.
  EXPECT_TRUE(fs::exists(other_tool));
  repo.git({"worktree", "remove", "--force", other_tool.string()});
}

TEST_F(Worktrees, OpenFolderHandsTheWorktreeToTheFileManager) {
  const auto paths = approve_some(2);
  ASSERT_TRUE(on_path("open_folder", paths[1]).ok);
  EXPECT_EQ(app.opened_folders(), std::vector<fs::path>{paths[1]});
  // A removed worktree is refused with its own message, and the recorded opened folders stay at
  // one.
  fs::remove_all(paths[0]);
  EXPECT_APP_ERROR(on_path("open_folder", paths[0]), "worktreeが見つかりません: " + paths[0].string());
  EXPECT_EQ(app.opened_folders().size(), 1u);

  // A second harness built with a callable that returns the data directory; in it, open_folder
  // fails because there is no file manager.
  AppHarness no_file_manager(sim.endpoint(), [dir = app.data_dir()]() -> std::expected<fs::path, std::string> {
    return dir;
  });
  ASSERT_TRUE(no_file_manager.call_with("open_repository", Json{{"path", repo.root().string()}}).ok);
  EXPECT_APP_ERROR(no_file_manager.call_with("open_folder", Json{{"path", paths[1].string()}}),
                   "フォルダーを開けません: ファイルマネージャーがありません");
}

TEST_F(Worktrees, BranchIsMadeInTheWorktreeAndATakenNameIsRefusedWithGitsText) {
  const fs::path path = approve_some(1).at(0);
  const std::string name = item(path)["defaultBranch"];
  auto made = app.call_with("branch_worktree", Json{{"path", path.string()}, {"name", name}});
  ASSERT_TRUE(made.ok) << made.json;
  EXPECT_EQ(repo.git({"-C", path.string(), "symbolic-ref", "HEAD"}), "refs/heads/" + name + "\n");
  // The approved edit is still an uncommitted modification after switching branch, and the new
  // branch points at the base commit.
  EXPECT_EQ(repo.git({"-C", path.string(), "status", "--porcelain"}), " M src/app.py\n");
  EXPECT_EQ(repo.git({"rev-parse", name}), repo.head() + "\n");

  const fs::path second = approve_some(1).at(0);
  auto refused = app.call_with("branch_worktree", Json{{"path", second.string()}, {"name", name}});
  // A second worktree asking for the same name gets git's own error text back unchanged.
  EXPECT_APP_ERROR(refused, "fatal: a branch named '" + name + "' already exists");
}

TEST_F(Worktrees, DiffIsAPatchThatGitApplyTakesOnTheBase) {
  const fs::path path = approve_some(1).at(0);
  // An edit made after approval, so the patch must cover both the approved change and this one.
  std::ofstream(path / "README.md", std::ios::app) << "more\n";
  auto diffed = on_path("worktree_diff", path);
  ASSERT_TRUE(diffed.ok) << diffed.json;
  const Json patch = outcome_json(diffed);
  EXPECT_EQ(patch["path"], path.string());
  TempDir dir;
  dir.write("change.patch", patch["diff"].get<std::string>());
  // Applying the patch onto the main checkout at the base reproduces both changes there.
  repo.git({"apply", (dir / "change.patch").string()});
  EXPECT_EQ(repo.read("src/app.py"), "print('hi')\n# Kelvo demo: 末尾にコメントを足す\n");
  EXPECT_EQ(repo.read("README.md"), "# Demo\nmore\n");
}

}  // namespace
}  // namespace kelvo::testing
