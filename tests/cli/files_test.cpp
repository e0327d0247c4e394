// `kelvo files` end to end: the built binary on real temporary repositories,
// compared byte for byte.
#include <gtest/gtest.h>

#include "support/pty.h"
#include "support/temp_repo.h"

namespace kelvo::testing {
namespace {

// Runs the built binary as `kelvo files <repo>`; options supply the working directory and
// environment.
CommandResult kelvo_files(const std::filesystem::path& repo, const CommandOptions& options = {}) {
  return run_command({KELVO_EXE, "files", repo.string()}, options);
}

// The two header lines every listing starts with; the branch is empty for a detached HEAD.
std::string header(const TempRepo& repo, std::string_view branch) {
  return "リポジトリ: " + repo.root().string() + "\nブランチ: " + std::string(branch) + "\n";
}

// Success means status 0, nothing on standard error, and standard output equal byte for byte.
void expect_listing(const CommandResult& r, const std::string& expected) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected);
}

TEST(FilesCommand, PrintsRootBranchAndOfferedPathsInGitOrder) {
  TempRepo repo;
  repo.write("src/main.c", "int main;\n");
  repo.write("README.md", "# r\n");
  repo.write("docs/ガイド.md", "g\n");
  repo.write("-rf", "dash\n");
  repo.write("it's \"quoted\".txt", "q\n");
  repo.write("new\nline.txt", "n\n");
  repo.commit();
  // Through a pipe, names are printed raw in git's byte order: "-rf" sorts first because '-' is
  // below 'R', and the embedded line feed splits one name over two lines.
  expect_listing(kelvo_files(repo.root()), header(repo, "main") +
                                               "-rf\nREADME.md\ndocs/ガイド.md\nit's \"quoted\".txt\nnew\nline.txt\n"
                                               "src/main.c\n");
}

TEST(FilesCommand, RootIsCanonicalFromALinkOrASubdirectory) {
  TempRepo repo;
  repo.write("top.txt", "t");
  repo.write("sub/inner.txt", "i");
  repo.commit();
  TempDir elsewhere;
  elsewhere.symlink(repo.root().string(), "link");
  const std::string expected = header(repo, "main") + "sub/inner.txt\ntop.txt\n";

  // A path through a symlink plus a subdirectory, "." inside the subdirectory, and a relative path
  // through the link all yield the canonical root and the whole repository, not only sub.
  expect_listing(kelvo_files(elsewhere / "link" / "sub"), expected);
  expect_listing(kelvo_files(".", {.cwd = repo / "sub"}), expected);
  expect_listing(kelvo_files("link/sub", {.cwd = elsewhere.path()}), expected);
}

TEST(FilesCommand, DetachedHeadAndEmptyRepository) {
  TempRepo repo;
  // A repository with no commits still prints its branch, with no files.
  expect_listing(kelvo_files(repo.root()), header(repo, "main"));

  repo.write("a.txt", "a");
  repo.commit();
  repo.git({"checkout", "-q", "--detach"});
  // After detaching, the branch line is empty while the files are still listed.
  expect_listing(kelvo_files(repo.root()), header(repo, "") + "a.txt\n");
}

TEST(FilesCommand, FailuresPrintOneErrorLine) {
  TempDir dir;
  const CommandResult outside = kelvo_files(dir.path());
  // Runs git itself on the same folder so that the expected message is git's own; trailing
  // whitespace is stripped before comparing.
  const CommandResult git = run_command({"git", "-C", dir.path().string(), "rev-parse", "--show-toplevel"});
  ASSERT_NE(git.status, 0);
  std::string git_message = git.err;
  while (!git_message.empty() && std::isspace(static_cast<unsigned char>(git_message.back()))) git_message.pop_back();
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.out, "");
  // The failure is a single line on standard error with status 1 and nothing on standard output.
  EXPECT_EQ(outside.err, "エラー: " + git_message + "\n");

  const CommandResult missing = kelvo_files(dir / "missing");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  // A folder that does not exist is reported with the system's error text.
  EXPECT_EQ(missing.err, "エラー: フォルダーを開けません: No such file or directory\n");
}

// Names are the repository's own: on a terminal they cannot retitle the window
// or reorder the listing; through a pipe they stay byte-exact.
TEST(FilesCommand, HostileNamesAreMarkedOnATerminalOnly) {
  TempRepo repo;
  repo.write("evil\x1b]0;owned\a.txt", "e\n");
  repo.write("invoice\xE2\x80\xAEtxt.exe", "i\n");
  repo.commit();
  // Through a pipe, both hostile names come out unchanged.
  expect_listing(kelvo_files(repo.root()),
                 header(repo, "main") + "evil\x1b]0;owned\a.txt\ninvoice\xE2\x80\xAEtxt.exe\n");

  PtyProcess kelvo({KELVO_EXE, "files", repo.root().string()});
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
  // On a terminal, line ends become \r\n and each control byte or the U+202E character is printed
  // as text enclosed by the escape sequences shown, so the raw bytes never reach the terminal.
  EXPECT_EQ(kelvo.output(), "リポジトリ: " + repo.root().string() + "\r\nブランチ: main\r\n" +
                                "evil\x1b[7m^[\x1b[27m]0;owned\x1b[7m^G\x1b[27m.txt\r\n"
                                "invoice\x1b[7m<U+202E>\x1b[27mtxt.exe\r\n");
}

// One path is one line on a terminal, whatever it holds; -z gives scripts every
// name exactly as git does, whatever stream it goes to.
TEST(FilesCommand, LineFeedsInNamesOnATerminalAndNulEndedNames) {
  TempRepo repo;
  repo.write("notes\n.env-looking.txt", "n\n");
  repo.write("tab\there.txt", "t\n");
  repo.write("\u0430dmin.txt", "a\n");
  repo.write("plain.txt", "p\n");
  repo.write(".env", "TOKEN=1\n");
  repo.commit();

  PtyProcess kelvo({KELVO_EXE, "files", repo.root().string()});
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
  // On a terminal, the .env file is absent as well, and the line feed, the tab and the U+0430
  // character in names are each shown as marked text, keeping one path per line.
  EXPECT_EQ(kelvo.output(), "リポジトリ: " + repo.root().string() + "\r\nブランチ: main\r\n" +
                                "notes\x1b[7m^J\x1b[27m.env-looking.txt\r\nplain.txt\r\n"
                                "tab\x1b[7m^I\x1b[27mhere.txt\r\n\x1b[7m<U+0430>\x1b[27mdmin.txt\r\n");

  std::string offered = repo.git({"ls-files", "-z"});
  // The length is passed explicitly so that the string includes the terminating NUL that -z output
  // puts after each name.
  const std::string credential(".env\0", 5);
  ASSERT_NE(offered.find(credential), std::string::npos);
  offered.erase(offered.find(credential), credential.size());
  // With -z, the output is exactly git's NUL-ended listing with only the credential entry removed.
  expect_listing(run_command({KELVO_EXE, "files", "-z", repo.root().string()}), offered);
}

TEST(FilesCommand, CredentialAndKeyPathsAreNeverListed) {
  TempRepo repo;
  for (const char* path : {".env", ".env.example", "app/.env.local", "keys/deploy.KEY", "certs/site.p12", "id_ecdsa",
                           "lib/token_store.py", "config/.ssh/known_hosts", "deploy/secrets/app.yaml", "Secrets.txt",
                           "ID_RSA", "Server.PEM", "src/tokenizer.rs", "credentials_test.go", "secretary.md",
                           ".environment", "env.sample", "keys.md"}) {
    repo.write(path, "x\n");
  }
  repo.commit();
  // Of the eighteen paths, only these three are listed; the hidden ones include upper-case
  // variants such as ID_RSA and Server.PEM, and names such as src/tokenizer.rs and secretary.md.
  expect_listing(kelvo_files(repo.root()), header(repo, "main") + ".environment\nenv.sample\nkeys.md\n");
}

// Consecutive paths of one folder share the folder's verdict: a sensitive
// folder hides all of its files and none of its neighbours'.
TEST(FilesCommand, SensitiveFoldersHideOnlyTheirOwnFiles) {
  TempRepo repo;
  for (const char* path : {"a/Token/x.txt", "a/Token/y.txt", "a/b.txt", "a/c/z.txt", "a/c/.aws/k", "a/c/w.txt",
                           "b/x.txt", "b/id_keys/q.txt", "b/y.txt"}) {
    repo.write(path, "x\n");
  }
  repo.commit();
  // The files under a/Token, a/c/.aws and b/id_keys are hidden, while the files beside and after
  // them in the same folders are kept.
  expect_listing(kelvo_files(repo.root()),
                 header(repo, "main") + "a/b.txt\na/c/w.txt\na/c/z.txt\nb/x.txt\nb/y.txt\n");
}

TEST(FilesCommand, LinksSubmodulesMissingAndNonUtf8NamesAreLeftOut) {
  TempRepo repo;
  repo.write("a.txt", "a");
  repo.write("gone.txt", "g");
  repo.write("z.txt", "z");
  repo.write("bad-\xFF-name.txt", "b");
  repo.write("dir/real.txt", "r");
  repo.symlink("a.txt", "link-to-file");
  repo.symlink("dir", "link-to-dir");
  // commit returns the new HEAD hash, which the gitlink entry below points at.
  const std::string head = repo.commit();
  // A submodule as the index sees it: a gitlink entry over a nested repository.
  repo.git({"init", "-q", "sub"});
  // Mode 160000 records sub as a gitlink in the index without a real submodule checkout.
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + head + ",sub"});
  repo.git({"commit", "-q", "-m", "gitlink"});
  // gone.txt stays tracked but is removed from the working tree, so it is missing on disk.
  repo.remove("gone.txt");
  ASSERT_NE(repo.git({"ls-files"}).find("sub\n"), std::string::npos);

  // Only the three regular UTF-8 files present on disk remain; the links, the gitlink, the missing
  // file and the non-UTF-8 name are all left out.
  expect_listing(kelvo_files(repo.root()), header(repo, "main") + "a.txt\ndir/real.txt\nz.txt\n");
}

// Listing files makes no request, so the HTTP stack (libcurl with some thirty
// libraries behind it) is never loaded; it costs more than the listing itself.
TEST(FilesCommand, LoadsNoHttpLibraries) {
  TempRepo repo;
  repo.write("a.txt", "a");
  repo.commit();
  // LD_DEBUG=libs makes the glibc loader report each library it loads on standard error.
  const CommandResult r = kelvo_files(repo.root(), {.env = {{"LD_DEBUG", "libs"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  // Seeing libstdc++ in the report shows the loader's output was captured, so the absence checks
  // below mean something.
  EXPECT_NE(r.err.find("libstdc++"), std::string::npos) << "the loader's report was not captured";
  EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("libssl"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kelvo::testing
