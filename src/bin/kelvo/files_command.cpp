// `kelvo files REPO`: the repository's root and branch, then every path that
// may be offered, one per line, in git's order.
#include <cstdio>

#include "bin/kelvo/commands.h"
#include "repo/inspect.h"

namespace kelvo::cli {
namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

std::expected<void, AppError> run_files(const std::filesystem::path& repo) {
  auto summary = inspect_repository(repo);
  if (!summary) return std::unexpected(AppError(std::move(summary.error())));

  print("リポジトリ: " + summary->root + "\nブランチ: " + summary->branch + "\n");
  for (const std::string& path : summary->files) {
    print(path);
    print("\n");
  }
  return {};
}

}  // namespace kelvo::cli
