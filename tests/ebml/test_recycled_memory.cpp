#include "ebml/recycled_memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vexa::test {
namespace {

TEST(RecycledBuffer, AGivenBackBufferServesTheNextRequestItFits) {
  // Larger than what the input and the opening keep, so that no other buffer fits.
  constexpr size_t kSize = 1536 * 1024;
  uint8_t* first = nullptr;
  {
    RecycledBuffer buffer(kSize);
    ASSERT_TRUE(buffer);
    std::memset(buffer.get(), 0xAB, kSize);
    first = buffer.get();
  }
  RecycledBuffer again(kSize - 1000);
  EXPECT_EQ(again.get(), first);
  // While it is held, a request gets memory of its own, as large as asked.
  RecycledBuffer larger(2 * kSize);
  ASSERT_TRUE(larger);
  EXPECT_NE(larger.get(), first);
  std::memset(larger.get(), 0xCD, 2 * kSize);
  // Moved, the memory goes with the buffer and is given back once.
  RecycledBuffer moved(std::move(larger));
  EXPECT_FALSE(larger);
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace vexa::test
