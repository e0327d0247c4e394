// `kelvo propose REPO --model MODEL --file F...`: the whole code-change flow in
// one run. Nothing leaves the machine before the first confirmation and
// nothing is written before the second; the user's working tree never is.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bin/kelvo/commands.h"
#include "bin/kelvo/progress_line.h"
#include "bin/kelvo/prompts.h"
#include "bin/kelvo/worktrees_command.h"
#include "gateway/gateway.h"
#include "proposal/diff_view.h"
#include "proposal/hunks.h"
#include "proposal/proposal.h"
#include "repo/context.h"
#include "repo/inspect.h"
#include "util/terminal_text.h"
#include "util/utf8.h"
#include "workflow/worktree.h"

namespace kelvo::cli {
namespace {

constexpr std::size_t kMaxTaskChars = 4000;

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Prompts read from the terminal; what was printed before them must be visible first.
void flush() { std::fflush(stdout); }

// Said before the second question, so that a character the terminal shows
// only as a mark is not taken for a stray symbol.
std::string invisible_characters_notice(const ValidatedProposal& proposal, const TerminalText& shown) {
  std::string paths;
  for (const ModelEdit& edit : proposal.files) {
    if (!has_terminal_marks(edit.content)) continue;
    if (!paths.empty()) paths += "、";
    paths += shown.field(edit.path);
  }
  return paths.empty() ? std::string() : "注意: 不可視または制御文字を含む行があります: " + paths + "\n";
}

template <typename T>
std::expected<T, AppError> plain(std::expected<T, std::string>&& result) {
  if (!result) return std::unexpected(AppError(std::move(result.error())));
  return std::move(*result);
}

std::expected<void, AppError> plain(std::expected<void, std::string>&& result) {
  if (!result) return std::unexpected(AppError(std::move(result.error())));
  return {};
}

// Waits for the proposal with the waiting line on standard error; the line is
// gone before anything else is printed.
std::expected<ValidatedProposal, AppError> fetch_proposal_showing_progress(const Endpoint& endpoint,
                                                                           std::string_view access_code,
                                                                           std::string_view model, std::string_view task,
                                                                           const std::vector<ContextFile>& files) {
  ExchangeMonitor monitor;
  ProgressLine line(monitor);
  return fetch_proposal(endpoint, access_code, model, task, files, &monitor);
}

// Colour only where it was asked for: "always", or "auto" on a terminal when
// NO_COLOR is not set to something.
bool use_colour(ColourChoice choice, const TerminalText& shown) {
  if (choice == ColourChoice::kAlways) return true;
  if (choice == ColourChoice::kNever) return false;
  const char* no_colour = std::getenv("NO_COLOR");
  return shown.is_terminal() && (no_colour == nullptr || *no_colour == '\0');
}

// Shows each hunk with its file's header and asks whether to keep it; the
// proposal with the kept hunks (refused when none is kept).
std::expected<ValidatedProposal, AppError> pick_hunks(const ValidatedProposal& proposal,
                                                      const std::vector<ContextFile>& files,
                                                      const std::function<std::string(std::string_view)>& draw) {
  std::vector<std::size_t> chosen;
  std::size_t number = 0;
  std::string header;  // all that came between the last hunk and this one
  bool after_hunk = false;
  for (const DiffPiece& piece : diff_pieces(proposal.diff)) {
    if (piece.kind != DiffPiece::Kind::kHunk) {
      if (after_hunk) header.clear();
      after_hunk = false;
      header += piece.text;
      continue;
    }
    after_hunk = true;
    print("\n" + draw(header) + draw(piece.text));
    flush();
    auto keep = plain(confirm("この変更を含めますか？"));
    if (!keep) return std::unexpected(std::move(keep.error()));
    if (*keep) chosen.push_back(number);
    ++number;
  }
  auto picked = plain(choose_hunks(proposal, files, chosen));
  if (!picked) return std::unexpected(std::move(picked.error()));
  print("\n" + std::to_string(number) + "件中" + std::to_string(chosen.size()) + "件の変更を反映します\n\n" +
        draw(picked->diff) + "\n");
  return picked;
}

}  // namespace

std::expected<void, AppError> run_propose(const std::filesystem::path& repo, const std::string& model,
                                          const std::vector<std::string>& paths, const ProposeOptions& options) {
  auto summary = plain(inspect_repository(repo));
  if (!summary) return std::unexpected(std::move(summary.error()));
  const std::filesystem::path& root = summary->root_path;
  // The base is taken before any file is read, so the files belong to it.
  auto base = plain(head_commit(root));
  if (!base) return std::unexpected(std::move(base.error()));
  if (auto clean = plain(ensure_clean(root)); !clean) return clean;
  auto files = plain(selected_context(root, paths));
  if (!files) return std::unexpected(std::move(files.error()));

  flush();
  auto task = plain(ask("依頼内容: "));
  if (!task) return std::unexpected(std::move(task.error()));
  const std::size_t task_chars = count_chars(*task);
  if (task_chars < 1 || task_chars > kMaxTaskChars) return std::unexpected(AppError("依頼内容は1〜4000文字で入力してください"));

  // File contents, paths, the summary and the diff come from the repository
  // and the model: on a terminal none of it may move the cursor or hide text.
  const TerminalText shown(stdout);
  const bool colour = use_colour(options.colour, shown);
  const auto draw = [&](std::string_view diff) { return colour ? colour_diff(diff, shown.is_terminal()) : shown(diff); };
  const Endpoint endpoint = built_in_endpoint();
  print("\n送信先: " + endpoint.base_url + "（ローカルLLMゲートウェイ）\n");
  for (const ContextFile& file : *files) {
    print("\n--- " + shown.field(file.path) + " (" + std::to_string(file.content.size()) + " bytes) ---\n" + shown(file.content) +
          "\n");
  }
  flush();
  auto send = plain(confirm("選択ファイルの本文と依頼をローカルモデルへ送信しますか？"));
  if (!send) return std::unexpected(std::move(send.error()));
  if (!*send) return {};

  flush();
  auto access_code = plain(code());
  if (!access_code) return std::unexpected(std::move(access_code.error()));
  auto models = fetch_models(endpoint, access_code->view());
  if (!models) return std::unexpected(std::move(models.error()));
  const bool listed = std::ranges::any_of(*models, [&](const Model& m) { return m.id == model; });
  if (!listed) {
    return std::unexpected(AppError("モデル " + model + " は現在利用できません。models コマンドで確認してください"));
  }

  print("\n" + shown.field(model) + " が変更案を作成中…\n");
  flush();
  auto proposal = fetch_proposal_showing_progress(endpoint, access_code->view(), model, *task, *files);
  access_code->clear();
  if (!proposal) return std::unexpected(std::move(proposal.error()));
  print("\n変更案: " + shown(proposal->summary) + "\n\n" + draw(proposal->diff) + "\n");
  print("元のリポジトリは変更しません。テストはまだ実行しません。\n");
  print(invisible_characters_notice(*proposal, shown));
  if (options.pick) {
    auto picked = pick_hunks(*proposal, *files, draw);
    if (!picked) return std::unexpected(std::move(picked.error()));
    proposal = std::move(*picked);
    print(invisible_characters_notice(*proposal, shown));
  }

  flush();
  auto apply = plain(confirm("この差分を独立した作業用worktreeへ反映しますか？"));
  if (!apply) return std::unexpected(std::move(apply.error()));
  if (!*apply) return {};

  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::unexpected(AppError("ホームディレクトリが分かりません"));
  auto result = plain(materialize_worktree(root, *base, *proposal, std::filesystem::path(home) / kWorktreeFolder));
  if (!result) return std::unexpected(std::move(result.error()));
  print("\n作業用worktree: " + shown.field(result->path) + "\nテスト: 未実行\n元のリポジトリ: 変更なし\n");
  flush();
  return {};
}

}  // namespace kelvo::cli
