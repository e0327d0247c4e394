// The allocation watch's replaced operator new and delete: live blocks kept in
// a fixed table from malloc, so the hooks never call themselves, and freed
// blocks searched for the secret.
#include "allocation_watch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace kelvo::testing {
namespace {

// A fixed open-addressing table of live blocks, in memory from malloc so the
// hooks never recurse into operator new.
constexpr std::size_t kSlots = std::size_t{1} << 20;
struct Slot {
  void* block;
  std::size_t size;
};
char tombstone_mark;
// Its address is a pointer malloc cannot return, so it can mark freed entries without a separate
// flag.
void* const kTombstone = &tombstone_mark;

// Guards every global below, both in the hooks and in the AllocationWatch members.
std::atomic_flag table_lock = ATOMIC_FLAG_INIT;
Slot* table = nullptr;
// False until the constructor has installed the table, and false again once the destructor starts,
// so hooks in between never touch a null or freed table.
bool armed = false;
char needle[256];
std::size_t needle_size = 0;
std::size_t unwiped = 0;
std::size_t zero_count_blocks = 0;
// Sizes of tracked blocks that were all zero when freed. After 4096 entries, further sizes are
// dropped, so zeroed_frees counts at most that many.
std::size_t zero_sizes[4096];
// Address set by watch_block. forget clears it on the first matching free, so a later block at the
// same address is not reported again.
const void* watched = nullptr;
bool watched_freed = false;
bool watched_zeroed = false;
std::size_t watched_size = 0;

struct TableLock {
  // Spins until test_and_set finds the flag clear. The acquire here and the release in the
  // destructor order table accesses between threads. Code run under this lock must not allocate,
  // or the hook would spin on a lock its own thread holds.
  TableLock() {
    while (table_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TableLock() { table_lock.clear(std::memory_order_release); }
};

// Drops the low four address bits, multiplies, and keeps the remainder by kSlots (2^20), which is
// the low 20 bits of the wrapped product. For example, block 0x1000 gives 0x100, and 0x100 times
// the constant ends in 0xC1500, the start slot.
std::size_t slot_of(const void* block) {
  return (reinterpret_cast<std::uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull % kSlots;
}

bool holds_needle(const void* block, std::size_t size) {
  // An empty needle matches nothing, and a block shorter than the needle is never searched.
  return needle_size != 0 && size >= needle_size && memmem(block, size, needle, needle_size) != nullptr;
}

bool all_zero(const void* block, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

void record(void* block, std::size_t size) {
  TableLock lock;
  if (!armed) return;
  // Linear probe from the hash slot, wrapping at the end. The first empty or tombstone entry takes
  // the block. If every entry is live, the block goes untracked.
  for (std::size_t i = slot_of(block), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
    if (table[i].block == nullptr || table[i].block == kTombstone) {
      table[i] = {block, size};
      return;
    }
  }
}

void forget(void* block) {
  TableLock lock;
  if (!armed || block == nullptr) return;
  // Follows the same probe sequence as record, stepping over tombstones. An empty entry ends the
  // chain without finding the block.
  for (std::size_t i = slot_of(block), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
    if (table[i].block == nullptr) return;  // not tracked
    if (table[i].block == block) {
      const std::size_t size = table[i].size;
      table[i].block = kTombstone;
      // Both content checks read the block before release hands it to free, so they see what the
      // program left in it.
      if (holds_needle(block, size)) ++unwiped;
      const bool zero = all_zero(block, size);
      if (zero && zero_count_blocks < std::size(zero_sizes)) zero_sizes[zero_count_blocks++] = size;
      if (block == watched) {
        watched_freed = true;
        watched_zeroed = zero;
        watched_size = size;
        watched = nullptr;
      }
      return;
    }
  }
}

void* allocate(std::size_t size) {
  // A zero-byte request still gets a one-byte block, but size 0 is recorded. On free it therefore
  // counts as all zero and never as holding the needle.
  void* block = std::malloc(size == 0 ? 1 : size);
  // The nothrow forms below turn this into nullptr.
  if (block == nullptr) throw std::bad_alloc();
  record(block, size);
  return block;
}

void release(void* block) noexcept {
  // Must run before free: forget reads the block's bytes, and after free another thread could get
  // and record the same address.
  forget(block);
  std::free(block);
}

}  // namespace

AllocationWatch::AllocationWatch(std::string_view text) {
  // Allocated before taking the lock, and with calloc, so every entry starts with a null block
  // (empty). calloc does not go through the replaced operator new.
  Slot* fresh = static_cast<Slot*>(std::calloc(kSlots, sizeof(Slot)));
  TableLock lock;
  table = fresh;
  // Texts longer than the 256-byte buffer are cut. A 300-byte text is searched for by its first
  // 256 bytes only.
  needle_size = text.size() < sizeof(needle) ? text.size() : sizeof(needle);
  std::memcpy(needle, text.data(), needle_size);
  unwiped = 0;
  zero_count_blocks = 0;
  watched = nullptr;
  watched_freed = watched_zeroed = false;
  watched_size = 0;
  // Set last, inside the lock, so no hook sees the new table before the counters are reset.
  armed = true;
}

AllocationWatch::~AllocationWatch() {
  Slot* old;
  {
    TableLock lock;
    // The table is detached under the lock but freed after it is released. Hooks waiting on the
    // lock then find armed false and return.
    armed = false;
    old = table;
    table = nullptr;
  }
  std::free(old);
}

std::size_t AllocationWatch::unwiped_frees() const {
  TableLock lock;
  return unwiped;
}

std::size_t AllocationWatch::live_copies() const {
  TableLock lock;
  std::size_t copies = 0;
  // Scans all kSlots entries under the lock, reading each live block. Allocations on other threads
  // wait meanwhile.
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (table[i].block != nullptr && table[i].block != kTombstone && holds_needle(table[i].block, table[i].size)) {
      ++copies;
    }
  }
  return copies;
}

std::size_t AllocationWatch::zeroed_frees(std::size_t min_size) const {
  TableLock lock;
  std::size_t count = 0;
  // With min_size 0, every recorded zeroed free is counted.
  for (std::size_t i = 0; i < zero_count_blocks; ++i) count += zero_sizes[i] >= min_size ? 1 : 0;
  return count;
}

void AllocationWatch::watch_block(const void* block) {
  TableLock lock;
  // Resets the outcome flags but not watched_size, which keeps the previous watched free's size
  // until the next one.
  watched = block;
  watched_freed = watched_zeroed = false;
}

bool AllocationWatch::watched_block_freed() const {
  TableLock lock;
  return watched_freed;
}

bool AllocationWatch::watched_block_zeroed() const {
  TableLock lock;
  return watched_zeroed;
}

std::size_t AllocationWatch::watched_block_size() const {
  TableLock lock;
  return watched_size;
}

}  // namespace kelvo::testing

// The replacements. Aligned forms are left to the library: nothing here uses them.
void* operator new(std::size_t size) { return kelvo::testing::allocate(size); }
// Scalar and array forms share one path, so either delete form finds the block in the table.
void* operator new[](std::size_t size) { return kelvo::testing::allocate(size); }
// The bad_alloc thrown by allocate becomes nullptr here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return kelvo::testing::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return kelvo::testing::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { kelvo::testing::release(block); }
void operator delete[](void* block) noexcept { kelvo::testing::release(block); }
// The size passed to sized delete is ignored; forget uses the size recorded at allocation.
void operator delete(void* block, std::size_t) noexcept { kelvo::testing::release(block); }
void operator delete[](void* block, std::size_t) noexcept { kelvo::testing::release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { kelvo::testing::release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { kelvo::testing::release(block); }
