// The input's bulk readers: runs of element headers skipped under one lock, and the byte
// pattern searches that read whole blocks of the cache, with matches that straddle two blocks,
// bounds on both sides and a source that fails part of the way.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/ebml_source.h"
#include "support/ebml_writer.h"

namespace vexa::test {
namespace {

constexpr uint64_t kBlock = EbmlInput::kBlockSize;
constexpr uint8_t kId[4] = {0x1F, 0x43, 0xB6, 0x75};

// Three and a half blocks of a repeated filler (by default the pattern's first byte everywhere,
// the worst case for a search by that byte) with the pattern at each of the given positions.
std::vector<uint8_t> WithPatternAt(const std::vector<uint64_t>& positions, std::vector<uint8_t> filler = {0x1F}) {
  std::vector<uint8_t> bytes(3 * kBlock + kBlock / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = filler[i % filler.size()];
  for (uint64_t p : positions) std::copy(std::begin(kId), std::end(kId), bytes.begin() + static_cast<long>(p));
  return bytes;
}

TEST(EbmlScan, FindsEveryPatternForwardAndBackwardAcrossBlocks) {
  // At the start, straddling the first and the second block boundary, with its first byte alone
  // before a piece boundary, at a block start, and ending with the data; between them the
  // pattern's first byte everywhere, its first two or three bytes over and over (near misses at
  // every offset), or nothing of it.
  const std::vector<uint64_t> positions = {0,          kBlock - 2,  2 * kBlock - 3, 2 * kBlock + kBlock / 2 - 1,
                                           3 * kBlock, 3 * kBlock + kBlock / 2 - 4};
  const std::vector<std::vector<uint8_t>> fillers = {{0x1F}, {0x1F, 0x43}, {0x1F, 0x43, 0xB6}, {0x00}};
  for (const std::vector<uint8_t>& filler : fillers) {
    SCOPED_TRACE(testing::Message() << "filler of " << filler.size() << " starting " << int{filler[0]});
    EbmlSource source(WithPatternAt(positions, filler));
    ASSERT_TRUE(source.Opened());
    EbmlInput& input = source.Input();
    const uint64_t length = input.Length();

    std::vector<uint64_t> forward;
    for (uint64_t low = 0;;) {
      const std::optional<uint64_t> at = input.FindForward(low, length, kId, 4);
      if (!at) break;
      forward.push_back(*at);
      low = *at + 1;
    }
    EXPECT_EQ(forward, positions);

    std::vector<uint64_t> backward;
    for (uint64_t high = length;;) {
      const std::optional<uint64_t> at = input.FindBackward(0, high, kId, 4);
      if (!at) break;
      backward.push_back(*at);
      high = *at;
    }
    EXPECT_EQ(backward, std::vector<uint64_t>(positions.rbegin(), positions.rend()));

    // The bounds: low is a candidate, high is not.
    EXPECT_EQ(input.FindForward(kBlock - 2, kBlock - 1, kId, 4), kBlock - 2);
    EXPECT_EQ(input.FindForward(kBlock - 1, 2 * kBlock - 3, kId, 4), std::nullopt);
    EXPECT_EQ(input.FindBackward(kBlock - 1, 2 * kBlock - 3, kId, 4), std::nullopt);
    EXPECT_EQ(input.FindBackward(kBlock - 2, kBlock - 1, kId, 4), kBlock - 2);
    // A match whose last bytes lie past the data is none.
    EXPECT_EQ(input.FindForward(length - 3, length, kId, 4), std::nullopt);
  }
}

TEST(EbmlScan, ABlockTheSourceCannotDeliverHoldsNoMatch) {
  const std::vector<uint64_t> positions = {10, kBlock + 10, 2 * kBlock + 10};
  EbmlSourceOptions options;
  options.failReadsAt = kBlock + 100;
  EbmlSource source(WithPatternAt(positions), options);
  ASSERT_TRUE(source.Opened());
  EbmlInput& input = source.Input();
  EXPECT_EQ(input.FindForward(11, input.Length(), kId, 4), 2 * kBlock + 10);
  EXPECT_EQ(input.FindBackward(0, 2 * kBlock, kId, 4), 10u);
}

// SkipUntil walks the same headers as ReadHeader and SkipData one at a time would.
TEST(EbmlScan, SkipUntilStopsWhereTheOneByOneWalkWould) {
  EbmlWriter w;
  for (int i = 0; i < 1000; ++i) w.Void(0);
  w.UInt(0x4286, 1);
  for (int i = 0; i < 10; ++i) w.Void(3);
  EbmlSource source(w.Data());
  ASSERT_TRUE(source.Opened());
  EbmlInput& input = source.Input();
  int seen = 0;
  ElementHeader header;
  ASSERT_TRUE(input.SkipUntil(header, [&](const ElementHeader& h) {
    ++seen;
    return h.IdNumber() == 0x4286;
  }));
  EXPECT_EQ(seen, 1001);
  EXPECT_EQ(header.position, 2000u);
  EXPECT_EQ(input.GetCursor(), header.DataStart());
  // To the end: the next header read fails, with the cursor at the end of the data.
  input.SkipData(header);
  EXPECT_FALSE(input.SkipUntil(header, [](const ElementHeader&) { return false; }));
  EXPECT_EQ(input.GetCursor(), input.Length());
}

}  // namespace
}  // namespace vexa::test
