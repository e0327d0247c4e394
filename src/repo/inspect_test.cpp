#include "repo/inspect.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_repo.h"

namespace kelvo {
namespace {

using testing::TempDir;
using testing::TempRepo;

TEST(SensitivePath, CredentialAndKeyNamesInAnyComponentAnyAsciiCase) {
  const char* sensitive[] = {
      ".env", ".env.example", ".env.local", "app/.env.local", "config/.ssh/known_hosts", ".aws/config",
      ".npmrc", ".netrc", ".envrc", ".pgpass", ".pypirc", ".git-credentials", "id_rsa", "id_ecdsa",
      "ID_RSA", "home/id_ed25519.pub", "keys/deploy.KEY", "certs/site.p12", "Server.PEM", "a.pfx", "a.jks",
      "release.keystore", "putty.ppk", "Secrets.txt", "deploy/secrets/app.yaml", "lib/token_store.py",
      "src/tokenizer.rs", "credentials_test.go", "secretary.md", "A/B/.ENV"};
  for (const char* path : sensitive) EXPECT_TRUE(sensitive_path(path)) << path;

  const char* offered[] = {".environment", "env.sample", "keys.md", "src/main.rs", "x.env", "my_id_rsa",
                           "key", "pem", "a/.envx/b", "Ｓecret.txt", "keystore", ""};
  for (const char* path : offered) EXPECT_FALSE(sensitive_path(path)) << path;
}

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
  EXPECT_EQ(write_json(to_json(*summary)),
            "{\"root\":\"" + repo.root().string() + "\",\"branch\":\"main\",\"files\":[\"a/z.txt\",\"b.txt\"]}");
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
  EXPECT_EQ(write_json(to_json(*summary)), "{\"root\":\"" + repo.root().string() + "\",\"branch\":\"main\",\"files\":[]}");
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

}  // namespace
}  // namespace kelvo
