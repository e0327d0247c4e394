// Stand-in for `kelvo worktrees` in the command-line frame's probe: prints
// what parsing handed over, as probe_commands.cpp does for the others.
#include <cstdio>
#include <string>

#include "bin/kelvo/ask_command.h"
#include "bin/kelvo/worktrees_command.h"

namespace kelvo::cli {

std::expected<void, AppError> run_worktrees(const WorktreesArguments& args) {
  const std::string line = "worktrees|" + args.repo + "|" + args.remove.value_or("-") + "|" + (args.remove_unchanged ? "unchanged" : "") +
                           "|" + (args.force ? "force" : "") + "\n";
  std::fputs(line.c_str(), stdout);
  if (args.repo.starts_with("fail:")) return std::unexpected(AppError(args.repo.substr(5)));
  return {};
}

// Stand-in for `kelvo ask`, in the same manner.
std::expected<void, AppError> run_ask(const std::string& model, const std::string& question) {
  std::fputs(("ask|" + model + "|" + question + "\n").c_str(), stdout);
  if (question.starts_with("fail:")) return std::unexpected(AppError(question.substr(5)));
  return {};
}

}  // namespace kelvo::cli
