// Tests of the path list and its arena: paths across many blocks survive
// copies, and allocations are aligned and never overlap.
#include "repo/path_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// Enough text for several blocks, with one path longer than the first block
// and empty paths among them: every path reads back, in order, and a copy
// outlives the list it was made from.
TEST(PathList, HoldsManyPathsAcrossBlocksAndCopiesThem) {
  std::vector<std::string> paths;
  for (int i = 0; i < 50'000; ++i) paths.push_back("src/folder" + std::to_string(i % 97) + "/file" + std::to_string(i));
  paths.insert(paths.begin() + 7, std::string(300'000, 'x'));
  paths.insert(paths.begin() + 9, "");
  paths.push_back("");

  PathList copy;
  {
    const PathList list(paths);
    ASSERT_EQ(list.size(), paths.size());
    EXPECT_EQ(list, paths);
    EXPECT_EQ(list[7].size(), 300'000u);
    copy = list;
  }
  EXPECT_EQ(copy, paths);
  EXPECT_EQ(static_cast<std::vector<std::string>>(copy), paths);
  PathList moved = std::move(copy);
  EXPECT_EQ(moved, paths);
  EXPECT_TRUE(PathList().empty());
  EXPECT_EQ(PathList({"a", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(PathList({"a", "b"}) == (std::vector<std::string>{"a"}));
}

// Every allocation is aligned as asked and none overlaps another, including
// those that need a block of their own.
TEST(PathArena, AllocationsAreAlignedAndDisjoint) {
  PathArena arena;
  struct Piece {
    unsigned char* at;
    std::size_t size;
  };
  std::vector<Piece> pieces;
  const std::size_t sizes[] = {0, 1, 3, 24, 100, 4096, 70'000, 3'000'000};
  const std::size_t aligns[] = {1, 8, 16, 4096};
  int fill = 0;
  for (int round = 0; round < 4; ++round) {
    for (std::size_t size : sizes) {
      for (std::size_t align : aligns) {
        auto* at = static_cast<unsigned char*>(arena.allocate(size, align));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % align, 0u) << size << " " << align;
        std::memset(at, fill++ & 0xFF, size);
        pieces.push_back({at, size});
      }
    }
  }
  fill = 0;
  for (const Piece& piece : pieces) {
    const auto expected = static_cast<unsigned char>(fill++ & 0xFF);
    for (std::size_t i = 0; i < piece.size; i += 997) {
      ASSERT_EQ(piece.at[i], expected);
    }
    if (piece.size > 0) {
      ASSERT_EQ(piece.at[piece.size - 1], expected);
    }
  }
  EXPECT_STREQ(arena.copy("dir/name.txt"), "dir/name.txt");
}

// An arena whose first block is a large reservation, cut after what was
// written and handed to another arena: what was written stays readable as
// long as the arena that took it, whatever the cut (inside the first 64 KiB,
// past it, at the very start), and both arenas go on allocating.
TEST(PathArena, TrimmedBlockLivesOnInTheArenaThatAdoptsIt) {
  for (const std::size_t written : {std::size_t{1}, std::size_t{100'000}, std::size_t{0}}) {
    PathArena taker;
    std::memset(taker.allocate(1000, 8), 't', 1000);
    const char* kept = nullptr;
    {
      PathArena reserved(std::size_t{64} << 20);
      auto* start = static_cast<char*>(reserved.allocate(written + 1, 16));
      std::memset(start, 'r', written + 1);
      reserved.trim(start + written);
      kept = start;
      taker.adopt(std::move(reserved));
      std::memset(reserved.allocate(4096, 8), 'n', 4096);  // a fresh block of its own
    }
    EXPECT_EQ(std::string(kept, written), std::string(written, 'r')) << written;
    std::memset(taker.allocate(1 << 20, 8), 'm', 1 << 20);
    EXPECT_EQ(std::string(kept, written), std::string(written, 'r')) << written;
  }
}

}  // namespace
}  // namespace kelvo
