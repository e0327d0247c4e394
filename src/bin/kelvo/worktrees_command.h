// `kelvo worktrees REPO [--remove PATH [--force] | --remove-unchanged]`: the
// worktrees approval left for the repository, and their removal. The parser
// side is inline here so that the command-line frame and its test probe share
// it; the run is in worktrees_command.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <expected>
#include <optional>
#include <string>

#include "error/app_error.h"

namespace kelvo::cli {

// Below the home folder: where `kelvo propose` writes its worktrees.
inline constexpr const char* kWorktreeFolder = "Library/Application Support/Kelvo Local/Code Worktrees";

struct WorktreesArguments {
  std::string repo;
  std::optional<std::string> remove;  // none: list
  bool remove_unchanged = false;
  bool force = false;
};

inline CLI::App* add_worktrees_command(CLI::App& app, WorktreesArguments& args) {
  CLI::App* sub = app.add_subcommand("worktrees", "承認で作ったworktreeの一覧と削除");
  sub->add_option("REPO", args.repo)->required()->type_name("");
  CLI::Option* remove = sub->add_option("--remove", args.remove, "このworktreeを削除（変更ありは --force が必要）")
                            ->type_name("PATH");
  CLI::Option* unchanged = sub->add_flag("--remove-unchanged", args.remove_unchanged, "未変更のworktreeをすべて削除");
  sub->add_flag("--force", args.force, "変更ありのworktreeも削除（--remove と共に）")->needs(remove);
  remove->excludes(unchanged);
  return sub;
}

std::expected<void, AppError> run_worktrees(const WorktreesArguments& args);

}  // namespace kelvo::cli
