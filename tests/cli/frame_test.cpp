// The command-line frame: what the parser accepts and hands to the
// subcommands, where help and usage errors go, and the exit statuses.
// Runs the real frame over stand-in subcommands that echo their arguments.
#include <gtest/gtest.h>

#include "support/temp_repo.h"

namespace kelvo::testing {
namespace {

CommandResult probe(std::vector<std::string> args) {
  args.insert(args.begin(), KELVO_CLI_PROBE);
  return run_command(args);
}

CommandResult kelvo(std::vector<std::string> args) {
  args.insert(args.begin(), KELVO_EXE);
  return run_command(args);
}

TEST(CommandLine, ArgumentsReachTheSubcommand) {
  struct Case {
    std::vector<std::string> args;
    std::string received;
  };
  const Case cases[] = {
      {{"files", "repo dir"}, "files|repo dir\n"},
      {{"files", "-z", "repo"}, "files|repo|-z\n"},
      {{"files", "--", "-dash"}, "files|-dash\n"},
      {{"models"}, "models\n"},
      {{"ask", "--model", "m", "how do I x?"}, "ask|m|how do I x?\n"},
      {{"ask", " q ", "--model=m"}, "ask|m| q \n"},
      {{"ask", "--model", "m", "--", "-v?"}, "ask|m|-v?\n"},
      {{"propose", "r", "--model", "m", "--file", "a.rs"}, "propose|r|m|a.rs\n"},
      // Options before or after REPO; every --file kept in command-line order.
      {{"propose", "--file", "a.rs", "--model", "m", "--file", "b.rs", "r"}, "propose|r|m|a.rs|b.rs\n"},
      {{"propose", "--file", "z", "r", "--file=y", "--model=m", "--file", "x"}, "propose|r|m|z|y|x\n"},
      {{"propose", "--model", "m", "r", "--file", "a", "--file", "a", "--file", "b", "--file", "c"},
       "propose|r|m|a|a|b|c\n"},
      {{"propose", "r", "--model", "m", "--file", "a", "--color=never", "--pick"}, "propose|r|m|a|--color=never|--pick\n"},
      {{"propose", "--color", "always", "r", "--model", "m", "--file", "a"}, "propose|r|m|a|--color=always\n"},
      {{"propose", "r", "--model", "m", "--file", "a", "--color=auto"}, "propose|r|m|a\n"},
  };
  for (const Case& c : cases) {
    const CommandResult r = probe(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.received);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLine, UsageErrorsExitWithTwoAndRunNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"bogus"},
      {"files"},
      {"files", "a", "b"},
      {"files", "--unknown", "a"},
      {"models", "extra"},
      {"ask"},
      {"ask", "q"},                          // no --model
      {"ask", "--model", "m"},               // no QUESTION
      {"ask", "--model", "m", "q", "more"},  // one QUESTION
      {"propose", "r", "--model", "m"},          // no --file
      {"propose", "r", "--file", "a"},           // no --model
      {"propose", "--model", "m", "--file", "a"},  // no REPO
      {"propose", "r", "--model", "m", "--file"},
      {"propose", "r", "--model", "m", "--file", "a", "b"},  // one path per --file
      {"propose", "r", "--model", "m", "--file", "a", "--color=sometimes"},
      {"--version"},
      {"help", "bogus"},
  };
  for (const auto& args : cases) {
    const CommandResult r = probe(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];  // no subcommand ran
    EXPECT_NE(r.err, "") << args[0];
  }
}

// The parser's message names the argument it could not place, instead of
// the requirement that argument then left unmet.
TEST(CommandLine, UsageErrorNamesTheUnexpectedArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string more = "\nRun with --help for more information.\n";
  const Case cases[] = {
      {{"nope"}, "The following argument was not expected: nope" + more},
      {{"--version"}, "The following argument was not expected: --version" + more},
      {{"nope", "files", "r"}, "The following argument was not expected: nope" + more},
      {{"files", "--unknown"}, "The following argument was not expected: --unknown" + more},
      // A mistyped option takes its value with it, and both are named in order.
      {{"propose", "r", "--modle", "m", "--file", "a"}, "The following arguments were not expected: --modle m" + more},
      // Nothing unexpected: the unmet requirement itself.
      {{"propose", "r", "--model", "m"}, "--file is required" + more},
  };
  for (const Case& c : cases) {
    const CommandResult r = probe(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CommandLine, NoArgumentsShowHelpOnStandardError) {
  const CommandResult r = kelvo({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kelvo({"--help"}).out);
}

TEST(CommandLine, HelpGoesToStandardOutput) {
  const CommandResult top = kelvo({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.err, "");
  EXPECT_NE(top.out.find("KelvoのローカルLLMでコード変更案を作り、安全に確認するCLI"), std::string::npos);
  const auto files = top.out.find("選択できる追跡済みファイルを表示");
  const auto models = top.out.find("利用できるローカルモデルを表示");
  const auto ask = top.out.find("ローカルモデルに質問し、回答を届いたそばから表示");
  const auto propose = top.out.find("選択ファイルの変更案を作成し、承認後に独立したworktreeへ反映");
  ASSERT_NE(files, std::string::npos);
  EXPECT_LT(files, models);
  EXPECT_LT(models, ask);
  EXPECT_LT(ask, propose);
  EXPECT_NE(propose, std::string::npos);
  EXPECT_EQ(kelvo({"-h"}).out, top.out);
  EXPECT_EQ(kelvo({"help"}).out, top.out);

  const CommandResult sub = kelvo({"propose", "--help"});
  EXPECT_EQ(sub.status, 0);
  EXPECT_NE(sub.out.find("Usage: kelvo propose"), std::string::npos) << sub.out;
  EXPECT_NE(sub.out.find("--file FILES"), std::string::npos) << sub.out;
  EXPECT_EQ(kelvo({"help", "propose"}).out, sub.out);
  EXPECT_EQ(kelvo({"files", "-h"}).out, kelvo({"help", "files"}).out);
  EXPECT_EQ(kelvo({"propose", "r", "--model", "m", "--help"}).status, 0);
}

TEST(CommandLine, FailureIsOneErrorLineAndStatusOne) {
  const CommandResult r = probe({"files", "fail:リポジトリではありません"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "files|fail:リポジトリではありません\n");  // output before the failure stays
  EXPECT_EQ(r.err, "エラー: リポジトリではありません\n");

  const CommandResult empty = probe({"propose", "fail:", "--model", "m", "--file", "a"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "エラー: \n");
}

TEST(CommandLine, ClosedOutputPipeIsReportedNotFatal) {
  TempRepo repo;
  // Far more output than a pipe holds, so writes go on after the reader is gone.
  for (int i = 0; i < 3000; ++i) repo.write("dir/file-with-a-rather-long-name-" + std::to_string(i) + ".txt", "");
  repo.commit();
  const CommandResult r = run_command(
      {"sh", "-c", "{ \"$0\" files \"$1\"; echo \"status=$?\" >&2; } | head -c 1 >/dev/null", KELVO_EXE,
       repo.root().string()});
  EXPECT_EQ(r.err, "エラー: 標準出力に書き込めません: Broken pipe\nstatus=1\n");
}

}  // namespace
}  // namespace kelvo::testing
