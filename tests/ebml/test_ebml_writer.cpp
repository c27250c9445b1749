// The fixture writer: its encodings are what every other test's bytes rest on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/ebml_source.h"
#include "support/ebml_writer.h"
#include "support/temp_file.h"

namespace {

using namespace vexa::test;

// Without an explicit length the shortest encoding is taken that is not all ones. 126 fits one
// byte as 0xFE, but 127 would become 0xFF, the unknown size, and so moves to two bytes.
TEST(EbmlWriter, SizesAvoidTheUnknownValueUnlessAsked) {
  EXPECT_EQ(EncodeSize(0), (Bytes{0x80}));
  EXPECT_EQ(EncodeSize(126), (Bytes{0xFE}));
  EXPECT_EQ(EncodeSize(127), (Bytes{0x40, 0x7F}));
  EXPECT_EQ(EncodeSize(5, 3), (Bytes{0x20, 0x00, 0x05}));
  EXPECT_EQ(EncodeSize(127, 1), (Bytes{0xFF}));  // explicit length: any value that fits
  EXPECT_EQ(UnknownSize(2), (Bytes{0x7F, 0xFF}));
  EXPECT_EQ(UnknownSize(8), (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // One byte has 7 value bits, so 128 does not fit, and no size is longer than 8 bytes.
  EXPECT_THROW(EncodeSize(128, 1), std::invalid_argument);
  EXPECT_THROW(EncodeSize(1, 9), std::invalid_argument);

  // Signed values are stored with an offset of 2^(7n-1) - 1, which is 63 for one byte and 8191 for
  // two. 64 + 63 = 127 would be all ones, so 64 takes two bytes: 64 + 8191 = 0x203F, with the
  // marker 0x603F.
  EXPECT_EQ(EncodeSignedVint(2), (Bytes{0xC1}));  // 65 = 2 + 63
  EXPECT_EQ(EncodeSignedVint(-63), (Bytes{0x80}));
  EXPECT_EQ(EncodeSignedVint(63), (Bytes{0xFE}));
  EXPECT_EQ(EncodeSignedVint(64), (Bytes{0x60, 0x3F}));  // 64 + 8191

  EXPECT_EQ(UIntBytes(0), (Bytes{0x00}));
  EXPECT_EQ(UIntBytes(0x1234, 4), (Bytes{0, 0, 0x12, 0x34}));
  EXPECT_EQ(UIntBytes(0, 0), (Bytes{}));
  EXPECT_EQ(SIntBytes(-200), (Bytes{0xFF, 0x38}));
  EXPECT_EQ(SIntBytes(-1, 3), (Bytes{0xFF, 0xFF, 0xFF}));
  // The leading zero byte keeps the sign: 0x80 alone would read back as -128.
  EXPECT_EQ(SIntBytes(128), (Bytes{0x00, 0x80}));
  EXPECT_EQ(FloatBytes(8000.0, 4), (Bytes{0x45, 0xFA, 0x00, 0x00}));
}

TEST(EbmlWriter, LaceHeadersMatchTheirModes) {
  Block xiph;
  xiph.lacing = Lacing::kXiph;
  xiph.keyframe = true;
  xiph.frames = {Pattern(520), Pattern(7), Pattern(73)};
  const Bytes payload = BlockPayload(xiph);
  // Track 0x81, a timecode of two bytes, then flags 0x82 for keyframe and Xiph lacing. 0x02 is the
  // frame count less one. 520 is written as 255 + 255 + 10 and 7 as one byte; the last size, 73,
  // is left out because the rest of the block implies it.
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 9),
            (Bytes{0x81, 0x00, 0x00, 0x82, 0x02, 0xFF, 0xFF, 0x0A, 0x07}));
  EXPECT_EQ(payload.size(), 9u + 600u);
  EXPECT_EQ(FrameOffsets(xiph), (std::vector<uint64_t>{9, 529, 536}));

  Block ebml;
  ebml.lacing = Lacing::kEbml;
  ebml.frames = {Pattern(1), Pattern(3), Pattern(10)};
  const Bytes ebmlPayload = BlockPayload(ebml);
  // After the flags and the count less one comes the first size, 0x81 for 1, then the signed
  // difference 3 - 1 = 2 as 0xC1. The last size is again implied.
  EXPECT_EQ(Bytes(ebmlPayload.begin() + 3, ebmlPayload.begin() + 7), (Bytes{0x06, 0x02, 0x81, 0xC1}));

  Block fixed;
  fixed.lacing = Lacing::kFixed;
  fixed.frames = {Pattern(250), Pattern(250), Pattern(250), Pattern(250)};
  const Bytes fixedPayload = BlockPayload(fixed);
  EXPECT_EQ(Bytes(fixedPayload.begin() + 3, fixedPayload.begin() + 5), (Bytes{0x04, 0x03}));
  fixed.frames.push_back(Pattern(3));
  // Fixed lacing stores no sizes, so frames of unequal length cannot be written.
  EXPECT_THROW(BlockPayload(fixed), std::invalid_argument);

  Block plain;
  plain.track = 200;
  plain.timecode = -5;
  plain.invisible = true;
  plain.discardable = true;
  plain.frames = {Pattern(4)};
  const Bytes plainPayload = BlockPayload(plain);
  // Track 200 is above 126 and needs two bytes, 0x40 0xC8. -5 is 0xFFFB in two's complement, and
  // the flags are 0x08 for invisible plus 0x01 for discardable.
  EXPECT_EQ(Bytes(plainPayload.begin(), plainPayload.begin() + 5), (Bytes{0x40, 0xC8, 0xFF, 0xFB, 0x09}));
}

TEST(EbmlWriter, MastersReadBackWithTheirSizes) {
  EbmlWriter children;
  children.UInt(0xE7, 900);
  EbmlWriter w;
  w.Master(0x1F43B675, children);                              // shortest size
  w.Master(0x1F43B675, children, MasterOptions::Declared(1));  // deliberately wrong
  w.Master(0x1F43B675, children, MasterOptions::Unknown(3));
  const uint64_t openAt = w.Tell();
  w.OpenCluster(7).Void(10);
  const uint64_t inside = w.Tell();
  w.Close();
  w.Open(0x18538067, MasterOptions::Unknown()).Close();

  EbmlSource source(w.Data());
  EbmlInput& in = source.Input();
  const struct {
    uint64_t dataSize;
    uint32_t sizeLength;
    bool unknown;
  } expected[] = {
      {4, 1, false}, {1, 1, false}, {(1ull << 21) - 1, 3, true}, {3 + 12, 8, false}, {127, 1, true}};
  for (const auto& e : expected) {
    ElementHeader header;
    ASSERT_TRUE(in.ReadHeader(header));
    EXPECT_EQ(header.SizeLength(), e.sizeLength);
    EXPECT_EQ(header.IsUnknownSize(), e.unknown);
    EXPECT_EQ(header.DataSize(), e.dataSize);
    // An unknown or wrong size cannot lead to the next element, so the step is the real length of
    // the children: one ID byte, one size byte and two bytes for 900. The last master is empty,
    // but nothing is read after it.
    in.SetCursor(e.unknown || e.dataSize == 1 ? header.DataStart() + 4
                                              : header.DataStart() + header.DataSize());
  }
  // The cluster's ID takes 4 bytes, its size 8, the timecode element 3 and the Void 12.
  EXPECT_EQ(inside, openAt + 4 + 8 + 3 + 12);
  EXPECT_THROW(EbmlWriter().Close(), std::invalid_argument);
}

TEST(EbmlWriter, BlocksRecordWhereTheirFramesLie) {
  EbmlWriter w;
  w.EbmlHeader("webm").OpenSegment().OpenCluster(0);
  Block block;
  block.lacing = Lacing::kEbml;
  block.frames = {Pattern(30, 1), Pattern(5, 2), Pattern(300, 3)};
  w.BlockGroup(block, {.duration = 42, .references = {-40}});
  // The spans are taken while both masters are still open and compared with the finished bytes, so
  // Close must not move what is already written.
  const std::vector<FrameSpan> frames = w.LastFrames();
  w.Close().Close();

  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].size, block.frames[i].size());
    EXPECT_TRUE(
        std::equal(block.frames[i].begin(), block.frames[i].end(), w.Data().begin() + frames[i].offset));
  }
  // The group's other children follow the block.
  const Bytes tail = {0x9B, 0x81, 42, 0xFB, 0x81, 0xD8};
  // Duration 42, then the reference -40, whose single byte 0xD8 is its two's complement. Closing
  // the masters adds no bytes after them.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), w.Data().end() - 6));

  EbmlSource source(w.Data());
  ElementHeader header;
  ASSERT_TRUE(source.Input().ReadHeader(header));
  EXPECT_EQ(header.IdNumber(), ids::kEbml);
}

TEST(EbmlWriter, TempFileHoldsItsContentsForItsLifetime) {
  std::string path;
  {
    TempFile file(Pattern(5000, 8), ".webm");
    path = file.Path();
    EXPECT_EQ(path.substr(path.size() - 5), ".webm");
    EXPECT_EQ(ReadFileBytes(path), Pattern(5000, 8));
  }
  // The destructor at the end of the block has removed the file; only the copied path remains.
  EXPECT_THROW(ReadFileBytes(path), std::runtime_error);
}

}  // namespace
