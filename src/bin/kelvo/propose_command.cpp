// `kelvo propose REPO --model MODEL --file F...`: the whole code-change flow in
// one run. Nothing leaves the machine before the first confirmation and
// nothing is written before the second; the user's working tree never is.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "bin/kelvo/commands.h"
#include "bin/kelvo/progress_line.h"
#include "bin/kelvo/prompts.h"
#include "bin/kelvo/worktrees_command.h"
#include "gateway/gateway.h"
#include "proposal/diff_view.h"
#include "proposal/hunks.h"
#include "proposal/proposal.h"
#include "proposal/revision.h"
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

// After the first question was answered yes: the access code, the model
// check, the request (`fetch`, given the code and the monitor of the waiting
// line on standard error, which is gone before anything else is printed), and
// the proposal shown. The access code lives only for this one request.
// How a diff is drawn: marked for the terminal, in colour when asked for.
using DrawDiff = std::function<std::string(std::string_view)>;

template <typename Fetch>
std::expected<ValidatedProposal, AppError> send_and_show(const Endpoint& endpoint, const std::string& model,
                                                         const TerminalText& shown, const DrawDiff& draw,
                                                         Fetch&& fetch) {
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
  auto proposal = [&] {
    ExchangeMonitor monitor;
    ProgressLine line(monitor);
    return fetch(access_code->view(), &monitor);
  }();
  access_code->clear();
  if (!proposal) return std::unexpected(std::move(proposal.error()));
  print("\n変更案: " + shown(proposal->summary) + "\n\n" + draw(proposal->diff) + "\n");
  print("元のリポジトリは変更しません。テストはまだ実行しません。\n");
  print(invisible_characters_notice(*proposal, shown));
  return proposal;
}

// One file of what will be sent: "\n--- {label} ({} bytes) ---\n{content}\n".
std::string file_block(const std::string& label, std::string_view content, const TerminalText& shown) {
  return "\n--- " + label + " (" + std::to_string(content.size()) + " bytes) ---\n" + shown(content) + "\n";
}

// What the revision will send, each part as the first preview shows a file.
void show_revision_request(int round, const Endpoint& endpoint, std::string_view task,
                           const std::vector<ContextFile>& files, const ValidatedProposal& previous,
                           std::string_view feedback, const TerminalText& shown) {
  print("\n修正 " + std::to_string(round) + "回目\n");
  print("\n送信先: " + endpoint.base_url + "（ローカルLLMゲートウェイ）\n");
  print("\n依頼内容: " + shown(task) + "\n");
  for (const ContextFile& file : files) print(file_block(shown.field(file.path), file.content, shown));
  for (const ModelEdit& edit : previous.files) {
    print(file_block("前回の変更案: " + shown.field(edit.path), edit.content, shown));
  }
  print("\n修正の依頼: " + shown(feedback) + "\n");
}

// One more round after the user declined `previous`: the feedback, the
// request shown, the first question again, and the revised proposal shown.
// Nothing when the user ends there (an empty feedback, a no, or the last
// round already made).
std::expected<std::optional<ValidatedProposal>, AppError> revision_round(
    const Endpoint& endpoint, const std::filesystem::path& root, const std::string& model,
    const std::vector<std::string>& paths, std::string_view task, const std::vector<ContextFile>& files,
    const ValidatedProposal& previous, int revisions_made, const TerminalText& shown, const DrawDiff& draw) {
  if (revisions_made >= kMaxRevisions) {
    print(std::string(kTooManyRevisions) + "\n");
    return std::nullopt;
  }
  flush();
  auto feedback = plain(ask("修正の依頼（空で終了）: "));
  if (!feedback) return std::unexpected(std::move(feedback.error()));
  if (feedback->empty()) return std::nullopt;
  if (auto checked = plain(check_feedback(*feedback)); !checked) return std::unexpected(std::move(checked.error()));

  // The files go again as first sent, read afresh.
  auto reread = plain(selected_context(root, paths));
  if (!reread) return std::unexpected(std::move(reread.error()));
  if (auto same = plain(ensure_files_unchanged(files, *reread)); !same) return std::unexpected(std::move(same.error()));

  show_revision_request(revisions_made + 1, endpoint, task, *reread, previous, *feedback, shown);
  flush();
  auto send = plain(confirm("選択ファイルの本文と依頼をローカルモデルへ送信しますか？"));
  if (!send) return std::unexpected(std::move(send.error()));
  if (!*send) return std::nullopt;

  const RevisionRequest request{task, *reread, previous.files, *feedback};
  auto revised = send_and_show(endpoint, model, shown, draw, [&](std::string_view access_code, ExchangeMonitor* monitor) {
    return fetch_revision(endpoint, access_code, model, request, monitor);
  });
  if (!revised) return std::unexpected(std::move(revised.error()));
  return std::move(*revised);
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
                                                      const DrawDiff& draw) {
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
  // With --pick, every proposal shown (the first and each revision) is cut
  // down to the hunks the user keeps.
  const auto pick_if_asked = [&](ValidatedProposal& proposal) -> std::expected<void, AppError> {
    if (!options.pick) return {};
    auto picked = pick_hunks(proposal, *files, draw);
    if (!picked) return std::unexpected(std::move(picked.error()));
    proposal = std::move(*picked);
    print(invisible_characters_notice(proposal, shown));
    return {};
  };
  print("\n送信先: " + endpoint.base_url + "（ローカルLLMゲートウェイ）\n");
  for (const ContextFile& file : *files) print(file_block(shown.field(file.path), file.content, shown));
  flush();
  auto send = plain(confirm("選択ファイルの本文と依頼をローカルモデルへ送信しますか？"));
  if (!send) return std::unexpected(std::move(send.error()));
  if (!*send) return {};

  auto proposal = send_and_show(endpoint, model, shown, draw, [&](std::string_view access_code, ExchangeMonitor* monitor) {
    return fetch_proposal(endpoint, access_code, model, *task, *files, monitor);
  });
  if (!proposal) return std::unexpected(std::move(proposal.error()));
  if (auto kept = pick_if_asked(*proposal); !kept) return kept;

  for (int revisions = 0;; ++revisions) {
    flush();
    auto apply = plain(confirm("この差分を独立した作業用worktreeへ反映しますか？"));
    if (!apply) return std::unexpected(std::move(apply.error()));
    if (*apply) break;
    if (!options.revise) return {};
    auto revised = revision_round(endpoint, root, model, paths, *task, *files, *proposal, revisions, shown, draw);
    if (!revised) return std::unexpected(std::move(revised.error()));
    if (!*revised) return {};
    proposal = std::move(**revised);
    if (auto kept = pick_if_asked(*proposal); !kept) return kept;
  }

  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::unexpected(AppError("ホームディレクトリが分かりません"));
  auto result = plain(materialize_worktree(root, *base, *proposal, std::filesystem::path(home) / kWorktreeFolder));
  if (!result) return std::unexpected(std::move(result.error()));
  print("\n作業用worktree: " + shown.field(result->path) + "\nテスト: 未実行\n元のリポジトリ: 変更なし\n");
  flush();
  return {};
}

}  // namespace kelvo::cli
