// list_worktrees, remove_worktree, branch_worktree, worktree_diff and
// open_folder: the open repository's Kelvo worktrees after approval. Each
// command names a worktree by its path and acts only on one that git lists
// below the data folder's "worktrees" under Kelvo's name; everything else is
// refused with "Kelvoのworktreeではありません: {path}".
#include <array>
#include <utility>

#include "app/blocking.h"
#include "app/commands.h"
#include "repo/git_runner.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// A patch larger than this is refused rather than held in memory (twice, with its JSON).
constexpr std::size_t kMaxPatchBytes = std::size_t{16} << 20;

// Where a command acts: the open repository's root, and the worktrees folder under the app data
// folder, which is the same folder approve_proposal writes into.
struct Place {
  fs::path root;       // the open repository
  fs::path worktrees;  // Kelvo's worktree folder
};

// Fails before any git work if no repository is open or the data folder cannot be had; an unset
// app_data_dir callable counts as a failure.
std::expected<Place, AppError> open_place(const CommandContext& context) {
  auto repository = state_step(context.state.repository());
  if (!repository) return std::unexpected(repository.error());
  if (!*repository) return std::unexpected(AppError("先にリポジトリを選んでください"));
  std::expected<fs::path, std::string> data_dir =
      context.app_data_dir ? context.app_data_dir()
                           : std::unexpected(std::string("アプリのデータフォルダーが設定されていません"));
  if (!data_dir) return std::unexpected(AppError("作業領域を取得できません: " + data_dir.error()));
  return Place{(*repository)->root, *data_dir / "worktrees"};
}

// Moves each listed worktree into the view in listed order; listed is left holding moved-from
// values.
WorktreeListView list_view(const Place& place, std::vector<KelvoWorktree>&& listed) {
  WorktreeListView view{place.root.string(), {}};
  view.worktrees.reserve(listed.size());
  for (KelvoWorktree& worktree : listed) view.worktrees.push_back({std::move(worktree)});
  return view;
}

// The listed worktree at `path`, found afresh (git work: call through `blocking`).
std::expected<KelvoWorktree, std::string> find_listed(const Place& place, const std::string& path) {
  // Lists afresh on every call, so a path taken from an older listing is judged against the
  // current one.
  auto listed = list_kelvo_worktrees(place.root, place.worktrees);
  if (!listed) return std::unexpected(std::move(listed.error()));
  return find_kelvo_worktree(*listed, path);
}

// A worktree that git still lists but whose folder is missing is refused here; errors from the
// lookup pass through unchanged.
std::expected<KelvoWorktree, std::string> find_present(const Place& place, const std::string& path) {
  auto found = find_listed(place, path);
  if (found && found->state == WorktreeState::missing) {
    return std::unexpected("worktreeが見つかりません: " + found->path);
  }
  return found;
}

// `git diff` of the worktree's tracked files against `base`, binary changes
// included, read up to kMaxPatchBytes.
std::expected<std::string, std::string> patch_against_base(const KelvoWorktree& worktree) {
  // --no-ext-diff and --no-textconv keep configured diff drivers and text conversion out of the
  // output. --binary includes binary changes as applicable patches, and -- ends the revision
  // arguments so base is taken as a revision.
  auto child = start_git(worktree.path, {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--binary",
                                         worktree.base, "--"});
  if (!child) return std::unexpected(std::move(child.error()));
  std::string patch;
  std::array<char, 1 << 16> buffer;
  // Reads 64 KiB at a time until read_output returns 0.
  while (const std::size_t n = child->read_output(buffer.data(), buffer.size())) {
    // Checked before appending, so the held patch never passes the cap: with 16 MiB less 1 KiB
    // already read, the next full 64 KiB chunk is refused.
    if (patch.size() + n > kMaxPatchBytes) return std::unexpected(std::string("差分が大きすぎます（16 MiBまで）"));
    patch.append(buffer.data(), n);
  }
  // Whatever finish returns on success is appended after the streamed output.
  auto rest = child->finish();
  if (!rest) return std::unexpected(std::move(rest.error()));
  patch += *rest;
  return patch;
}

}  // namespace

std::expected<WorktreeListView, AppError> list_worktrees_inner(const CommandContext& context) {
  auto place = open_place(context);
  if (!place) return std::unexpected(place.error());
  // Lists on the blocking pool; list_view runs back on the calling thread.
  auto listed = blocking(context.blocking_pool, [&] { return list_kelvo_worktrees(place->root, place->worktrees); });
  if (!listed) return std::unexpected(std::move(listed.error()));
  return list_view(*place, std::move(*listed));
}

std::expected<WorktreeListView, AppError> remove_worktree_inner(const CommandContext& context,
                                                                const std::string& path, std::string_view force) {
  // Only "force" or the empty string is accepted, and the check comes before any state or git
  // access.
  if (force != "force" && !force.empty()) {
    return std::unexpected(AppError("force には \"force\" か空の文字列を指定してください"));
  }
  auto place = open_place(context);
  if (!place) return std::unexpected(place.error());
  // Lookup, removal and the new listing run in one blocking call, so the returned list reflects
  // this removal.
  auto left = blocking(context.blocking_pool, [&]() -> std::expected<std::vector<KelvoWorktree>, std::string> {
    // Judged again here: what the page showed may be out of date.
    auto found = find_listed(*place, path);
    if (!found) return std::unexpected(std::move(found.error()));
    if (auto removed = remove_kelvo_worktree(place->root, *found, force == "force"); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
    return list_kelvo_worktrees(place->root, place->worktrees);
  });
  if (!left) return std::unexpected(std::move(left.error()));
  return list_view(*place, std::move(*left));
}

std::expected<void, AppError> branch_worktree_inner(const CommandContext& context, const std::string& path,
                                                    std::string_view name) {
  auto place = open_place(context);
  if (!place) return std::unexpected(place.error());
  // Uses find_listed rather than find_present, so a listed worktree whose folder is missing still
  // reaches branch_kelvo_worktree.
  return blocking(context.blocking_pool, [&]() -> std::expected<void, std::string> {
    auto found = find_listed(*place, path);
    if (!found) return std::unexpected(std::move(found.error()));
    return branch_kelvo_worktree(*found, name);
  });
}

std::expected<WorktreeResult, AppError> worktree_diff_inner(const CommandContext& context, const std::string& path) {
  auto place = open_place(context);
  if (!place) return std::unexpected(place.error());
  return blocking(context.blocking_pool, [&]() -> std::expected<WorktreeResult, std::string> {
    auto found = find_present(*place, path);
    if (!found) return std::unexpected(std::move(found.error()));
    auto patch = patch_against_base(*found);
    if (!patch) return std::unexpected(std::move(patch.error()));
    // The result carries the path as git lists it, not the string the page sent.
    return WorktreeResult{found->path, std::move(*patch)};
  });
}

std::expected<void, AppError> open_folder_inner(const CommandContext& context, const std::string& path) {
  auto place = open_place(context);
  if (!place) return std::unexpected(place.error());
  // Only the lookup runs on the blocking pool. The folder is opened on the calling thread through
  // the optional open_folder callable.
  auto found = blocking(context.blocking_pool, [&] { return find_present(*place, path); });
  if (!found) return std::unexpected(std::move(found.error()));
  if (!context.open_folder) return std::unexpected(AppError("フォルダーを開けません: ファイルマネージャーがありません"));
  auto opened = context.open_folder(found->path);
  if (!opened) return std::unexpected(AppError("フォルダーを開けません: " + opened.error()));
  return {};
}

}  // namespace kelvo
