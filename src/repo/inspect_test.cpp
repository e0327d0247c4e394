// Tests of repository inspection on real git repositories: which paths are
// offered, refused and why.
#include "repo/inspect.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "repo/sensitive_path.h"
#include "support/temp_repo.h"
#include "util/json.h"
#include "util/utf8.h"

namespace kelvo {
namespace {

using testing::TempDir;
using testing::TempRepo;

TEST(Inspect, SummaryOfAFolderInsideTheRepository) {
  TempRepo repo;
  repo.add("b.txt", "b");
  repo.add("a/z.txt", "z");
  repo.add("a/.env", "SECRET=1");
  repo.commit();
  TempDir elsewhere;
  elsewhere.symlink((repo / "a").string(), "via");

  auto summary = inspect_repository(elsewhere / "via");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->root, repo.root().string());
  EXPECT_EQ(summary->root_path, repo.root());
  EXPECT_EQ(summary->branch, "main");
  EXPECT_EQ(summary->files, (std::vector<std::string>{"a/z.txt", "b.txt"}));
  EXPECT_EQ(to_json_text(*summary),
            "{\"root\":\"" + repo.root().string() + "\",\"branch\":\"main\",\"files\":[\"a/z.txt\",\"b.txt\"]}");
}

// A folder that holds a ".git" entry looks like a top level, and inspection
// starts on it before git has said; here git finds the top level further up
// (an empty ".git" folder is no repository), so all must come from there.
TEST(Inspect, FolderThatOnlyLooksLikeATopLevel) {
  TempRepo repo;
  repo.add("a.txt", "a");
  repo.add("sub/b.txt", "b");
  repo.commit();
  repo.mkdir("sub/.git");

  auto summary = inspect_repository(repo / "sub");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->root, repo.root().string());
  EXPECT_EQ(summary->files, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
}

TEST(Inspect, RelativeFolderAndEmptyRepository) {
  TempRepo repo;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(repo.root());
  auto summary = inspect_repository(".");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->root, repo.root().string());
  EXPECT_TRUE(summary->files.empty());
  EXPECT_EQ(to_json_text(*summary), "{\"root\":\"" + repo.root().string() + "\",\"branch\":\"main\",\"files\":[]}");
}

// The view as the one JSON writer writes it from a JSON value.
std::string writers_text(const RepositorySummary& summary) {
  OrderedJson j;
  j["root"] = summary.root;
  j["branch"] = summary.branch;
  OrderedJson files = OrderedJson::array();
  for (std::string_view path : summary.files) files.push_back(path);
  j["files"] = std::move(files);
  return write_json(j);
}

// The view written straight from the list is the one JSON writer's text,
// whatever a path holds.
TEST(Inspect, ViewTextIsTheWritersText) {
  RepositorySummary summary;
  summary.root = "/tmp/r \"quoted\" \\ 日本";
  summary.branch = "feature/\"x\"";
  summary.files = PathList{"plain.txt", "a\"b.txt", "back\\slash", "line\nbreak", "tab\there", "\x01\x1f\x7f.txt",
                           "日本語/ファイル.md", "@@ -1 +1 @@", ""};
  EXPECT_EQ(to_json_text(summary), writers_text(summary));
  summary.files = PathList{};
  EXPECT_EQ(to_json_text(summary), writers_text(summary));
}

TEST(Inspect, FailuresCarryTheirMessages) {
  TempDir dir;
  EXPECT_EQ(inspect_repository(dir / "missing"),
            std::unexpected(std::string("フォルダーを開けません: No such file or directory")));
  EXPECT_EQ(inspect_repository(""), std::unexpected(std::string("フォルダーを開けません: No such file or directory")));

  auto outside = inspect_repository(dir.path());
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("fatal: not a git repository")) << outside.error();
  EXPECT_NE(outside.error().back(), '\n');
}

// Large folders are examined through one listing each; the outcome must be the
// same as examining every path on its own.
TEST(Inspect, LargeFoldersKeepExactlyTheRegularFiles) {
  TempRepo repo;
  std::vector<std::string> expected;
  for (const std::string dir : {"", "big/", "deep/er/", "unreadable/", "crowded/"}) {
    for (int i = 0; i < 12; ++i) repo.write(dir + "f" + std::to_string(i) + ".txt", "x");
    repo.symlink("f0.txt", dir + "link");
    repo.write(dir + "gone.txt", "g");
    repo.write(dir + "becomes-dir", "d");
    repo.write(dir + ".env", "SECRET");
  }
  const std::string head = repo.commit();
  repo.git({"init", "-q", "big/sub"});
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + head + ",big/sub"});
  for (const std::string dir : {"", "big/", "deep/er/", "unreadable/", "crowded/"}) {
    repo.remove(dir + "gone.txt");
    repo.remove(dir + "becomes-dir");
    repo.mkdir(dir + "becomes-dir");
    repo.write(dir + "untracked.txt", "u");
    for (int i = 0; i < 12; ++i) expected.push_back(dir + "f" + std::to_string(i) + ".txt");
  }
  for (int i = 0; i < 500; ++i) repo.write("crowded/untracked-" + std::to_string(i), "");
  // Searchable but not listable: each path must still be examined on its own.
  std::filesystem::permissions(repo / "unreadable", std::filesystem::perms::owner_exec);

  auto summary = inspect_repository(repo.root());
  std::filesystem::permissions(repo / "unreadable", std::filesystem::perms::owner_all);
  ASSERT_TRUE(summary) << summary.error();
  std::vector<std::string> listed = summary->files;
  std::ranges::sort(listed);
  std::ranges::sort(expected);
  EXPECT_EQ(listed, expected);
}

// The offered list worked out the plain way: each listed path tested on its
// own, in git's order.
std::vector<std::string> offered_one_by_one(const TempRepo& repo) {
  const std::string listing = repo.git({"ls-files", "-z"});
  std::vector<std::string> kept;
  for (std::size_t start = 0; start < listing.size();) {
    const std::size_t end = listing.find('\0', start);
    const std::string path = listing.substr(start, end - start);
    start = end + 1;
    struct stat st;
    if (!path.empty() && is_valid_utf8(path) && !sensitive_path(path) &&
        ::lstat((repo.root() / path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      kept.push_back(path);
    }
  }
  return kept;
}

// A listing long enough to arrive in many reads, with paths cut between them,
// to keep both threads busy, and with folders whose own files git lists on
// both sides of a subfolder's.
TEST(Inspect, LongListingIsTheOneByOneResultInGitsOrder) {
  TempRepo repo;
  constexpr int kFolders = 24;
  const std::string pad(70, 'p');
  for (int d = 0; d < kFolders; ++d) {
    const std::string dir = "d" + std::to_string(d) + "/";
    for (int i = 0; i < 10; ++i) {
      for (const std::string& name : {"a" + pad, "m/" + pad, "z" + pad}) repo.write(dir + name + std::to_string(i), "x");
    }
    repo.write(dir + "gone", "g");
    repo.write(dir + "token-" + pad, "t");
    repo.write(dir + "bad-\xFF-" + pad, "b");
    repo.symlink("a" + pad + "0", dir + "link");
  }
  for (int i = 0; i < 10; ++i) repo.write("swapped/" + pad + std::to_string(i), "x");
  repo.commit();
  for (int d = 0; d < kFolders; ++d) repo.remove("d" + std::to_string(d) + "/gone");
  // A tracked folder replaced by a link to one that holds some of its names.
  repo.remove("swapped");
  for (int i = 0; i < 5; ++i) repo.write("elsewhere/" + pad + std::to_string(i), "x");
  repo.symlink("elsewhere", "swapped");

  const std::vector<std::string> expected = offered_one_by_one(repo);
  ASSERT_EQ(expected.size(), kFolders * 30u + 5);  // every kind that is left out was left out
  auto summary = inspect_repository(repo.root());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->files, expected);
}

// A listing of well over a mebibyte, so that paths are cut where one block
// of the list's text fills up and continue in the next.
TEST(Inspect, ListingLongerThanABlockKeepsEveryPathWhole) {
  TempRepo repo;
  const std::string pad(110, 'q');
  for (int d = 0; d < 100; ++d) {
    for (int i = 0; i < 110; ++i) {
      repo.write("f" + std::to_string(d) + "/" + pad + std::to_string(i) + (i % 37 == 0 ? ".key" : ""), "");
    }
  }
  repo.commit();

  const std::vector<std::string> expected = offered_one_by_one(repo);
  ASSERT_GT(repo.git({"ls-files", "-z"}).size(), std::size_t{1} << 20);
  auto summary = inspect_repository(repo.root());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->files, expected);
}

}  // namespace
}  // namespace kelvo
