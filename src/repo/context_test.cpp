// Tests of context selection and of opening files under the root on real
// repositories: offered paths only, size and UTF-8 limits, and links, pipes
// and odd spellings that must not lead elsewhere.
#include "repo/context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "repo/inspect.h"
#include "support/temp_repo.h"

namespace kelvo {
namespace {

using testing::TempDir;
using testing::TempRepo;

// The failure message, or a marker that shows up in a failed comparison.
template <typename T>
std::string failure(const std::expected<T, std::string>& result) {
  // A success turns into a marker string, so an EXPECT_EQ against an expected message prints
  // something readable when the call wrongly succeeds.
  return result ? std::string("(succeeded)") : result.error();
}

// Reads until end of file or the first failed read, returning whatever arrived before that.
std::string read_all(const UniqueFd& fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Each test gets a fresh temporary repository.
class SelectedContext : public ::testing::Test {
 protected:
  TempRepo repo;
};

TEST_F(SelectedContext, ReadsRequestedFilesInOrder) {
  repo.add("a.txt", "alpha\r\n");
  repo.add("dir/b.txt", "\xEF\xBB\xBF" "ベータ");
  repo.add("empty", "");
  repo.commit();
  // A subfolder is passed as the folder, yet the paths are still spelled from the repository root,
  // because files are opened below the root that inspection reports.
  auto files = selected_context(repo / "dir", {"dir/b.txt", "empty", "a.txt"});
  ASSERT_TRUE(files) << files.error();
  // Results keep the requested order, and contents come back byte for byte: the byte order mark
  // and CRLF stay, and an empty file is accepted.
  EXPECT_EQ(*files, (std::vector<ContextFile>{{"dir/b.txt", "\xEF\xBB\xBF" "ベータ"}, {"empty", ""}, {"a.txt", "alpha\r\n"}}));
  // Keys come out as path then content, and the CR LF in the content is escaped.
  EXPECT_EQ(write_json(to_json((*files)[2])), "{\"path\":\"a.txt\",\"content\":\"alpha\\r\\n\"}");
}

TEST_F(SelectedContext, CountIsOneToThree) {
  repo.add("a", "a");
  repo.commit();
  EXPECT_EQ(failure(selected_context(repo.root(), {})), "対象ファイルを1〜3件選んでください");
  EXPECT_EQ(failure(selected_context(repo.root(), {"a", "a", "a", "a"})), "対象ファイルを1〜3件選んでください");
  // The count is checked before git runs: a missing folder does not matter.
  EXPECT_EQ(failure(selected_context(repo / "missing", {})), "対象ファイルを1〜3件選んでください");
  // Duplicates are not refused: each copy is checked and read on its own, giving two entries.
  auto same_twice = selected_context(repo.root(), {"a", "a"});
  ASSERT_TRUE(same_twice) << same_twice.error();
  EXPECT_EQ(same_twice->size(), 2u);
}

TEST_F(SelectedContext, OnlyOfferedPathsSpelledExactly) {
  repo.add(".env", "KEY=1");
  repo.add("dir/a.txt", "a");
  repo.symlink("dir/a.txt", "link");
  repo.commit();
  repo.write("untracked.txt", "u");
  // A valid path goes first, so each refusal comes from the second path, and the message repeats
  // that spelling exactly. Only exact entries of the offered list pass, so equivalent spellings,
  // wrong case, untracked files, links, folders and escapes all fail the same way.
  for (const char* path : {".env", "./dir/a.txt", "dir//a.txt", "DIR/a.txt", "untracked.txt", "link", "dir",
                           "/dir/a.txt", "../dir/a.txt"}) {
    EXPECT_EQ(failure(selected_context(repo.root(), {"dir/a.txt", path})), std::string("許可されていないファイルです: ") + path);
  }
  // The count passes, so the inspection's own failure message is returned unchanged.
  EXPECT_EQ(failure(selected_context(repo / "missing", {"dir/a.txt"})), "フォルダーを開けません: No such file or directory");
}

TEST_F(SelectedContext, SizeLimitsPerFileAndTogether) {
  repo.add("max", std::string(20000, 'a'));
  repo.add("over", std::string(20001, 'a'));
  repo.add("max2", std::string(20000, 'b'));
  repo.add("one", "1");
  for (const char* name : {"f1", "f2", "f3"}) repo.add(name, std::string(15000, 'c'));
  repo.commit();

  // 20000 + 20000 = 40000 is allowed, because the total fails only when it is greater than
  // kMaxSelectionBytes.
  auto two_max = selected_context(repo.root(), {"max", "max2"});
  ASSERT_TRUE(two_max) << two_max.error();
  EXPECT_EQ((*two_max)[0].content.size() + (*two_max)[1].content.size(), 40000u);

  // fstat reports 20001 > 20000, so this is the type-and-size message and not the one from
  // reading.
  EXPECT_EQ(failure(selected_context(repo.root(), {"over"})), "通常の20KB以下のファイルを選んでください: over");
  // The third file brings the total to 40001, one byte over.
  EXPECT_EQ(failure(selected_context(repo.root(), {"max", "max2", "one"})), "選択ファイルの合計は40KB以下にしてください");
  // After two files the total is 30000; the third makes it 45000.
  EXPECT_EQ(failure(selected_context(repo.root(), {"f1", "f2", "f3"})), "選択ファイルの合計は40KB以下にしてください");
}

TEST_F(SelectedContext, ContentMustBeUtf8) {
  repo.add("ok.txt", "fine");
  repo.add("latin1.txt", "caf\xE9 au lait");
  repo.commit();
  // ok.txt passes first. In latin1.txt, "caf" takes bytes 0 to 2, and 0xE9 at byte 3 is followed
  // by a space instead of continuation bytes.
  EXPECT_EQ(failure(selected_context(repo.root(), {"ok.txt", "latin1.txt"})), "UTF-8のテキストを読めません: invalid UTF-8 sequence of 1 byte(s) at byte 3");
}

TEST_F(SelectedContext, DirectorySwappedForALinkIsNotFollowed) {
  repo.add("dir/a.txt", "inside");
  repo.commit();
  // Inspection runs while dir is still a real folder; only after that is dir replaced by a link to
  // a folder outside the repository.
  auto summary = inspect_repository(repo.root());
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_EQ(summary->files, std::vector<std::string>{"dir/a.txt"});

  TempDir outside;
  outside.write("a.txt", "outside secret");
  repo.remove("dir");
  repo.symlink(outside.path().string(), "dir");
  // Opening "dir" with O_DIRECTORY | O_NOFOLLOW refuses the link with ENOTDIR instead of following
  // it.
  EXPECT_EQ(failure(open_under_root(summary->root_path, "dir/a.txt", false)), "ファイルを開けません: Not a directory");
  // A fresh inspection still lists dir/a.txt (the name resolves to a regular
  // file); reading it refuses to walk through the link all the same.
  EXPECT_EQ(failure(selected_context(repo.root(), {"dir/a.txt"})), "ファイルを開けません: Not a directory");
}

TEST(OpenUnderRoot, RefusesNonPlainPathsBeforeOpeningAnything) {
  // The root does not exist: reaching it would give a different message.
  const std::filesystem::path root = "/nonexistent/kelvo-root";
  // Each spelling is refused by plain_components: it is empty, starts with "/", contains "..", or
  // begins with a "." component.
  for (const char* path : {"", "/", "/etc/passwd", "..", "../x", "a/../b", "a/..", "./a", ".", "./", ".//a",
                           "//a"}) {
    EXPECT_EQ(failure(open_under_root(root, path, false)), "不正なファイルパスです") << path;
  }
  // A plain name gets as far as opening the root, which shows the names above were refused before
  // any open.
  EXPECT_EQ(failure(open_under_root(root, "a", false)), "リポジトリを開けません: No such file or directory");
}

TEST(OpenUnderRoot, PlainPathsAndTheirSpellings) {
  TempDir root;
  root.write("a/b/c.txt", "c");
  root.write(".gitignore", "g");
  // Repeated slashes, inner "." components, and a trailing "/" or "/." are all dropped, so every
  // spelling reaches the same file.
  for (const char* path : {"a/b/c.txt", "a//b///c.txt", "a/./b/c.txt", "a/b/./c.txt", "a/b/c.txt/", "a/b/c.txt/."}) {
    auto fd = open_under_root(root.path(), path, false);
    ASSERT_TRUE(fd) << path << ": " << fd.error();
    EXPECT_EQ(read_all(*fd), "c") << path;
  }
  // A name that merely starts with a dot is fine; only a "." component at the start is refused.
  auto dotfile = open_under_root(root.path(), ".gitignore", false);
  ASSERT_TRUE(dotfile) << dotfile.error();
  EXPECT_EQ(read_all(*dotfile), "g");
}

TEST(OpenUnderRoot, OpenFailuresAndNulNames) {
  TempDir root;
  root.write("file", "f");
  root.write("dir/x", "x");
  root.symlink("file", "link");
  root.symlink("dir", "dirlink");
  EXPECT_EQ(failure(open_under_root(root.path(), "missing", false)), "ファイルを開けません: No such file or directory");
  // Every component before the last is opened with O_DIRECTORY, so a regular file there fails with
  // ENOTDIR.
  EXPECT_EQ(failure(open_under_root(root.path(), "file/x", false)), "ファイルを開けません: Not a directory");
  // With O_NOFOLLOW, a link as the last component fails with ELOOP.
  EXPECT_EQ(failure(open_under_root(root.path(), "link", false)), "ファイルを開けません: Too many levels of symbolic links");
  EXPECT_EQ(failure(open_under_root(root.path(), "dirlink/x", false)), "ファイルを開けません: Not a directory");
  // The NUL is checked per component, only after "dir" has been opened.
  EXPECT_EQ(failure(open_under_root(root.path(), std::string_view("dir/x\0y", 7), false)), "不正なファイル名です");
  // The open of "missing" fails before the component holding the NUL is reached.
  EXPECT_EQ(failure(open_under_root(root.path(), std::string_view("missing/x\0y", 11), false)), "ファイルを開けません: No such file or directory");
}

TEST(OpenUnderRoot, NamedPipeDoesNotStallTheOpen) {
  TempDir root;
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  // O_NONBLOCK lets a read-only open of a pipe with no writer return at once. Only
  // selected_context's S_ISREG check turns such a handle down.
  auto fd = open_under_root(root.path(), "fifo", false);
  ASSERT_TRUE(fd) << fd.error();
  struct stat st;
  ASSERT_EQ(::fstat(fd->get(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(OpenUnderRoot, WriteModeNeitherCreatesNorTruncates) {
  TempDir root;
  root.write("dir/f", "0123456789");
  {
    // Write mode adds neither O_CREAT nor O_TRUNC, so "ab" overwrites bytes 0 and 1 in place.
    auto fd = open_under_root(root.path(), "dir/f", true);
    ASSERT_TRUE(fd) << fd.error();
    ASSERT_EQ(::write(fd->get(), "ab", 2), 2);
    char c;
    EXPECT_EQ(::read(fd->get(), &c, 1), -1);  // write-only
  }
  EXPECT_EQ(root.read("dir/f"), "ab23456789");
  // Without O_CREAT, a missing last name fails with ENOENT, and no file appears.
  EXPECT_EQ(failure(open_under_root(root.path(), "dir/new", true)), "ファイルを開けません: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(root / "dir/new"));
}

}  // namespace
}  // namespace kelvo
