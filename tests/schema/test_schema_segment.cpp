// Placement of level-1 elements in the Segment record, and the records' value semantics.
#include <gtest/gtest.h>

#include <vector>

#include "load_util.h"
#include "schema/segment.h"
#include "support/ebml_source.h"
#include "support/ebml_writer.h"

namespace vexa::test {
namespace {

// Feeds every level-1 element of bytes (a sequence of elements) to LoadLevelOneElement in turn,
// and returns what each call returned.
std::vector<bool> PlaceAll(const Bytes& bytes, Segment& segment) {
  EbmlSource source(bytes);
  std::vector<bool> results;
  ElementHeader header;
  while (source.Input().ReadHeader(header)) {
    const uint64_t end = header.DataStart() + header.DataSize();
    results.push_back(LoadLevelOneElement(segment, header, source.Input()));
    source.Input().SetCursor(end);  // past a failed element too
    header.Clear();
  }
  return results;
}

EbmlWriter TracksWith(uint64_t trackNumber) {
  return EbmlWriter().Master(0x1654AE6B, EbmlWriter().Master(0xAE, EbmlWriter().UInt(0xD7, trackNumber)));
}

TEST(SchemaSegment, LevelOneElementsLandInTheirPlaces) {
  EbmlWriter w;
  w.Raw({0xEC, 0x80});  // position 0 holds no record in a real file; keep it out of the way
  w.Master(0x114D9B74, EbmlWriter().Master(0x4DBB, EbmlWriter().UInt(0x53AB, 0x1549A966)));
  w.Master(0x1549A966, EbmlWriter().UInt(0x2AD7B1, 1000000).String(0x7BA9, "first"));
  w.Raw(TracksWith(1).Data());
  w.Master(0x1654AE6B, EbmlWriter().Master(0xAE, EbmlWriter().UInt(0x88, 0, 0)));  // fails
  w.Master(0x114D9B74, EbmlWriter());
  w.OpenCluster(0).Close();
  w.Master(0x1549A966, EbmlWriter().String(0x7BA9, "second"));
  w.Master(0x1C53BB6B, EbmlWriter().Master(0xBB, EbmlWriter().UInt(0xB3, 0)));
  w.Master(0x1941A469, EbmlWriter().Master(0x61A7, EbmlWriter().String(0x466E, "a")));
  w.Master(0x1254C367, EbmlWriter().Master(0x7373, EbmlWriter()));
  w.Master(0x1043A770, EbmlWriter().Master(0x45B9, EbmlWriter().UInt(0x45BC, 1)));
  w.Master(0x1043A770, EbmlWriter().Master(0x45B9, EbmlWriter().UInt(0x45BC, 2)));
  w.Raw(TracksWith(2).Data());
  Segment segment;
  const std::vector<bool> results = PlaceAll(w.Data(), segment);
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, true, false, true, true, true, true, true, true,
                                        true, true, true}));
  // Info: one record, the later element's values replacing where present.
  EXPECT_EQ(segment.info.TimecodeScale.value, 1000000u);
  EXPECT_EQ(CStr(segment.info.Title), "second");
  // Lists in the order loaded, the failed Tracks not among them.
  ASSERT_EQ(segment.tracks.size(), 2u);
  EXPECT_EQ(segment.tracks[0].entries.at(0).TrackNumber.value, 1u);
  EXPECT_EQ(segment.tracks[1].entries.at(0).TrackNumber.value, 2u);
  ASSERT_EQ(segment.seekHeads.size(), 2u);
  EXPECT_EQ(segment.seekHeads[0].seeks.size(), 1u);
  EXPECT_TRUE(segment.seekHeads[1].seeks.empty());
  EXPECT_EQ(segment.cues.size(), 1u);
  EXPECT_EQ(segment.attachments.size(), 1u);
  EXPECT_EQ(segment.tags.size(), 1u);
  ASSERT_EQ(segment.chapters.size(), 2u);
  EXPECT_EQ(segment.chapters[1].editions.at(0).EditionUID.value, 2u);
  EXPECT_EQ(segment.segmentDuration, 0u);
}

TEST(SchemaSegment, FreshRecordIsEmpty) {
  const Segment segment;
  EXPECT_EQ(segment.id, 0x18538067u);
  EXPECT_EQ(segment.info, Info());
  EXPECT_TRUE(segment.tracks.empty() && segment.seekHeads.empty() && segment.cues.empty() &&
              segment.attachments.empty() && segment.tags.empty() && segment.chapters.empty());
  EXPECT_EQ(segment.segmentDuration, 0u);
}

TEST(SchemaSegment, CopyIsDeepAndComparesEqual) {
  EbmlWriter w;
  w.Void(0).Raw(TracksWith(1).Data());
  w.Master(0x1254C367, EbmlWriter().Master(
                           0x7373, EbmlWriter().Master(0x67C8, EbmlWriter().Master(0x67C8, EbmlWriter()))));
  Segment original;
  PlaceAll(w.Data(), original);
  original.segmentDuration = 5;
  Segment copy = original;
  EXPECT_EQ(copy, original);
  copy.tracks[0].entries[0].TrackNumber.value = 9;
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.tracks[0].entries[0].TrackNumber.value, 1u);
  copy = original;
  copy.segmentDuration = 6;
  EXPECT_NE(copy, original);
  copy = Segment();
  EXPECT_EQ(original.tags.at(0).tags.at(0).simpleTags.size(), 2u);
}

}  // namespace
}  // namespace vexa::test
