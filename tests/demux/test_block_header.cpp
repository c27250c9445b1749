// The block header both the Cluster reader and `vexa ebml` read: track number of any varint
// length, the signed relative timecode, the flags and the lacing they name.
#include <gtest/gtest.h>

#include <vector>

#include "demux/block_header.h"
#include "support/ebml_source.h"

using vexa::test::EbmlSource;

namespace {

// One header as stored and the values ReadBlockHeader must give for it. The bytes hold the track
// varint, two timecode bytes with the high byte first, and one flags byte, with no frame data
// after them.
struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint64_t track;
  uint32_t trackLength;
  int16_t timecode;
  uint8_t flags;
  Lacing lacing;
};
// gtest finds this by argument-dependent lookup, so it has to stay in HeaderCase's namespace;
// failures then show the case name.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class BlockHeaderFieldsRead : public testing::TestWithParam<HeaderCase> {};

TEST_P(BlockHeaderFieldsRead, FieldsAndLacingAsStored) {
  const HeaderCase& c = GetParam();
  EbmlSource source(c.bytes);
  ASSERT_TRUE(source.Opened());
  source.Input().SetCursor(0);
  BlockHeaderFields fields;
  ASSERT_TRUE(ReadBlockHeader(source.Input(), &fields));
  EXPECT_EQ(fields.trackNumber, c.track);
  EXPECT_EQ(fields.trackNumberLength, c.trackLength);
  EXPECT_EQ(fields.timecode, c.timecode);
  EXPECT_EQ(fields.flags, c.flags);
  EXPECT_EQ(fields.GetLacing(), c.lacing);
  // The cursor must stop right behind the flags: the varint plus two timecode bytes and one flags
  // byte, so 5 for TwoByteTrackFixed.
  EXPECT_EQ(source.Input().GetCursor(), c.trackLength + 3u);
}

// 0x40 0x81 without its length marker is track 129, and 0xFF 0xFE is -2. Lacing is flags & 0x06;
// the extra 0x08 in 0x0E must not change it.
INSTANTIATE_TEST_SUITE_P(
    All, BlockHeaderFieldsRead,
    testing::Values(HeaderCase{"KeyUnlaced", {0x81, 0x00, 0x10, 0x80}, 1, 1, 16, 0x80, Lacing::kNone},
                    HeaderCase{"NegativeTimecodeXiph", {0x82, 0xFF, 0xFE, 0x02}, 2, 1, -2, 0x02, Lacing::kXiph},
                    HeaderCase{"TwoByteTrackFixed", {0x40, 0x81, 0x7F, 0xFF, 0x04}, 129, 2, 32767, 0x04,
                               Lacing::kFixed},
                    HeaderCase{"InvisibleEbml", {0x85, 0x80, 0x00, 0x0E}, 5, 1, -32768, 0x0E, Lacing::kEbml}),
    [](const testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.name); });

// A first byte of 0x00 carries no length marker, so the track number alone makes the read fail.
TEST(BlockHeaderFieldsRead, NoVarintAtTheCursorIsNoHeader) {
  EbmlSource source({0x00, 0x00, 0x10, 0x80});
  ASSERT_TRUE(source.Opened());
  source.Input().SetCursor(0);
  BlockHeaderFields fields;
  EXPECT_FALSE(ReadBlockHeader(source.Input(), &fields));
}

}  // namespace
