// Materializing an approved proposal: checks the base commit and a clean tree,
// adds a detached worktree, overwrites the approved files in place, reads them
// back and removes the worktree again on any failure.
#include "workflow/worktree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "repo/context.h"
#include "repo/git_runner.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "workflow/worktree_list.h"

namespace kelvo {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

bool is_commit_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// True when `path` names a file below a directory by plain names only: not
// absolute, no "..", no leading "."; repeated "/" and an inner "." add nothing.
bool is_plain_relative(std::string_view path) {
  if (path.starts_with('/')) return false;
  bool any = false, first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    if (name == "..") return false;
    if (name == ".") {
      if (first) return false;
      continue;
    }
    first = false;
    any = true;
  }
  return any;
}

// Writes all of `content`, resuming after short writes and interrupted calls.
std::expected<void, std::string> write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("ファイルを書けません: " + system_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Replaces the content of an existing regular file below `worktree`, in place,
// so the file keeps its permission bits.
std::expected<void, std::string> overwrite_file(const std::filesystem::path& worktree, const ModelEdit& edit) {
  auto fd = open_under_root(worktree, edit.path, true);
  if (!fd) return std::unexpected(std::move(fd.error()));
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return std::unexpected("ファイルを確認できません: " + system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("通常ファイル以外は変更できません"));
  if (::ftruncate(fd->get(), 0) != 0) return std::unexpected("ファイルを空にできません: " + system_error_text(errno));
  return write_all(fd->get(), edit.content);
}

// The file as it is now, through the same open that wrote it, compared byte
// for byte; one byte more than approved is read so that growth shows too.
std::expected<void, std::string> check_written(const std::filesystem::path& worktree, const ModelEdit& edit) {
  auto fd = open_under_root(worktree, edit.path, false);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto content = read_capped(fd->get(), edit.content.size() + 1);
  if (!content) return std::unexpected(std::move(content.error()));
  if (*content != edit.content) return std::unexpected("反映した内容を確認できません: " + edit.path);
  return {};
}

// Checks out the worktree (added without its files), writes the proposal,
// takes git's diff, reads every file back and leaves the record of what was
// written (see worktree_list.h).
std::expected<std::string, std::string> check_out_write_diff_and_check(const std::filesystem::path& worktree,
                                                                       const std::string& base_commit,
                                                                       const ValidatedProposal& proposal,
                                                                       const BeforeReadBack& before_read_back) {
  // The index and the files, at the worktree's HEAD.
  if (auto reset = run_git_text(worktree, {"reset", "--hard", "--quiet", "--no-recurse-submodules"}); !reset) {
    return std::unexpected(std::move(reset.error()));
  }
  for (const ModelEdit& edit : proposal.files) {
    auto written = overwrite_file(worktree, edit);
    if (!written) return std::unexpected(std::move(written.error()));
  }
  auto diff = run_git_text(worktree, {"diff", "--no-ext-diff", "--no-textconv", "--"});
  if (!diff) return diff;
  // Last, so that nothing which ran after our writes (git included) goes unchecked.
  if (before_read_back) before_read_back(worktree);
  for (const ModelEdit& edit : proposal.files) {
    if (auto checked = check_written(worktree, edit); !checked) return std::unexpected(std::move(checked.error()));
  }
  std::vector<std::string> paths;
  for (const ModelEdit& edit : proposal.files) paths.push_back(edit.path);
  if (auto recorded = write_worktree_record(worktree, base_commit, paths); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  return diff;
}

}  // namespace

OrderedJson to_json(const WorktreeResult& result) {
  return OrderedJson{{"path", result.path}, {"diff", result.diff}};
}

std::expected<std::string, std::string> head_commit(const std::filesystem::path& repository) {
  auto out = run_git_text(repository, {"rev-parse", "HEAD"});
  if (!out) return std::unexpected(std::move(out.error()));
  return std::string(trim(*out));
}

std::expected<void, std::string> ensure_clean(const std::filesystem::path& repository) {
  auto out = run_git_text(repository, {"status", "--porcelain", "--untracked-files=no", "--ignore-submodules=dirty"});
  if (!out) return std::unexpected(std::move(out.error()));
  if (!out->empty()) {
    return std::unexpected(std::string("追跡済みファイルに未コミット変更があります。先に保存または退避してください"));
  }
  return {};
}

std::expected<WorktreeResult, std::string> materialize_worktree(const std::filesystem::path& repository,
                                                                const std::string& base_commit,
                                                                const ValidatedProposal& proposal,
                                                                const std::filesystem::path& parent) {
  return materialize_worktree(repository, base_commit, proposal, parent, nullptr);
}

std::expected<WorktreeResult, std::string> materialize_worktree(const std::filesystem::path& repository,
                                                                const std::string& base_commit,
                                                                const ValidatedProposal& proposal,
                                                                const std::filesystem::path& parent,
                                                                const BeforeReadBack& before_read_back) {
  if (!is_commit_id(base_commit)) return std::unexpected(std::string("Gitの基準コミットが不正です"));
  auto head = head_commit(repository);
  if (!head) return std::unexpected(std::move(head.error()));
  if (*head != base_commit) {
    return std::unexpected(std::string("リポジトリのHEADが変更されました。変更案を作り直してください"));
  }
  if (auto clean = ensure_clean(repository); !clean) return std::unexpected(std::move(clean.error()));
  // Every path is checked before anything exists on disk, so a bad one creates nothing.
  for (const ModelEdit& edit : proposal.files) {
    if (!is_plain_relative(edit.path)) return std::unexpected("不正な変更パスです: " + edit.path);
  }

  // git runs in the repository, the writes run here: a relative parent must
  // mean the same folder to both, so it is anchored at the current directory.
  std::error_code ec;
  const std::filesystem::path parent_dir = std::filesystem::absolute(parent, ec);
  if (ec) return std::unexpected("作業領域を作れません: " + ec.message());
  std::filesystem::create_directories(parent_dir, ec);
  if (ec) return std::unexpected("作業領域を作れません: " + ec.message());
  const std::filesystem::path worktree = parent_dir / ("kelvo-" + uuid_v4_simple());
  const std::string worktree_text = worktree.native();
  if (!is_valid_utf8(worktree_text)) return std::unexpected(std::string("作業領域のパスを読めません"));

  // The files are checked out by a run of its own inside the new worktree:
  // git reads its configuration there through the worktree's own git folder,
  // whose conditional includes (gitdir, onbranch, hasconfig) may apply where
  // the repository's do not, and the runner protects a run in the context it
  // lists. A checkout by `worktree add` would run under drivers listed in the
  // repository alone.
  if (auto added = run_git_text(repository, {"worktree", "add", "--no-checkout", "--detach", worktree_text, base_commit});
      !added) {
    return std::unexpected(std::move(added.error()));
  }

  auto diff = check_out_write_diff_and_check(worktree, base_commit, proposal, before_read_back);
  if (!diff) {
    // Never leave a half-written worktree behind unless git refuses to remove it.
    auto removed = run_git_text(repository, {"worktree", "remove", "--force", worktree_text});
    if (!removed) {
      return std::unexpected("変更を反映できません: " + diff.error() + "。作業領域 " + worktree_text +
                             " の削除も失敗しました: " + removed.error());
    }
    return std::unexpected("変更を反映できず、作業領域を削除しました: " + diff.error());
  }
  return WorktreeResult{worktree_text, std::move(*diff)};
}

}  // namespace kelvo
