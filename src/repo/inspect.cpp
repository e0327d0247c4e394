#include "repo/inspect.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>

#include "repo/git_runner.h"
#include "repo/tree_walk.h"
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

constexpr std::array<std::string_view, 9> kSensitiveNames = {
    ".env", ".ssh", ".aws", ".npmrc", ".netrc", ".envrc", ".pgpass", ".pypirc", ".git-credentials"};
constexpr std::array<std::string_view, 2> kSensitivePrefixes = {".env.", "id_"};
constexpr std::array<std::string_view, 7> kSensitiveSuffixes = {".pem", ".key", ".p12", ".pfx",
                                                                ".jks", ".keystore", ".ppk"};
constexpr std::array<std::string_view, 3> kSensitiveWords = {"secret", "token", "credential"};

// The bytes that rules of each kind can start (or, for suffixes, end) with:
// a name that has none of them in those places skips those rules' tests.
using ByteSet = std::array<bool, 256>;
template <std::size_t... N>
constexpr ByteSet bytes_of(bool last, const std::array<std::string_view, N>&... tables) {
  ByteSet set{};
  const auto add = [&](const auto& table) {
    for (std::string_view v : table) set[static_cast<unsigned char>(last ? v.back() : v.front())] = true;
  };
  (add(tables), ...);
  return set;
}
constexpr ByteSet kNameOrPrefixStarts = bytes_of(false, kSensitiveNames, kSensitivePrefixes);
constexpr ByteSet kSuffixEnds = bytes_of(true, kSensitiveSuffixes);
constexpr ByteSet kWordStarts = bytes_of(false, kSensitiveWords);
static_assert([] {
  for (auto v : kSensitiveWords) {
    if (v.size() < 2) return false;
  }
  return true;
}(), "the containment test looks at two bytes before comparing");
static_assert([] {
  for (auto v : kSensitiveSuffixes) {
    if (v.size() < 2) return false;
  }
  return true;
}(), "the suffix test looks at two bytes before comparing");

// Every tracked path passes through here: the lower-cased copy of a name
// lives in a stack buffer, and only longer names than that take the heap.
bool sensitive_component(std::string_view component) {
  const std::size_t size = component.size();
  if (size == 0) return false;
  char small[128];
  std::string large;
  char* lower = small;
  if (size > sizeof small) {
    large.resize(size);
    lower = large.data();
  }
  for (std::size_t i = 0; i < size; ++i) {
    const char c = component[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view name(lower, size);
  const auto in = [](const ByteSet& set, char c) { return set[static_cast<unsigned char>(c)]; };

  if (in(kNameOrPrefixStarts, name.front())) {
    for (auto v : kSensitiveNames) {
      if (name == v) return true;
    }
    for (auto v : kSensitivePrefixes) {
      if (name.starts_with(v)) return true;
    }
  }
  if (in(kSuffixEnds, name.back())) {
    for (auto v : kSensitiveSuffixes) {
      if (size >= v.size() && name[size - 2] == v[v.size() - 2] && name.ends_with(v)) return true;
    }
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (!in(kWordStarts, name[i])) continue;
    const std::string_view rest = name.substr(i);
    for (auto v : kSensitiveWords) {
      // Two bytes decide most mismatches without a call.
      if (rest.size() >= v.size() && rest[0] == v[0] && rest[1] == v[1] && rest.starts_with(v)) return true;
    }
  }
  return false;
}

// What the working tree holds at a tracked path, as far as known yet.
enum class EntryKind : std::uint8_t { kUnknown, kRegular, kOther };

// A tracked path that passed the text rules and waits for its examination.
// Its text stays where the listing was read into (NUL-terminated, in the
// blocks of the list handed out at the end).
struct Candidate {
  const char* path;
  std::uint32_t size;
  std::uint32_t name_at;  // where the last component starts
  EntryKind kind = EntryKind::kUnknown;
  std::string_view text() const { return std::string_view(path, size); }
  std::string_view name() const { return text().substr(name_at); }
};

// What the walk of the work tree may hold: about a million entries in all,
// and a hundred thousand in one folder.
constexpr std::size_t kWalkBudget = std::size_t{64} << 20;
constexpr std::size_t kWalkFolderBudget = std::size_t{4} << 20;

// Folders with fewer tracked candidates than this get one status call per file.
constexpr std::size_t kMinListedNames = 8;

// One folder's candidates, in git's order, to be examined together.
struct FolderGroup {
  std::string_view dir;  // "" for the root; points into the first candidate's text
  std::vector<Candidate*> members;
};

// The members of one folder by name, for matching the folder's entries: one
// hash and usually one comparison per entry. Open addressing, at most half
// full; names that collide in longer runs than an honest folder makes turn
// the table down, and the folder is then examined path by path.
class NameTable {
 public:
  explicit NameTable(const std::vector<Candidate*>& members)
      : mask_(std::bit_ceil(2 * members.size()) - 1), slots_(mask_ + 1, nullptr) {
    for (Candidate* c : members) {
      std::size_t at = hash(c->name()) & mask_;
      for (std::size_t probes = 0; slots_[at] != nullptr; at = (at + 1) & mask_) {
        if (++probes > kMaxProbes) {
          slots_.clear();
          return;
        }
      }
      slots_[at] = c;
    }
  }

  bool usable() const { return !slots_.empty(); }

  // Calls `f` with every member called `name` (one, or several when git lists a path more than once).
  template <typename F>
  void for_each_named(const char* name, F f) const {
    const std::string_view key(name);
    std::size_t at = hash(key) & mask_;
    for (std::size_t probes = 0; slots_[at] != nullptr && probes <= kMaxProbes; at = (at + 1) & mask_, ++probes) {
      if (slots_[at]->name() == key) f(slots_[at]);
    }
  }

 private:
  static constexpr std::size_t kMaxProbes = 64;

  // Eight bytes at a time; file names are short.
  static std::size_t hash(std::string_view text) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = text.size() * kMultiplier;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      h = (h ^ word) * kMultiplier;
    }
    std::uint64_t tail = 0;
    for (; i < text.size(); ++i) tail = tail << 8 | static_cast<unsigned char>(text[i]);
    h = (h ^ tail) * kMultiplier;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }

  std::size_t mask_;
  std::vector<Candidate*> slots_;
};

// Sets the kind of every member of `table` that the dirent64 records in
// `records` name; false once more than `max_entries` entries were seen in all.
bool match_entries(const NameTable& table, std::string_view records, std::size_t max_entries,
                   std::size_t& entries) {
  for (std::size_t at = 0; at < records.size();) {
    const auto* entry = reinterpret_cast<const dirent64*>(records.data() + at);
    at += entry->d_reclen;
    if (++entries > max_entries) return false;
    const EntryKind kind = entry->d_type == DT_REG       ? EntryKind::kRegular
                           : entry->d_type == DT_UNKNOWN ? EntryKind::kUnknown
                                                         : EntryKind::kOther;
    table.for_each_named(entry->d_name, [kind](Candidate* c) { c->kind = kind; });
  }
  return true;
}

// Sets the kind of every candidate of `group` from the entries of its folder
// (relative to `root_fd`, "" for the root) and their d_type: one listing
// instead of a status call per file, which is what makes large repositories
// cheap. The walk's listing of the folder is used when it has one, so most
// folders need no system call at all. Leaves the group kUnknown (status calls
// follow) when the folder cannot be read, an entry's type is not reported, or
// the folder holds far more entries than tracked names, so that the listing
// never costs much more than the calls it replaces.
void classify_by_listing(int root_fd, const TreeWalk& walk, FolderGroup& group) {
  const std::string* listed = walk.listed(group.dir);
  UniqueFd dir_fd;
  if (listed == nullptr) {
    const std::string dir_path = group.dir.empty() ? std::string(".") : std::string(group.dir);
    dir_fd = UniqueFd(::openat(root_fd, dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) return;
  }

  auto& members = group.members;
  for (Candidate* c : members) c->kind = EntryKind::kOther;  // absent unless listed
  const auto give_up = [&] {
    for (Candidate* c : members) c->kind = EntryKind::kUnknown;
  };
  NameTable table(members);
  if (!table.usable()) return give_up();

  const std::size_t max_entries = 4 * members.size() + 64;
  std::size_t entries = 0;
  if (listed != nullptr) {
    if (!match_entries(table, *listed, max_entries, entries)) give_up();
    return;
  }
  alignas(dirent64) char buffer[32768];
  while (true) {
    const ssize_t n = ::getdents64(dir_fd.get(), buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0 || !match_entries(table, std::string_view(buffer, static_cast<std::size_t>(n)), max_entries, entries)) {
      return give_up();
    }
  }
}

// True when `path` (NUL-terminated) names a regular file below `root_fd`. A
// final symbolic link is examined, not followed; any error counts as "not offered".
bool is_regular_file_at(int root_fd, const char* path) {
  struct stat st;
  return ::fstatat(root_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Settles the kind of every member of `group`.
void examine(int root_fd, const TreeWalk& walk, FolderGroup& group) {
  if (group.members.size() >= kMinListedNames) classify_by_listing(root_fd, walk, group);
  for (Candidate* c : group.members) {
    if (c->kind == EntryKind::kUnknown) {
      c->kind = is_regular_file_at(root_fd, c->path) ? EntryKind::kRegular : EntryKind::kOther;
    }
  }
}

// Examines folders on a second thread while the listing is still being read,
// and on the calling thread too once the listing has ended. Folders are handed
// over in batches, so the threads meet only now and then.
class Examiner {
 public:
  Examiner(int root_fd, const TreeWalk& walk) : root_fd_(root_fd), walk_(walk) {}
  ~Examiner() { finish(); }
  Examiner(const Examiner&) = delete;
  Examiner& operator=(const Examiner&) = delete;

  void add(FolderGroup&& group) {
    pending_members_ += group.members.size();
    pending_.push_back(std::move(group));
    if (pending_members_ >= kBatchMembers) hand_over();
  }

  // Examines whatever is left, with both threads once the second one runs,
  // and returns when all is done. A small repository never starts it.
  void finish() {
    if (!worker_.joinable()) {
      for (FolderGroup& group : pending_) examine(root_fd_, walk_, group);
      pending_.clear();
      return;
    }
    hand_over();
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    work();
    if (worker_.joinable()) worker_.join();
  }

 private:
  static constexpr std::size_t kBatchMembers = 512;

  void hand_over() {
    if (pending_.empty()) return;
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    bool was_empty;
    {
      std::lock_guard lock(mutex_);
      was_empty = batches_.empty();
      batches_.push_back(std::move(pending_));
    }
    pending_ = {};
    pending_members_ = 0;
    if (was_empty) ready_.notify_one();
  }

  void work() {
    while (true) {
      std::vector<FolderGroup> batch;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !batches_.empty(); });
        if (batches_.empty()) return;
        batch = std::move(batches_.front());
        batches_.pop_front();
      }
      for (FolderGroup& group : batch) examine(root_fd_, walk_, group);
    }
  }

  const int root_fd_;
  const TreeWalk& walk_;
  std::vector<FolderGroup> pending_;  // calling thread only
  std::size_t pending_members_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::vector<FolderGroup>> batches_;
  bool closed_ = false;
  std::thread worker_;
};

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

  // The candidates examined regular, in git's order, as entries allocated
  // from `texts`; call after the examiner finished.
  std::span<const std::string_view> offered() {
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

// Keeps the tracked paths that may be offered, in git's order, reading
// "ls-files -z" output while git still writes it.
PathList offered_files(const std::filesystem::path& root, GitChild& listing) {
  // Every examination is relative to one handle on the root inspected.
  // Without it every examination fails and nothing is offered.
  const UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  TreeWalk walk(root_fd.get(), kWalkBudget, kWalkFolderBudget);
  auto texts = std::make_unique<PathArena>();
  PathArena scratch;
  Examiner examiner(root_fd.get(), walk);
  ListingSorter sorter(examiner, *texts, scratch);
  read_listing(listing, *texts, sorter);
  // What the walk has not reached by now is examined the ordinary way.
  walk.stop();
  sorter.close();
  examiner.finish();
  const auto offered = sorter.offered();
  return PathList(std::move(texts), offered);
}

}  // namespace

bool sensitive_path(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (sensitive_component(path.substr(start, slash - start))) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

OrderedJson to_json(const RepositorySummary& summary) {
  OrderedJson j;
  j["root"] = summary.root;
  j["branch"] = summary.branch;
  OrderedJson files = OrderedJson::array();
  for (std::string_view path : summary.files) files.push_back(path);
  j["files"] = std::move(files);
  return j;
}

std::expected<RepositorySummary, std::string> inspect_repository(const std::filesystem::path& folder) {
  auto start_dir = resolve(folder);
  if (!start_dir) return std::unexpected("フォルダーを開けません: " + start_dir.error());

  auto toplevel = run_git(*start_dir, {"rev-parse", "--show-toplevel"});
  if (!toplevel) return std::unexpected(std::move(toplevel.error()));
  if (!is_valid_utf8(*toplevel)) return std::unexpected(std::string("Gitパスを読めません"));
  // git ends the path with one line feed; anything else belongs to the name.
  if (toplevel->ends_with('\n')) toplevel->pop_back();
  auto root = resolve(std::filesystem::path(std::move(*toplevel)));
  if (!root) return std::unexpected("Gitのルートを確認できません: " + root.error());

  // Both commands run at once; their outcomes are judged in their own order.
  auto branch_child = start_git(*root, {"branch", "--show-current"});
  if (!branch_child) return std::unexpected(std::move(branch_child.error()));
  auto listing_child = start_git(*root, {"ls-files", "-z"});
  PathList files;
  if (listing_child) files = offered_files(*root, *listing_child);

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
