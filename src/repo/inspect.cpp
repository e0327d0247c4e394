// Repository inspection: finds the repository and its branch, and reads git's
// listing of tracked paths straight into the list it hands out, applying the
// text rules as paths arrive and passing each folder to the folder examiner.
#include "repo/inspect.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "platform/folders.h"
#include "repo/folder_examiner.h"
#include "repo/git_runner.h"
#include "repo/sensitive_path.h"
#include "repo/tree_walk.h"
#include "util/json.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace kelvo {
namespace {

// The absolute path with every link resolved, or the system's error text.
std::expected<std::filesystem::path, std::string> resolve(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::unexpected(std::string(std::strerror(errno)));
  return std::filesystem::path(resolved.get());
}

// What the walk of the work tree may hold: about a million entries in all,
// and a hundred thousand in one folder.
constexpr std::size_t kWalkBudget = std::size_t{64} << 20;
constexpr std::size_t kWalkFolderBudget = std::size_t{4} << 20;

// Address space for the candidates in one run: five million of them (beyond,
// the offered list takes an array of its own).
constexpr std::size_t kCandidateRoom = std::size_t{128} << 20;

// True when `text` is ASCII throughout, tested eight bytes at a time.
bool is_ascii(std::string_view text) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

// Sorts the pieces of "ls-files -z" output as they arrive: the text rules
// are applied at once, and each folder's candidates go to the examiner as
// soon as git has moved past the folder (in git's order every path below a
// folder comes in one run, so a folder is complete once a path outside it
// arrives; were it not, a late path only starts a group of its own).
class ListingSorter {
 public:
  // The candidates go to `scratch`, the list of those offered to `texts`;
  // both must outlive the examiner.
  ListingSorter(Examiner& examiner, PathArena& texts, PathArena& scratch)
      : examiner_(examiner), texts_(texts), scratch_(scratch) {}

  // `piece` is kept, not copied: it must be followed by a NUL byte and stay
  // where it is as long as `texts` lives.
  void take(std::string_view piece) {
    if (piece.empty() || !(is_ascii(piece) || is_valid_utf8(piece))) return;
    const char* slash = static_cast<const char*>(::memrchr(piece.data(), '/', piece.size()));
    const std::size_t name_at = slash == nullptr ? 0 : static_cast<std::size_t>(slash - piece.data()) + 1;
    const std::string_view dir = piece.substr(0, name_at == 0 ? 0 : name_at - 1);
    // The folder part's sensitivity is remembered with it: consecutive paths
    // mostly share their folder, so usually only the file name is tested.
    if (!dir_known_ || dir != dir_) {
      dir_.assign(dir);
      dir_known_ = true;
      dir_is_sensitive_ = slash != nullptr && sensitive_path(dir);
    }
    if (dir_is_sensitive_ || sensitive_component(piece.substr(name_at))) return;

    if (chunks_.empty() || chunks_.back().used == kChunk) {
      // Never moved once placed, so the examiner's pointers stay good.
      chunks_.push_back({static_cast<Candidate*>(scratch_.allocate(kChunk * sizeof(Candidate), alignof(Candidate))), 0});
    }
    Chunk& chunk = chunks_.back();
    Candidate& c = *new (chunk.start + chunk.used++)
        Candidate{piece.data(), static_cast<std::uint32_t>(piece.size()), static_cast<std::uint32_t>(name_at)};
    const std::string_view own_dir = c.text().substr(0, dir.size());
    if (open_.empty() || open_.back().dir != own_dir) enter(own_dir);
    open_.back().members.push_back(&c);
  }

  // Hands every open folder over; the candidates stay here.
  void close() {
    while (!open_.empty()) leave();
  }

  // The candidates examined regular, in git's order; call after the examiner
  // finished. When the candidates lie in one run, as they do unless there are
  // tens of millions or the system gives no room for them, the list is written
  // over them, each read before it is overwritten, and `texts` takes over
  // their memory; otherwise it is allocated from `texts`.
  std::span<const std::string_view> offered() {
    if (chunks_.empty()) return {};
    if (in_one_run()) {
      // Entry k is written where candidate k starts or before it, so never
      // over one not yet read.
      auto* files = reinterpret_cast<std::string_view*>(chunks_.front().start);
      std::size_t kept = 0;
      for (const Chunk& chunk : chunks_) {
        for (std::size_t i = 0; i < chunk.used; ++i) {
          const Candidate& c = chunk.start[i];
          if (c.kind != EntryKind::kRegular) continue;
          const std::string_view text = c.text();
          new (&files[kept++]) std::string_view(text);
        }
      }
      if (kept == 0) return {};
      // The list stays as long as its texts, so what the candidates took past it goes back now.
      scratch_.trim(files + kept);
      texts_.adopt(std::move(scratch_));
      return {files, kept};
    }
    std::size_t regular = 0;
    for (const Chunk& chunk : chunks_) {
      for (const Candidate& c : chunk.candidates()) regular += c.kind == EntryKind::kRegular;
    }
    if (regular == 0) return {};
    auto* files = static_cast<std::string_view*>(texts_.allocate(regular * sizeof(std::string_view),
                                                                 alignof(std::string_view)));
    std::size_t i = 0;
    for (const Chunk& chunk : chunks_) {
      for (const Candidate& c : chunk.candidates()) {
        if (c.kind == EntryKind::kRegular) new (&files[i++]) std::string_view(c.text());
      }
    }
    return {files, regular};
  }

 private:
  static constexpr std::size_t kChunk = 4096;

  struct Chunk {
    Candidate* start;
    std::size_t used;
    std::span<const Candidate> candidates() const { return {start, used}; }
  };

  bool in_one_run() const {
    for (std::size_t i = 1; i < chunks_.size(); ++i) {
      if (chunks_[i].start != chunks_[i - 1].start + kChunk) return false;
    }
    return true;
  }

  static bool contains(std::string_view outer, std::string_view dir) {
    return outer.empty() || dir == outer || (dir.size() > outer.size() && dir[outer.size()] == '/' &&
                                             dir.starts_with(outer));
  }

  // Makes `dir` the innermost open folder, handing over the open ones it is not inside.
  void enter(std::string_view dir) {
    while (!open_.empty() && !contains(open_.back().dir, dir)) leave();
    if (open_.empty() || open_.back().dir != dir) open_.push_back({dir, {}});
  }

  void leave() {
    examiner_.add(std::move(open_.back()));
    open_.pop_back();
  }

  Examiner& examiner_;
  PathArena& texts_;
  PathArena& scratch_;
  std::vector<Chunk> chunks_;
  std::string dir_;
  bool dir_known_ = false;
  bool dir_is_sensitive_ = false;
  std::vector<FolderGroup> open_;  // the current path's folder and the open folders it is inside
};

// Reads "ls-files -z" output from `listing` straight into blocks of `texts`,
// where the paths stay: each arrives ended by its NUL byte, so none is
// copied, except the start of a path cut off at the end of a full block,
// which moves to the next block.
void read_listing(GitChild& listing, PathArena& texts, ListingSorter& sorter) {
  constexpr std::size_t kBlock = 1 << 20;
  std::size_t size = kBlock;
  auto* block = static_cast<char*>(texts.allocate(size, 1));
  std::size_t filled = 0;  // bytes read into the block
  std::size_t done = 0;    // bytes of whole paths taken from it
  const auto carry_over = [&] {
    const std::size_t tail = filled - done;
    size = std::max(kBlock, 2 * tail + 1);
    auto* next = static_cast<char*>(texts.allocate(size, 1));
    if (tail > 0) std::memcpy(next, block + done, tail);
    block = next;
    filled = tail;
    done = 0;
  };
  while (true) {
    if (filled == size) carry_over();
    const std::size_t n = listing.read_output(block + filled, size - filled);
    if (n == 0) break;
    filled += n;
    while (const char* nul = static_cast<const char*>(std::memchr(block + done, '\0', filled - done))) {
      sorter.take(std::string_view(block + done, static_cast<std::size_t>(nul - (block + done))));
      done = static_cast<std::size_t>(nul - block) + 1;
    }
  }
  // Output not ending in NUL: the last path gets its terminator here.
  if (filled == size) carry_over();
  block[filled] = '\0';
  sorter.take(std::string_view(block + done, filled - done));
}

// What inspection runs from the top level once it is known: git's two
// commands that read it, a handle on the folder (every examination is relative
// to it; without it every examination fails and nothing is offered) and the
// walk of its tree, which runs from construction on. The listing is started
// only when the branch's command could be.
class TopLevelRun {
 public:
  explicit TopLevelRun(const std::filesystem::path& top)
      : top_(top),
        branch_(start_git(top, {"branch", "--show-current"})),
        listing_(branch_ ? start_git(top, {"ls-files", "-z"}) : std::unexpected(std::string())),
        root_fd_(platform::open_root_folder(top.c_str())),
        walk_(root_fd_.get(), kWalkBudget, kWalkFolderBudget) {}

  bool runs_from(const std::filesystem::path& top) const { return top == top_; }

  std::expected<GitChild, std::string>& branch() { return branch_; }
  std::expected<GitChild, std::string>& listing() { return listing_; }

  // Keeps the tracked paths that may be offered, in git's order, reading
  // "ls-files -z" output while git still writes it. The listing must have started.
  PathList offered_files() {
    auto texts = std::make_unique<PathArena>();
    PathArena scratch(kCandidateRoom);
    Examiner examiner(root_fd_.get(), walk_);
    ListingSorter sorter(examiner, *texts, scratch);
    read_listing(*listing_, *texts, sorter);
    // What the walk has not reached by now is examined the ordinary way.
    walk_.stop();
    sorter.close();
    examiner.finish();
    const auto offered = sorter.offered();
    return PathList(std::move(texts), offered);
  }

 private:
  std::filesystem::path top_;
  std::expected<GitChild, std::string> branch_;
  std::expected<GitChild, std::string> listing_;
  UniqueFd root_fd_;
  TreeWalk walk_;  // last: its thread starts once the handle is there
};

// True when `folder` holds an entry called ".git" (a folder, or the file of a
// linked worktree or submodule): then it is most likely its repository's top level.
bool may_be_top_level(const std::filesystem::path& folder) {
  struct stat st;
  return ::fstatat(AT_FDCWD, (folder / ".git").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

std::string to_json_text(const RepositorySummary& summary) {
  std::size_t bytes = summary.root.size() + summary.branch.size() + 64;
  for (std::string_view path : summary.files) bytes += path.size() + 3;
  std::string text;
  text.reserve(bytes);
  text += "{\"root\":";
  text += write_json(OrderedJson(summary.root));
  text += ",\"branch\":";
  text += write_json(OrderedJson(summary.branch));
  text += ",\"files\":[";
  bool first = true;
  for (std::string_view path : summary.files) {
    if (!first) text += ',';
    first = false;
    // Most paths need no escape and are copied as they are; the rest go
    // through the one JSON writer.
    const bool plain = std::ranges::none_of(path, [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
    });
    if (plain) {
      text += '"';
      text += path;
      text += '"';
    } else {
      text += write_json(OrderedJson(path));
    }
  }
  text += "]}";
  return text;
}

std::expected<RepositorySummary, std::string> inspect_repository(const std::filesystem::path& folder) {
  auto start_dir = resolve(folder);
  if (!start_dir) return std::unexpected("フォルダーを開けません: " + start_dir.error());

  // A folder that looks like a top level has the rest started from it at
  // once, while rev-parse still confirms it: the listing and the walk then
  // overlap git's start-up instead of waiting for it. When the top level
  // turns out to be another folder, all of it is dropped and started again.
  std::optional<TopLevelRun> run;
  if (may_be_top_level(*start_dir)) run.emplace(*start_dir);

  auto toplevel = run_git(*start_dir, {"rev-parse", "--show-toplevel"});
  if (!toplevel) return std::unexpected(std::move(toplevel.error()));
  if (!is_valid_utf8(*toplevel)) return std::unexpected(std::string("Gitパスを読めません"));
  // git ends the path with one line feed; anything else belongs to the name.
  if (toplevel->ends_with('\n')) toplevel->pop_back();
  auto root = resolve(std::filesystem::path(std::move(*toplevel)));
  if (!root) return std::unexpected("Gitのルートを確認できません: " + root.error());
  if (run && !run->runs_from(*root)) run.reset();
  if (!run) run.emplace(*root);

  // Both commands run at once; their outcomes are judged in their own order.
  auto& branch_child = run->branch();
  if (!branch_child) return std::unexpected(std::move(branch_child.error()));
  auto& listing_child = run->listing();
  PathList files;
  if (listing_child) files = run->offered_files();

  auto branch = branch_child->finish();
  if (!branch) return std::unexpected(std::move(branch.error()));
  if (!is_valid_utf8(*branch)) return std::unexpected(std::string("ブランチ名を読めません"));
  if (!listing_child) return std::unexpected(std::move(listing_child.error()));
  if (auto rest = listing_child->finish(); !rest) return std::unexpected(std::move(rest.error()));

  RepositorySummary summary;
  summary.root = lossy_utf8(root->native());
  summary.branch = std::string(trim(*branch));
  summary.files = std::move(files);
  summary.root_path = std::move(*root);
  return summary;
}

}  // namespace kelvo
