// `kelvo files [-z] REPO`: the repository's root and branch, then every path
// that may be offered, one per line, in git's order; with -z only the paths,
// each ended by a NUL byte, for scripts that must read any name.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bin/kelvo/commands.h"
#include "repo/inspect.h"
#include "util/terminal_text.h"

namespace kelvo::cli {
namespace {

// Stops at the first failed write (a closed pipe, a full disk): the rest of a
// long list would go nowhere, and the reason is only known right now.
std::expected<void, AppError> print(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return {};
  return std::unexpected(AppError(std::string("標準出力に書き込めません: ") + std::strerror(errno)));
}

}  // namespace

std::expected<void, AppError> run_files(const std::filesystem::path& repo, bool nul_ended) {
  auto summary = inspect_repository(repo);
  if (!summary) return std::unexpected(AppError(std::move(summary.error())));

  // Each name is one line on a terminal, whatever it holds.
  const TerminalText shown(stdout);
  std::string out;
  if (!nul_ended) out = "リポジトリ: " + shown.field(summary->root) + "\nブランチ: " + shown.field(summary->branch) + "\n";
  const char end = nul_ended ? '\0' : '\n';
  // Written in blocks rather than two calls per path: the list may hold a hundred thousand.
  constexpr std::size_t kBlock = 1 << 16;
  for (std::string_view path : summary->files) {
    shown.append(out, path, TextShape::kOneLine);
    out.push_back(end);
    if (out.size() >= kBlock) {
      if (auto written = print(out); !written) return written;
      out.clear();
    }
  }
  return print(out);
}

}  // namespace kelvo::cli
