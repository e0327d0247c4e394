// `kelvo worktrees REPO`: "リポジトリ: {root}", then per worktree
// "{state}\t{written}\t{base}\t{files}\t{path}"; with --remove one of them,
// with --remove-unchanged every unchanged one, each removed path on a line.
#include "bin/kelvo/worktrees_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "repo/inspect.h"
#include "util/terminal_text.h"
#include "workflow/worktree_list.h"

namespace kelvo::cli {
namespace {

// fwrite returns how many bytes it wrote, so anything short of the full size is an error, reported
// with errno's text. An empty string writes 0 of 0 bytes and counts as success.
std::expected<void, AppError> print(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return {};
  return std::unexpected(AppError(std::string("標準出力に書き込めません: ") + std::strerror(errno)));
}

// Local time as "YYYY-MM-DD HH:MM", "-" when it is not known.
std::string local_minute(const std::optional<std::time_t>& when) {
  // localtime_r converts to the local time zone. strftime returns 0 when its result does not fit,
  // so either failure falls back to "-". The 16-character result fits easily in 32 bytes.
  std::tm local{};
  char text[32];
  if (!when || ::localtime_r(&*when, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
    return "-";
  }
  return text;
}

// State, time and base are appended as they are. The file names and the path go through `shown`,
// with the names joined by commas. A worktree with no files leaves an empty field between two
// tabs.
std::string listing_line(const KelvoWorktree& worktree, const TerminalText& shown) {
  std::string line = std::string(state_text(worktree.state)) + "\t" + local_minute(worktree.written) + "\t" +
                     worktree.base_short + "\t";
  for (std::size_t i = 0; i < worktree.files.size(); ++i) {
    if (i != 0) line.push_back(',');
    shown.append(line, worktree.files[i]);
  }
  line.push_back('\t');
  shown.append(line, worktree.path);
  line.push_back('\n');
  return line;
}

// Turns a plain string error from the worktree functions into an AppError and passes success
// through unchanged.
std::expected<void, AppError> plain(std::expected<void, std::string>&& result) {
  if (!result) return std::unexpected(AppError(std::move(result.error())));
  return {};
}

}  // namespace

// The repository is inspected and the worktree folder under HOME is listed before any mode runs. A
// failure in either step ends the command before anything is printed or removed.
std::expected<void, AppError> run_worktrees(const WorktreesArguments& args) {
  auto summary = inspect_repository(args.repo);
  if (!summary) return std::unexpected(AppError(std::move(summary.error())));
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::unexpected(AppError("ホームディレクトリが分かりません"));
  auto listed = list_kelvo_worktrees(summary->root_path, std::filesystem::path(home) / kWorktreeFolder);
  if (!listed) return std::unexpected(AppError(std::move(listed.error())));

  const TerminalText shown(stdout);
  if (args.remove) {
    auto found = find_kelvo_worktree(*listed, *args.remove);
    if (!found) return std::unexpected(AppError(std::move(found.error())));
    auto removed = remove_kelvo_worktree(summary->root_path, *found, args.force);
    // The --force hint is added only when a changed worktree failed to be removed and --force was
    // not given. Every other failure is returned as it is.
    if (!removed && found->state == WorktreeState::changed && !args.force) {
      return std::unexpected(AppError(removed.error() + "（--force で削除します）"));
    }
    if (auto failed = plain(std::move(removed)); !failed) return failed;
    return print(shown(found->path) + "\n");
  }
  if (args.remove_unchanged) {
    for (const KelvoWorktree& worktree : *listed) {
      if (worktree.state != WorktreeState::unchanged) continue;
      // Unchanged worktrees are removed one at a time, never forced. The first failure stops the
      // loop, and the paths printed before it have already been removed.
      if (auto removed = plain(remove_kelvo_worktree(summary->root_path, worktree, false)); !removed) return removed;
      if (auto printed = print(shown(worktree.path) + "\n"); !printed) return printed;
    }
    return {};
  }
  // The whole listing is built first and written in one print. A write error therefore returns
  // without any partial listing having been counted as success.
  std::string out = "リポジトリ: " + shown(summary->root) + "\n";
  for (const KelvoWorktree& worktree : *listed) out += listing_line(worktree, shown);
  return print(out);
}

}  // namespace kelvo::cli
