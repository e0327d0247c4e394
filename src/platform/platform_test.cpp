// The platform layer's interfaces on real folders, memory and processes. The
// same tables run in the regular build (Linux forms) and the portable build
// (POSIX forms), so both forms must give the same results.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/data_folder.h"
#include "platform/folder_entries.h"
#include "platform/folders.h"
#include "platform/heap_block.h"
#include "platform/large_block.h"
#include "platform/process_privacy.h"
#include "platform/system_calls.h"
#include "support/temp_repo.h"
#include "util/unique_fd.h"

namespace kelvo::platform {
namespace {

using testing::TempDir;

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

TEST(OpenFolderBeneath, OpensFoldersBelowTheRootAndRefusesLinksAndEscapes) {
  TempDir dir;
  dir.write("tree/a/b/file.txt", "x");
  dir.mkdir("outside");
  dir.symlink("a", "tree/link");
  dir.symlink("../../outside", "tree/a/up");
  dir.symlink("b", "tree/a/b-link");
  const UniqueFd root(open_root_folder((dir / "tree").c_str()));
  ASSERT_TRUE(root);

  struct Case {
    std::string relative;
    std::optional<std::string> opens;  // the folder below "tree" it must open, none when refused
  };
  const std::string absolute = (dir / "tree/a").string();
  const Case cases[] = {
      {"", ""},
      {".", ""},
      {"a", "a"},
      {"a/b", "a/b"},
      {"link", std::nullopt},          // a link as the last name
      {"link/b", std::nullopt},        // a link on the way
      {"a/b-link", std::nullopt},      // a link to a folder beside it
      {"a/up", std::nullopt},          // a link out of the root
      {"..", std::nullopt},            // out of the root by name
      {"a/../../outside", std::nullopt},
      {absolute, std::nullopt},        // absolute, even to a folder below the root
      {"a/b/file.txt", std::nullopt},  // not a folder
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    const UniqueFd opened(open_folder_beneath(root.get(), c.relative.c_str()));
    EXPECT_EQ(static_cast<bool>(opened), c.opens.has_value()) << c.relative;
    if (opened && c.opens) {
      EXPECT_TRUE(same_file(opened.get(), dir / "tree" / *c.opens)) << c.relative;
    }
  }
  EXPECT_FALSE(UniqueFd(open_root_folder((dir / "tree/a/b/file.txt").c_str())));
}

// name → type number, read through FolderEntries with buffers of `size`
// bytes; checks on the way that a read leaving room for a largest record is
// the last with entries, and that no name comes twice.
std::map<std::string, unsigned> list_folder(int dir_fd, std::size_t size) {
  FolderEntries folder(dir_fd);
  EXPECT_TRUE(folder.opened());
  std::vector<std::uint64_t> words(size / 8);
  char* buffer = reinterpret_cast<char*>(words.data());
  std::map<std::string, unsigned> names;
  bool ended = false;
  while (true) {
    const ssize_t n = folder.read(buffer, size);
    EXPECT_GE(n, 0);
    if (n <= 0) break;
    EXPECT_FALSE(ended) << "entries after a read that left room";
    const std::string_view records(buffer, static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < records.size();) {
      const EntryRecord& entry = next_entry(records, at);
      EXPECT_EQ(entry.length % 8, 0u);
      EXPECT_LE(at, records.size());
      EXPECT_TRUE(names.emplace(entry.name(), entry.type).second) << entry.name();
    }
    ended = static_cast<std::size_t>(n) + kMaxEntryRecord <= size;
  }
  names.erase(".");
  names.erase("..");
  return names;
}

TEST(FolderEntries, ListsEveryEntryWithItsTypeWhateverTheBufferSize) {
  TempDir dir;
  std::map<std::string, unsigned> expected;
  // Long names, so that the folder takes many batches of either size.
  for (int i = 0; i < 600; ++i) {
    const std::string name = std::string(200, 'n') + std::to_string(i);
    dir.write("f/" + name, "x");
    expected[name] = static_cast<unsigned>(EntryType::kRegular);
  }
  dir.mkdir("f/sub");
  dir.symlink("sub", "f/link");
  expected["sub"] = static_cast<unsigned>(EntryType::kFolder);
  const UniqueFd root(open_root_folder(dir.path().c_str()));

  for (const std::size_t size : {kMaxEntryRecord, std::size_t{4096}, std::size_t{32768}}) {
    std::map<std::string, unsigned> listed = list_folder(open_folder_beneath(root.get(), "f"), size);
    ASSERT_EQ(listed.count("link"), 1u) << size;
    EXPECT_NE(listed["link"], static_cast<unsigned>(EntryType::kRegular)) << size;
    EXPECT_NE(listed["link"], static_cast<unsigned>(EntryType::kFolder)) << size;
    EXPECT_NE(listed["link"], static_cast<unsigned>(EntryType::kUnknown)) << size;
    listed.erase("link");
    EXPECT_EQ(listed, expected) << size;
  }
  EXPECT_TRUE(list_folder(open_folder_beneath(root.get(), "f/sub"), 4096).empty());

  FolderEntries none(-1);
  char buffer[kMaxEntryRecord];
  EXPECT_FALSE(none.opened());
  EXPECT_EQ(none.read(buffer, sizeof buffer), -1);
}

// Every name length against every padding: the name's NUL is always found
// in the record's last eight bytes.
TEST(FolderEntries, NameSizeComesFromTheRecordsEnd) {
  TempDir dir;
  for (std::size_t size = 1; size <= 40; ++size) dir.write("f/" + std::string(size, 'a' + static_cast<char>(size % 26)), "");
  const UniqueFd root(open_root_folder(dir.path().c_str()));
  FolderEntries folder(open_folder_beneath(root.get(), "f"));
  alignas(EntryRecord) char buffer[32768];
  std::size_t seen = 0;
  for (ssize_t n; (n = folder.read(buffer, sizeof buffer)) > 0;) {
    const std::string_view records(buffer, static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < records.size();) {
      const EntryRecord& entry = next_entry(records, at);
      EXPECT_EQ(entry.name_size(), std::strlen(entry.name())) << entry.name();
      ++seen;
    }
  }
  EXPECT_EQ(seen, 42u);  // with "." and ".."
}

TEST(LargeBlock, IsZeroFilledAndWritableToItsEnd) {
  for (const std::size_t size : {std::size_t{4096}, std::size_t{3} << 20}) {
    auto* block = static_cast<unsigned char*>(map_large_block(size));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 4096, 0u);
    EXPECT_EQ(block[0] | block[size / 2] | block[size - 1], 0) << size;
    std::memset(block, 0xA5, size);
    unmap_large_block(block, size);
  }
}

// What the wiping allocators rely on: a block's reported size covers all
// the owner may have written, and the wipe leaves none of it. (Writing past
// the true size is what the address sanitizer build would catch.)
TEST(HeapBlock, ReportedSizeCoversTheBlockAndTheWipeLeavesNoCopy) {
  constexpr std::string_view kSecret = "Bearer s3cret-access-code";
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                                 std::size_t{4096}, std::size_t{1} << 20}) {
    auto* block = static_cast<char*>(heap_allocate(size));
    ASSERT_NE(block, nullptr) << size;
    const std::size_t usable = heap_block_size(block);
    EXPECT_GE(usable, size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
    for (std::size_t i = 0; i < usable; ++i) block[i] = kSecret[i % kSecret.size()];
    wipe_memory(block, usable);
    EXPECT_EQ(std::string_view(block, usable).find_first_not_of('\0'), std::string_view::npos) << size;
    heap_release(block);
  }

  auto* zeroed = static_cast<unsigned char*>(heap_allocate_zeroed(100, 33));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_GE(heap_block_size(zeroed), 3300u);
  for (std::size_t i = 0; i < 3300; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  heap_release(zeroed);
  EXPECT_EQ(heap_allocate_zeroed(SIZE_MAX / 2, 3), nullptr);
  heap_release(nullptr);
  wipe_memory(nullptr, 10);
}

// A long-running process that handled one list of tens of megabytes keeps
// no copy of its size in the heap once the list is freed. Measured in a
// child, since the setting is the whole process's.
TEST(HeapBlock, LargeBlocksGoBackToTheSystemOnceFreed) {
#ifdef KELVO_PORTABLE
  GTEST_SKIP() << "the portable form leaves this to the C library";
#else
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    return_large_blocks_promptly();
    constexpr std::size_t kList = std::size_t{24} << 20;
    for (int round = 0; round < 3; ++round) {
      auto* block = static_cast<char*>(std::malloc(kList));
      if (block == nullptr) ::_exit(2);
      std::memset(block, 'x', kList);
      std::free(block);
    }
    // Bytes the heap holds free: the allocator may keep a little, not a list's worth.
    ::_exit(::mallinfo2().fordblks < (std::size_t{4} << 20) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a freed large block stayed in the heap";
#endif
}

TEST(UserDataFolder, ComesFromAnAbsoluteHome) {
  struct Case {
    const char* data_home;  // the desktop's own data-folder variable
    const char* home;
    std::optional<std::string> linux_form;
    std::optional<std::string> portable_form;
  };
  const Case cases[] = {
      {nullptr, "/home/u", "/home/u/.local/share", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share", "/home/u/.local/share"},
      {"relative", "/home/u", "/home/u/.local/share", "/home/u/.local/share"},
      // Only the Linux form follows the desktop's own variable.
      {"/x/data", "/home/u", "/x/data", "/home/u/.local/share"},
      {nullptr, nullptr, std::nullopt, std::nullopt},
      {nullptr, "", std::nullopt, std::nullopt},
      {"/x/data", "relative", "/x/data", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto folder = user_data_folder([&](std::string_view name) -> const char* {
      if (name == "HOME") return c.home;
      return name == "XDG_DATA_HOME" ? c.data_home : nullptr;
    });
#ifdef KELVO_PORTABLE
    const std::optional<std::string>& expected = c.portable_form;
#else
    const std::optional<std::string>& expected = c.linux_form;
#endif
    const std::string label = std::string(c.data_home ? c.data_home : "(unset)") + " " + (c.home ? c.home : "(unset)");
    ASSERT_EQ(folder.has_value(), expected.has_value()) << label;
    if (folder) {
      EXPECT_EQ(*folder, std::filesystem::path(*expected)) << label;
    } else {
      EXPECT_EQ(folder.error(), "the home folder is unknown (HOME is not set to an absolute path)");
    }
  }
}

TEST(ProcessPrivacy, LeavesNoCoreFileInThisProcessOrItsChildren) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    make_process_private();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      rlimit limit{};
      ::_exit(::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == 0 && limit.rlim_max == 0 ? 0 : 1);
    }
    int status = 0;
    ::_exit(grandchild > 0 && ::waitpid(grandchild, &status, 0) == grandchild && WIFEXITED(status)
                ? WEXITSTATUS(status)
                : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SystemCalls, PipeEndsCloseOnExecAndRandomBytesVary) {
  int fds[2];
  ASSERT_EQ(open_pipe(fds), 0);
  const UniqueFd read_end(fds[0]), write_end(fds[1]);
  EXPECT_TRUE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(fds[1], F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(::write(fds[1], "ok", 2), 2);
  char got[2];
  ASSERT_EQ(::read(fds[0], got, 2), 2);
  EXPECT_EQ(std::string_view(got, 2), "ok");

  // More than one request's worth for the portable form (256 bytes a call).
  std::vector<unsigned char> first(1000), second(1000);
  ASSERT_TRUE(fill_random(first.data(), first.size()));
  ASSERT_TRUE(fill_random(second.data(), second.size()));
  EXPECT_NE(first, second);
  EXPECT_NE(std::count(first.begin() + 900, first.end(), 0), 100);
}

}  // namespace
}  // namespace kelvo::platform
