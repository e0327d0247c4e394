// Stand-in subcommands for the command-line frame's tests: each prints what it
// received, one line per argument, so the tests see exactly what parsing
// handed over. A REPO of "fail:TEXT" makes the subcommand fail with TEXT.
#include <cstdio>
#include <string>

#include "bin/kelvo/commands.h"

namespace kelvo::cli {
namespace {

std::expected<void, AppError> report(const std::string& name, const std::vector<std::string>& values) {
  std::string line = name;
  for (const auto& v : values) line += "|" + v;
  std::fputs((line + "\n").c_str(), stdout);
  if (!values.empty() && values[0].starts_with("fail:")) return std::unexpected(AppError(values[0].substr(5)));
  return {};
}

}  // namespace

std::expected<void, AppError> run_files(const std::filesystem::path& repo, bool nul_ended) {
  std::vector<std::string> values = {repo.string()};
  if (nul_ended) values.push_back("-z");
  return report("files", values);
}

std::expected<void, AppError> run_models() { return report("models", {}); }

std::expected<void, AppError> run_propose(const std::filesystem::path& repo, const std::string& model,
                                          const std::vector<std::string>& files, const ProposeOptions& options) {
  std::vector<std::string> values = {repo.string(), model};
  values.insert(values.end(), files.begin(), files.end());
  // The options only when they differ from the defaults.
  if (options.colour == ColourChoice::kAlways) values.push_back("--color=always");
  if (options.colour == ColourChoice::kNever) values.push_back("--color=never");
  if (options.pick) values.push_back("--pick");
  if (options.revise) values.push_back("--revise");
  return report("propose", values);
}

}  // namespace kelvo::cli
