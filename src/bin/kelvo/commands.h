// The three subcommands of `kelvo`. Each runs to its end on the calling
// thread and reports success or one AppError; `main` prints the error line
// and chooses the exit status.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "error/app_error.h"

namespace kelvo::cli {

// `nul_ended`: only the paths, each ended by a NUL byte (-z).
std::expected<void, AppError> run_files(const std::filesystem::path& repo, bool nul_ended);
std::expected<void, AppError> run_models();
// How `propose` shows the diff, whether it asks hunk by hunk, and whether a
// declined proposal may be revised with the user's feedback.
enum class ColourChoice { kAuto, kAlways, kNever };
struct ProposeOptions {
  ColourChoice colour = ColourChoice::kAuto;
  bool pick = false;    // ask for each hunk whether to include it
  bool revise = false;  // on a declined proposal, ask for feedback and run the next round
};
std::expected<void, AppError> run_propose(const std::filesystem::path& repo, const std::string& model,
                                          const std::vector<std::string>& files, const ProposeOptions& options = {});

}  // namespace kelvo::cli
