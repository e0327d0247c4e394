// Links tests/app/allocation_watch.cpp, which replaces operator new and delete,
// so every release of a WipedText buffer can be inspected as it happens.
#include "util/wiped_text.h"

#include <gtest/gtest.h>

#include <string>

#include "allocation_watch.h"

namespace kelvo {
namespace {

using testing::AllocationWatch;

constexpr std::string_view kSecret = "wiped-text-secret-0123456789abcdef";

TEST(WipedText, DestructionZeroesTheWholeAllocation) {
  AllocationWatch watch(kSecret);
  {
    WipedText text(kSecret);
    ASSERT_EQ(text.view(), kSecret);
    watch.watch_block(text.view().data());
  }
  EXPECT_TRUE(watch.watched_block_freed());
  EXPECT_TRUE(watch.watched_block_zeroed());
  EXPECT_GE(watch.watched_block_size(), kSecret.size());
  EXPECT_EQ(watch.unwiped_frees(), 0u);
}

TEST(WipedText, GrowingZeroesEveryOutgrownBufferOverItsCapacity) {
  AllocationWatch watch(kSecret.substr(0, 20));
  WipedText text;
  for (char c : kSecret) text.push_back(c);  // grows past 32 bytes once
  text.pop_back();
  EXPECT_EQ(text.view(), kSecret.substr(0, kSecret.size() - 1));
  watch.watch_block(text.view().data());
  text.clear();
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(watch.watched_block_zeroed());
  EXPECT_EQ(watch.watched_block_size(), 64u);  // the whole capacity, not only the text
  EXPECT_EQ(watch.unwiped_frees(), 0u);
}

TEST(WipedText, ReplacementZeroesTheOldBuffer) {
  AllocationWatch watch(kSecret);
  WipedText text(kSecret);
  watch.watch_block(text.view().data());
  text = WipedText("other");
  EXPECT_TRUE(watch.watched_block_freed());
  EXPECT_TRUE(watch.watched_block_zeroed());
  EXPECT_EQ(text.view(), "other");
  EXPECT_EQ(watch.unwiped_frees(), 0u);
}

TEST(WipedText, MovingTransfersTheBufferAndCloneIsIndependent) {
  AllocationWatch watch(kSecret);
  WipedText text(kSecret);
  const char* buffer = text.view().data();
  WipedText moved(std::move(text));
  EXPECT_EQ(moved.view().data(), buffer);
  EXPECT_TRUE(text.empty());
  WipedText copy = moved.clone();
  EXPECT_NE(copy.view().data(), buffer);
  EXPECT_EQ(copy.view(), kSecret);
  EXPECT_EQ(watch.live_copies(), 2u);
  moved.clear();
  copy.clear();
  EXPECT_EQ(watch.live_copies(), 0u);
  EXPECT_EQ(watch.unwiped_frees(), 0u);
}

TEST(WipedText, TakeWipesTheSourceString) {
  AllocationWatch watch(kSecret);
  std::string source;
  source.reserve(200);  // first, so no outgrown buffer of the secret is freed unwiped
  source.assign(kSecret);
  WipedText taken = WipedText::take(source);
  EXPECT_EQ(taken.view(), kSecret);
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(watch.live_copies(), 1u);  // only the WipedText's buffer
  source.shrink_to_fit();
  taken.clear();
  EXPECT_EQ(watch.unwiped_frees(), 0u);
}

TEST(WipedText, WipeStringZeroesBeyondTheSize) {
  std::string text(kSecret);
  text.resize(3);  // the rest of the secret stays in the buffer past the size
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  wipe_string(text);
  EXPECT_TRUE(text.empty());
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << i;
}

TEST(WipedText, EmptyValuesOwnNothing) {
  WipedText empty("");
  EXPECT_TRUE(empty.empty());
  WipedText clone = empty.clone();
  EXPECT_TRUE(clone.empty());
  clone.pop_back();
  EXPECT_TRUE(clone.empty());
}

}  // namespace
}  // namespace kelvo
