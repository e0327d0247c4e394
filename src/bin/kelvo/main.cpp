// Entry of `kelvo`: parses the command line, runs one subcommand in sequence
// on the main thread, and turns its outcome into the error line and the exit
// status (0 success, 1 failure, 2 usage error).
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bin/kelvo/ask_command.h"
#include "bin/kelvo/commands.h"
#include "bin/kelvo/worktrees_command.h"
#include "util/process_hardening.h"
#include "util/terminal_text.h"

namespace {

constexpr int kUsageError = 2;

struct Arguments {
  std::string repo;
  std::string model;
  std::vector<std::string> files;
  std::string question;
  std::vector<std::string> help_topics;
  kelvo::cli::WorktreesArguments worktrees;
  bool nul_ended = false;
  std::string colour = "auto";
  bool pick = false;
  bool revise = false;
};

// The parser with its subcommands, in the order the help lists them.
class CommandLine {
 public:
  explicit CommandLine(Arguments& args) : app_("KelvoのローカルLLMでコード変更案を作り、安全に確認するCLI", "kelvo") {
    app_.require_subcommand(1);
    app_.fallthrough(false);

    files_ = app_.add_subcommand("files", "選択できる追跡済みファイルを表示");
    files_->add_option("REPO", args.repo)->required()->type_name("");
    files_->add_flag("-z", args.nul_ended, "パスだけを、それぞれNULバイトで終えて表示（スクリプト向け）");

    models_ = app_.add_subcommand("models", "利用できるローカルモデルを表示");

    ask_ = app_.add_subcommand("ask", "ローカルモデルに質問し、回答を届いたそばから表示");
    ask_->add_option("QUESTION", args.question)->required()->type_name("");
    ask_->add_option("--model", args.model)->required()->type_name("MODEL");

    propose_ = app_.add_subcommand("propose", "選択ファイルの変更案を作成し、承認後に独立したworktreeへ反映");
    propose_->add_option("REPO", args.repo)->required()->type_name("");
    propose_->add_option("--model", args.model)->required()->type_name("MODEL");
    // One path per occurrence, every occurrence kept in command-line order, so
    // "--file a REPO" never swallows REPO as a second path.
    propose_->add_option("--file", args.files)
        ->required()
        ->type_name("FILES")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    propose_->add_option("--color", args.colour, "差分の色分け: auto（端末のときだけ）、always、never")
        ->type_name("WHEN")
        ->check(CLI::IsMember({"auto", "always", "never"}));
    propose_->add_flag("--pick", args.pick, "変更のまとまりごとに含めるかを尋ねる");
    propose_->add_flag("--revise", args.revise, "差分を反映しないとき、修正を依頼して次の変更案を作る");

    worktrees_ = kelvo::cli::add_worktrees_command(app_, args.worktrees);

    help_ = app_.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help_->add_option("COMMAND", args.help_topics)->type_name("");
  }

  CLI::App& app() { return app_; }
  bool chose(const CLI::App* sub) const { return sub->parsed(); }
  CLI::App* files() const { return files_; }
  CLI::App* models() const { return models_; }
  CLI::App* ask() const { return ask_; }
  CLI::App* propose() const { return propose_; }
  CLI::App* worktrees() const { return worktrees_; }
  CLI::App* help() const { return help_; }

 private:
  CLI::App app_;
  CLI::App* files_;
  CLI::App* models_;
  CLI::App* ask_;
  CLI::App* propose_;
  CLI::App* worktrees_;
  CLI::App* help_;
};

// "kelvo help [COMMAND]": the tool's help, or one subcommand's, on standard output.
int print_help(CommandLine& cli, const std::vector<std::string>& topics) {
  CLI::App* target = &cli.app();
  for (const std::string& topic : topics) {
    CLI::App* sub = nullptr;
    if (topic != "help") {
      try {
        sub = target->get_subcommand(topic);
      } catch (const CLI::OptionNotFound&) {
      }
    }
    if (sub == nullptr) {
      std::cerr << "The subcommand " << topic << " is not known\nRun with --help for more information.\n";
      return kUsageError;
    }
    target = sub;
  }
  // Named with its parents, so the usage line reads "kelvo files …" as with "files --help".
  std::string name = target->get_name();
  for (const CLI::App* p = target->get_parent(); p != nullptr; p = p->get_parent()) name = p->get_name() + " " + name;
  std::cout << target->get_formatter()->make_help(target, name, CLI::AppFormatMode::Normal);
  return 0;
}

// A subcommand's output that never reached standard output is a failure too,
// rather than a silent success.
bool standard_output_failed(int& error) {
  errno = 0;
  const bool flush_failed = std::fflush(stdout) != 0;
  error = errno;
  return flush_failed || std::ferror(stdout) || !std::cout;
}

// The message may carry git's words, paths and gateway text: outside text.
int report(const kelvo::AppError& error) {
  const std::string line = "エラー: " + kelvo::TerminalText(stderr)(error.text()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

// Standard descriptors closed by the caller are reopened on /dev/null, so
// that no pipe or file opened later lands on 0, 1 or 2 by accident. Going
// upwards, the lowest free number that open() takes is always `fd` itself;
// the descriptor stays open for the whole run on purpose.
void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) (void)::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

}  // namespace

int main(int argc, char** argv) {
  kelvo::harden_process();
  ensure_standard_descriptors();
  // A closed output pipe becomes a write error that is reported, instead of a
  // signal that ends the run half-way without a word.
  std::signal(SIGPIPE, SIG_IGN);

  Arguments args;
  CommandLine cli(args);
  if (argc <= 1) {
    std::cerr << cli.app().help();
    return kUsageError;
  }
  try {
    cli.app().parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help requests exit with 0 and print to standard output; every other
    // parser exit is a usage error. An argument the parser could not place
    // (an unknown subcommand or option) is named, rather than the requirement
    // it then left unmet ("A subcommand is required", "--model is required").
    // The extras error lists its arguments back to front, hence the reversed list.
    if (e.get_exit_code() == 0) return cli.app().exit(e);
    const std::vector<std::string> unexpected = cli.app().remaining_for_passthrough(true);
    if (!unexpected.empty()) cli.app().exit(CLI::ExtrasError(unexpected));
    else cli.app().exit(e);
    return kUsageError;
  }

  std::expected<void, kelvo::AppError> outcome;
  if (cli.chose(cli.help())) return print_help(cli, args.help_topics);
  if (cli.chose(cli.files())) outcome = kelvo::cli::run_files(args.repo, args.nul_ended);
  else if (cli.chose(cli.models())) outcome = kelvo::cli::run_models();
  else if (cli.chose(cli.ask())) outcome = kelvo::cli::run_ask(args.model, args.question);
  else if (cli.chose(cli.worktrees())) outcome = kelvo::cli::run_worktrees(args.worktrees);
  else {
    using kelvo::cli::ColourChoice;
    const ColourChoice colour = args.colour == "always"  ? ColourChoice::kAlways
                                : args.colour == "never" ? ColourChoice::kNever
                                                         : ColourChoice::kAuto;
    outcome = kelvo::cli::run_propose(args.repo, args.model, args.files, {colour, args.pick, args.revise});
  }

  if (!outcome) return report(outcome.error());
  int error = 0;
  if (standard_output_failed(error)) {
    return report(kelvo::AppError(std::string("標準出力に書き込めません") + (error ? std::string(": ") + std::strerror(error) : "")));
  }
  return 0;
}
