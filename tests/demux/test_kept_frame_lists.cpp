#include "demux/kept_frame_lists.h"

#include <gtest/gtest.h>

namespace vexa::test {
namespace {

// A list given back serves the next request it fits, emptied, with its memory; a larger request
// gets a list of its own, and a list that grew far past what lists are reserved for is not kept.
TEST(KeptFrameLists, AGivenBackListServesTheNextRequestItFits) {
  FrameList list = TakeFrameList(8196);
  ASSERT_GE(list.capacity(), 8196u);
  list.resize(10);
  const FrameEntry* memory = list.data();
  GiveFrameList(std::move(list));

  FrameList larger = TakeFrameList(20000);
  EXPECT_GE(larger.capacity(), 20000u);
  EXPECT_NE(larger.data(), memory);
  FrameList again = TakeFrameList(4000);
  EXPECT_EQ(again.data(), memory);
  EXPECT_TRUE(again.empty());

  FrameList grown;
  grown.resize(200000);
  GiveFrameList(std::move(grown));
  GiveFrameList(std::move(again));
  // Had the grown list been kept, it would stand first.
  EXPECT_EQ(TakeFrameList(1).data(), memory);
}

}  // namespace
}  // namespace vexa::test
