// Shell completion for `kelvo` as the shells themselves run it: fish's own
// `complete -C`, and zsh's line editor in a terminal listing the choices on
// Ctrl-D. File candidates come from the built `kelvo files` on a real
// repository, so an untracked or a sensitive file must not be offered.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "support/pty.h"
#include "support/temp_repo.h"

namespace kelvo::testing {
namespace {

const std::filesystem::path kPackaging = std::filesystem::path(KELVO_SOURCE_DIR) / "packaging";

struct Case {
  std::string line;  // typed as is; the cursor at its end
  std::set<std::string> offered;
  std::set<std::string> not_offered = {};
};

// The repository is reached as "my repo" from the working folder, so the
// completion has to unquote REPO before it runs `kelvo files`.
class Completion : public ::testing::Test {
 protected:
  Completion() {
    repo_.write("tracked-one.txt", "1\n");
    repo_.write("src/tracked-two.c", "2\n");
    repo_.write(".env", "SECRET=1\n");
    repo_.commit();
    repo_.write("loose.txt", "untracked\n");
    cwd_.symlink(repo_.root().string(), "my repo");
  }

  std::map<std::string, std::optional<std::string>> env() const {
    const std::string bin = std::filesystem::path(KELVO_EXE).parent_path().string();
    return {{"PATH", bin + ":" + std::getenv("PATH")},
            {"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt},
            {"TERM", "dumb"}};
  }

  static std::vector<Case> cases() {
    const std::set<std::string> tracked = {"tracked-one.txt", "src/tracked-two.c"};
    // Untracked, sensitive, and the listing's own repository and branch lines.
    const std::set<std::string> left_out = {".env", "loose.txt", "リポジトリ", "ブランチ"};
    return {
        {"kelvo ", {"files", "models", "ask", "propose", "worktrees", "help"}},
        {"kelvo ask --", {"--model", "--help"}},
        {"kelvo propose 'my repo' --", {"--model", "--file", "--color", "--pick", "--revise", "--help"}},
        {"kelvo propose 'my repo' --color ", {"auto", "always", "never"}},
        // A value of --color is not taken for REPO.
        {"kelvo propose --color never 'my repo' --model m --file ", tracked, left_out},
        {"kelvo propose 'my repo' --model m --file ", tracked, left_out},
        // REPO after the value of another --file, which is not taken for REPO.
        {"kelvo propose --file x --model m 'my repo' --file ", tracked, left_out},
        {"kelvo help ", {"files", "models", "ask", "propose", "worktrees"}},
        {"kelvo worktrees 'my repo' --", {"--remove", "--remove-unchanged", "--force", "--help"}},
    };
  }

  CommandResult fish_complete(const std::string& line) const {
    return run_command({"fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                        (kPackaging / "kelvo.fish").string(), line},
                       {.cwd = cwd_.path(), .env = env()});
  }

  TempRepo repo_;
  TempDir cwd_;
  TempDir home_;
};

TEST_F(Completion, Fish) {
  for (const Case& c : cases()) {
    const CommandResult r = fish_complete(c.line);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::set<std::string> candidates;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) candidates.insert(l.substr(0, l.find('\t')));
    EXPECT_EQ(candidates, c.offered) << c.line;
  }
  // No REPO yet: nothing to list the files of, and nothing is run.
  EXPECT_EQ(fish_complete("kelvo propose --model m --file ").out, "");
}

TEST_F(Completion, Zsh) {
  for (const Case& c : cases()) {
    PtyProcess zsh({"/usr/bin/zsh", "-f", "-i"}, {.cwd = cwd_.path(), .env = env()});
    // The prompt is written as a strftime format, so "ready> " shows only once
    // the line editor is reading, not in the echo of this setup line.
    // Only the shell's own completion functions beside ours: quicker to load,
    // and no installed copy of ours can stand in.
    zsh.write("fpath=(" + kPackaging.string() +
              " ${(M)fpath:#*/Completion(|/(Base|Unix|Zsh))}); autoload -Uz compinit; compinit -u -D; bindkey -e;"
              " PS1='%D{ready}> '\n");
    ASSERT_TRUE(zsh.wait_for("ready> ")) << zsh.output();
    const std::size_t from = zsh.output().size();
    // Ctrl-D lists the choices, Ctrl-U clears the line; the editor handles
    // keys in order, so the list is out before the marker command runs.
    zsh.write(c.line + "\x04\x15" + "echo $((40+2))done\n");
    ASSERT_TRUE(zsh.wait_for("42done")) << zsh.output();
    const std::string shown = zsh.output().substr(from);
    const std::size_t typed = shown.find(c.line);
    ASSERT_NE(typed, std::string::npos) << shown;
    const std::string listing = shown.substr(typed + c.line.size());
    for (const std::string& name : c.offered) EXPECT_NE(listing.find(name), std::string::npos) << c.line << shown;
    for (const std::string& name : c.not_offered) EXPECT_EQ(listing.find(name), std::string::npos) << c.line << shown;
  }
}

}  // namespace
}  // namespace kelvo::testing
