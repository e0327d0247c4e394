// Tests of the folder walk on real folders: git's own, linked and mounted
// folders are left out, budgets hand folders back to the ordinary examination,
// and inspection's list is the same wherever the walk has got.
#include "repo/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/folder_entries.h"
#include "platform/folders.h"
#include "repo/inspect.h"
#include "support/temp_repo.h"
#include "util/unique_fd.h"

namespace kelvo {
namespace {

using testing::TempDir;
using testing::TempRepo;

// name → type number of one listed folder, without "." and "..".
std::map<std::string, unsigned char> entries_of(std::string_view listing) {
  std::map<std::string, unsigned char> names;
  for (std::size_t at = 0; at < listing.size();) {
    const WalkedEntry entry = next_walked(listing, at);
    const std::string name(entry.name);
    if (name != "." && name != "..") names[name] = entry.type;
  }
  return names;
}

struct Walked {
  UniqueFd root;
  TreeWalk walk;
  Walked(const TempDir& dir, std::size_t budget, std::size_t folder_budget)
      : root(platform::open_root_folder(dir.path().c_str())), walk(root.get(), budget, folder_budget) {
    walk.wait();
  }
};

TEST(TreeWalk, ListsRealFoldersButNotGitsOwnNorLinkedOnes) {
  TempDir dir;
  dir.write("a/x.txt", "x");
  dir.write("a/b/y.txt", "y");
  dir.write(".git/objects/z", "z");
  dir.write("nested/.git/HEAD", "h");
  dir.write("nested/n.txt", "n");
  dir.symlink("a", "link");
  Walked w(dir, 1 << 20, 1 << 20);

  const std::string_view* root = w.walk.listed("");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(entries_of(*root),
            (std::map<std::string, unsigned char>{{".git", DT_DIR}, {"a", DT_DIR}, {"link", DT_LNK}, {"nested", DT_DIR}}));
  ASSERT_NE(w.walk.listed("a"), nullptr);
  EXPECT_EQ(entries_of(*w.walk.listed("a")),
            (std::map<std::string, unsigned char>{{"b", DT_DIR}, {"x.txt", DT_REG}}));
  ASSERT_NE(w.walk.listed("a/b"), nullptr);
  EXPECT_EQ(entries_of(*w.walk.listed("a/b")).count("y.txt"), 1u);
  ASSERT_NE(w.walk.listed("nested"), nullptr);

  for (const char* unlisted : {".git", ".git/objects", "nested/.git", "link", "a/", "/a", "missing"}) {
    EXPECT_EQ(w.walk.listed(unlisted), nullptr) << unlisted;
  }
}

// A mount inside the work tree (here a tmpfs in a private mount namespace of
// a child process) is never entered: it may be a share that hangs.
TEST(TreeWalk, StaysOnTheWorkTreesOwnMounts) {
  TempDir dir;
  dir.write("plain/p.txt", "p");
  dir.mkdir("mnt");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 2: cannot mount here (no privilege), 1: the walk went in, 0: it did not.
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(2);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(2);
    if (::mount("tmpfs", (dir / "mnt").c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(2);
    dir.write("mnt/inner/i.txt", "i");
    Walked w(dir, 1 << 20, 1 << 20);
    const bool went_in = w.walk.listed("mnt") != nullptr || w.walk.listed("mnt/inner") != nullptr;
    ::_exit(w.walk.listed("plain") == nullptr ? 3 : went_in ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace available";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the walk entered the mount; 3: it listed nothing";
}

// A folder whose entries pass the folder budget is left unlisted with all
// below it; the total budget caps what is kept in all.
TEST(TreeWalk, BudgetsLeaveFoldersToTheOrdinaryExamination) {
  TempDir dir;
  for (int i = 0; i < 200; ++i) dir.write("big/file-" + std::to_string(i), "");
  dir.write("big/inner/i.txt", "i");
  dir.write("small/s.txt", "s");
  {
    Walked w(dir, 1 << 20, 2048);
    EXPECT_NE(w.walk.listed(""), nullptr);
    EXPECT_NE(w.walk.listed("small"), nullptr);
    EXPECT_EQ(w.walk.listed("big"), nullptr);
    EXPECT_EQ(w.walk.listed("big/inner"), nullptr);
  }
  {
    Walked w(dir, 2048, 1 << 20);  // room for the root and "small", not for "big"
    EXPECT_NE(w.walk.listed(""), nullptr);
    EXPECT_EQ(w.walk.listed("big"), nullptr);
  }
}

// Many folders, so the walk, the listing's reader and the examiner all run at
// once; whatever each folder's source, the result is the same.
TEST(TreeWalk, InspectionGivesTheSameListWhereverTheWalkHasGot) {
  TempRepo repo;
  std::vector<std::string> expected;
  for (int d = 0; d < 60; ++d) {
    for (int i = 0; i < 12; ++i) {
      const std::string path = "d" + std::to_string(100 + d) + "/f" + std::to_string(10 + i);
      repo.write(path, "x");
      if (i != 3) expected.push_back(path);
    }
  }
  repo.commit();
  for (int d = 0; d < 60; ++d) {
    const std::string gone = "d" + std::to_string(100 + d) + "/f13";
    repo.remove(gone);
    if (d % 2 == 0) repo.mkdir(gone);  // a folder where the file was
  }
  for (int run = 0; run < 5; ++run) {
    auto summary = inspect_repository(repo.root());
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->files, expected);
  }
}

}  // namespace
}  // namespace kelvo
