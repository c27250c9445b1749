// The element list and the table made from it: levels derived from the parents, IDs whose
// length marker matches their bytes, lookups, and the defaults the records take from it.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "schema/element_table.h"
#include "schema/info.h"
#include "schema/tracks.h"

namespace ids = matroska_ids;

namespace {

struct LevelCase {
  uint32_t id;
  const char* name;
  int level;
};
void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }

class ElementLevels : public testing::TestWithParam<LevelCase> {};

TEST_P(ElementLevels, NameAndLevelFollowFromTheParents) {
  const LevelCase& c = GetParam();
  const ElementInfo* element = FindElement(c.id);
  ASSERT_NE(element, nullptr);
  EXPECT_STREQ(element->name, c.name);
  EXPECT_EQ(element->level, c.level);
}

INSTANTIATE_TEST_SUITE_P(All, ElementLevels,
                         testing::Values(LevelCase{ids::kVoid, "Void", -1}, LevelCase{ids::kCrc32, "CRC-32", -1},
                                         LevelCase{ids::kEbml, "EBML", 0}, LevelCase{ids::kSegment, "Segment", 0},
                                         LevelCase{ids::kDocType, "DocType", 1},
                                         LevelCase{ids::kCluster, "Cluster", 1},
                                         LevelCase{ids::kSimpleBlock, "SimpleBlock", 2},
                                         LevelCase{ids::kBlock, "Block", 3},
                                         LevelCase{ids::kBlockAddId, "BlockAddID", 5},
                                         LevelCase{ids::kAesSettingsCipherMode, "AESSettingsCipherMode", 7},
                                         // Self-nesting elements have the outermost one's level.
                                         LevelCase{ids::kChapterAtom, "ChapterAtom", 3},
                                         LevelCase{ids::kChapString, "ChapString", 5},
                                         LevelCase{ids::kSimpleTag, "SimpleTag", 3},
                                         LevelCase{ids::kTagString, "TagString", 4}),
                         [](const testing::TestParamInfo<LevelCase>& p) {
                           std::string name;
                           for (const char* c = p.param.name; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
                           return name;
                         });

// An ID's first byte says how many bytes it has (the position of its first set bit); a typo in
// the list would give an ID no file can hold.
TEST(ElementTable, EveryIdIsAValidEbmlIdOfItsLength) {
  for (const ElementInfo& element : ElementTable()) {
    int bytes = 1;
    while (bytes < 4 && (element.id >> (8 * bytes)) != 0) ++bytes;
    const uint32_t first = element.id >> (8 * (bytes - 1));
    EXPECT_TRUE(first & (0x100u >> bytes)) << element.name << " has a length marker for another length";
    EXPECT_EQ(first & ~((0x200u >> bytes) - 1), 0u) << element.name;
    ASSERT_NE(FindElement(element.id), nullptr);
    EXPECT_EQ(FindElement(element.id)->level, element.level) << element.name;
    EXPECT_STREQ(ElementName(element.id), element.name);
  }
}

TEST(ElementTable, UnknownIdsHaveNoEntry) {
  EXPECT_EQ(FindElement(0x4FFF), nullptr);
  EXPECT_STREQ(ElementName(0x4FFF), "Unknown");
  EXPECT_EQ(FindElement(ids::kNoParent), nullptr);
}

// The records that apply a format default take the list's.
TEST(ElementTable, RecordsApplyTheListsDefaults) {
  EXPECT_EQ(UIntDefaultOf(ids::kChannels), 1u);
  Audio audio;
  EXPECT_EQ(audio.ChannelsOrDefault(), 1u);
  audio.Channels.header.position = 10;  // present, stored as 0
  EXPECT_EQ(audio.ChannelsOrDefault(), 0u);

  TrackEntry track;
  EXPECT_EQ(UIntOrDefault(track.FlagEnabled), 1u);
  EXPECT_EQ(UIntOrDefault(track.FlagForced), 0u);
  EXPECT_EQ(UIntOrDefault(track.TrackNumber), 0u);  // no default
  track.FlagEnabled.header.position = 10;
  EXPECT_EQ(UIntOrDefault(track.FlagEnabled), 0u);
  EXPECT_EQ(track.TrackTimecodeScaleOrDefault(), 1.0);
  EXPECT_STREQ(TrackEntry::kDefaultLanguage, "eng");
  EXPECT_EQ(Info::kDefaultTimecodeScale, 1000000u);
  Info info;
  EXPECT_EQ(info.TimecodeScaleOrDefault(), 1000000u);
  EXPECT_EQ(FloatDefaultOf(ids::kTrackTimecodeScale), 1.0);
  EXPECT_EQ(FindElement(ids::kDisplayWidth)->fallback.type, ElementDefault::Type::kNone);
}

}  // namespace
