// Blocks of memory from the system: zero-filled and usable to their last byte, large ones on a
// large-page boundary where the system is asked for large pages, and released exactly once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/platform.h"

namespace lumcrest::platform {
namespace {

TEST(MemoryBlockTest, BlocksAreZeroedAndWritableToTheirEnd) {
  constexpr size_t kLarge = MemoryBlock::kLargeBlockBytes;
  // Odd sizes show that size() gives back the request, not a rounded figure. kLarge / 2 - 1 and
  // kLarge / 2 + 3 lie on either side of the alignment check below, and kLarge + 1 needs more than
  // one large page.
  for (const size_t size : {size_t{1}, size_t{4097}, kLarge / 2 - 1, kLarge / 2 + 3, kLarge + 1}) {
    Result<MemoryBlock> b = MemoryBlock::allocate(size);
    ASSERT_FALSE(b.error) << size << ": " << b.error.text;
    ASSERT_NE(b.value.data(), nullptr);
    EXPECT_EQ(b.value.size(), size);
    size_t nonZero = 0;
    // Counted in one sum, so a dirty block gives one failure, not one per byte.
    for (size_t i = 0; i < size; ++i) nonZero += b.value.data()[i] != 0;
    EXPECT_EQ(nonZero, 0u) << size;
    for (size_t i = 0; i < size; ++i) b.value.data()[i] = static_cast<char>(i);
    EXPECT_EQ(b.value.data()[size - 1], static_cast<char>(size - 1));
#ifndef _WIN32
    if (size >= kLarge / 2) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.value.data()) % kLarge, 0u) << size;
    }
#endif
  }
}

TEST(MemoryBlockTest, MovingHandsOverTheBlock) {
  Result<MemoryBlock> a = MemoryBlock::allocate(100);
  ASSERT_FALSE(a.error);
  char* const data = a.value.data();
  data[99] = 'x';
  // A move passes on the same address and leaves the source null, so just one of the two objects
  // still has the block to release.
  MemoryBlock b(std::move(a.value));
  EXPECT_EQ(a.value.data(), nullptr);
  EXPECT_EQ(b.data(), data);
  MemoryBlock c;
  c = std::move(b);
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(c.data()[99], 'x');
  EXPECT_EQ(c.size(), 100u);
}

TEST(MemoryBlockTest, FailuresAreReported) {
  // Zero bytes is an error, not an empty success.
  Result<MemoryBlock> none = MemoryBlock::allocate(0);
  EXPECT_TRUE(none.error);
  EXPECT_EQ(none.value.data(), nullptr);

  // The fault is cleared right after the call, before the checks, so no later allocation meets it.
  injectFault(Op::allocate, 1, ENOMEM);
  Result<MemoryBlock> b = MemoryBlock::allocate(64);
  clearFaults();
  EXPECT_EQ(b.error.text, "allocate 64 bytes: " + systemReason(ENOMEM));
  EXPECT_EQ(b.value.data(), nullptr);
}

}  // namespace
}  // namespace lumcrest::platform
