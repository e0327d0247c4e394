// The folder examiner's work: matching a folder's entries against its tracked
// names, the per-file fallback, and the hand-over between the two threads.
#include "repo/folder_examiner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>

#include "platform/folder_entries.h"

namespace kelvo {
namespace {

// Listing a folder the walk has not listed costs three system calls: open, one
// read of its entries (reading stops once every tracked name was found; a
// name that is not there costs a second read) and close. From this many
// tracked names on, that is fewer calls than a status call per file.
constexpr std::size_t kMinListedNames = 4;

// The members of one folder by name, for matching the folder's entries: one
// hash and usually one comparison per entry. Open addressing, at most half
// full, each slot with its member's hash so that a probe past another name
// rarely reads that name; names that collide in longer runs than an honest
// folder makes turn the table down, and the folder is then examined path by
// path. A thread's tables share one buffer, so a folder of ordinary size
// costs no allocation.
class NameTable {
 public:
  explicit NameTable(const std::vector<Candidate*>& members)
      : mask_(std::bit_ceil(2 * members.size()) - 1), slots_(storage(mask_ + 1)) {
    for (Candidate* c : members) {
      const std::size_t h = hash(c->name());
      std::size_t at = h & mask_;
      for (std::size_t probes = 0; slots_[at].member != nullptr; at = (at + 1) & mask_) {
        if (++probes > kMaxProbes) {
          usable_ = false;
          return;
        }
      }
      slots_[at] = {h, c};
    }
  }

  bool usable() const { return usable_; }

  // Calls `f` with every member called `key` (one, or several when git lists a path more than once).
  template <typename F>
  void for_each_named(std::string_view key, F f) const {
    const std::size_t h = hash(key);
    std::size_t at = h & mask_;
    for (std::size_t probes = 0; slots_[at].member != nullptr && probes <= kMaxProbes; at = (at + 1) & mask_, ++probes) {
      if (slots_[at].hash == h && slots_[at].member->name() == key) f(slots_[at].member);
    }
  }

 private:
  static constexpr std::size_t kMaxProbes = 64;
  // The slots a thread keeps for its tables (a mebibyte); a larger table has its own.
  static constexpr std::size_t kKeptSlots = std::size_t{1} << 16;

  struct Slot {
    std::size_t hash;
    Candidate* member;
  };

  // `size` empty slots.
  std::span<Slot> storage(std::size_t size) {
    thread_local std::vector<Slot> kept;
    std::vector<Slot>& slots = size <= kKeptSlots ? kept : own_;
    if (slots.size() < size) slots.resize(size);
    std::fill_n(slots.begin(), size, Slot{});
    return {slots.data(), size};
  }

  // Eight bytes at a time; file names are short. The table indexes by the
  // low bits, which a multiply fills from the low bytes of each word only, so
  // the sum is finished by a full mix: names that differ in their last digits
  // alone (numbered files) must not all land in one run.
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
    // Every bit of the sum reaches every bit of the result.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }

  std::vector<Slot> own_;
  std::size_t mask_;
  std::span<Slot> slots_;
  bool usable_ = true;
};

// What matching a folder's entries against its members has come to.
enum class Match { kGoing, kAllFound, kTooMany };

// The entry at `at` of a batch the system's listing gave, as the walk keeps one.
WalkedEntry next_listed(std::string_view records, std::size_t& at) {
  const platform::EntryRecord& entry = platform::next_entry(records, at);
  return {entry.type, std::string_view(entry.name(), entry.name_size())};
}

// Sets the kind of every member of `table` that the entries in `records`
// (read one by one with `next`) name, counting the members still not found in
// `missing` and the entries seen in `entries`. Stops once every member was
// found, or once more than `max_entries` entries were seen.
template <typename Next>
Match match_entries(const NameTable& table, std::string_view records, Next next, std::size_t max_entries,
                    std::size_t& entries, std::size_t& missing) {
  for (std::size_t at = 0; at < records.size();) {
    const WalkedEntry entry = next(records, at);
    if (++entries > max_entries) return Match::kTooMany;
    const EntryKind kind = entry.is(platform::EntryType::kRegular)   ? EntryKind::kRegular
                           : entry.is(platform::EntryType::kUnknown) ? EntryKind::kUnknown
                                                                     : EntryKind::kOther;
    // A folder holds each name once, so each member is found at most once.
    table.for_each_named(entry.name, [&](Candidate* c) {
      c->kind = kind;
      --missing;
    });
    if (missing == 0) return Match::kAllFound;
  }
  return Match::kGoing;
}

// Sets the kind of every candidate of `group` from the entries of its folder
// (relative to `root_fd`, "" for the root) and their types: one listing
// instead of a status call per file, which is what makes large repositories
// cheap. The walk's listing of the folder (`listed`) is used when it has one,
// so most folders need no system call at all; a listing of its own is read
// only until every member has been found. Leaves the group kUnknown (status
// calls follow) when the folder cannot be read, an entry's type is not
// reported, or the folder holds far more entries than tracked names, so that
// the listing never costs much more than the calls it replaces.
void classify_by_listing(int root_fd, const std::string_view* listed, FolderGroup& group) {
  int dir_fd = -1;
  if (listed == nullptr) {
    const std::string dir_path = group.dir.empty() ? std::string(".") : std::string(group.dir);
    dir_fd = ::openat(root_fd, dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
  }
  platform::FolderEntries folder(dir_fd);

  auto& members = group.members;
  // A listing of its own is read to its end, so a name not in it is absent;
  // the walk's listing may lack a name that exists, which is then examined on
  // its own.
  for (Candidate* c : members) c->kind = listed == nullptr ? EntryKind::kOther : EntryKind::kUnknown;
  const auto give_up = [&] {
    for (Candidate* c : members) c->kind = EntryKind::kUnknown;
  };
  NameTable table(members);
  if (!table.usable()) return give_up();

  const std::size_t max_entries = 4 * members.size() + 64;
  std::size_t entries = 0;
  std::size_t missing = members.size();
  if (listed != nullptr) {
    if (match_entries(table, *listed, next_walked, max_entries, entries, missing) == Match::kTooMany) give_up();
    return;
  }
  alignas(platform::EntryRecord) char buffer[32768];
  while (true) {
    const ssize_t n = folder.read(buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0) return give_up();
    switch (match_entries(table, std::string_view(buffer, static_cast<std::size_t>(n)), next_listed, max_entries,
                          entries, missing)) {
      case Match::kGoing:
        break;
      case Match::kAllFound:
        return;
      case Match::kTooMany:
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

}  // namespace

std::size_t examine(int root_fd, TreeWalk& walk, FolderGroup& group) {
  // A folder the walk has listed costs no system call at all.
  const std::string_view* listed = walk.listed(group.dir);
  // Whatever the walk would list from here on is wasted work.
  if (listed == nullptr) walk.skip(group.dir);
  if (listed != nullptr || group.members.size() >= kMinListedNames) classify_by_listing(root_fd, listed, group);
  std::size_t one_by_one = 0;
  for (Candidate* c : group.members) {
    if (c->kind == EntryKind::kUnknown) {
      c->kind = is_regular_file_at(root_fd, c->path) ? EntryKind::kRegular : EntryKind::kOther;
      ++one_by_one;
    }
  }
  return one_by_one;
}

void Examiner::add(FolderGroup&& group) {
  pending_members_ += group.members.size();
  pending_.push_back(std::move(group));
  if (pending_members_ >= kBatchMembers) hand_over();
}

void Examiner::finish() {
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

void Examiner::hand_over() {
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

void Examiner::work() {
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

}  // namespace kelvo
