// The Cues index with its seek operations, and the Chapters records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load_util.h"
#include "schema/chapters.h"
#include "schema/cues.h"
#include "support/ebml_writer.h"

namespace vexa::test {
namespace {

// Builds Cues and Chapters elements in memory with EbmlWriter, loads them through Loaded and
// checks the records that come out. For the index, Positions and Point nest the writers, LoadCues
// turns a run of points into a record, and Times and PositionAt read it back by list order and by
// seek. The chapter tests check editions, atoms and displays field by field. Both halves end with
// a broken child element, which must make the load of the whole top element fail.
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kCuePoint = 0xBB;
constexpr uint32_t kCueTrackPositions = 0xB7;

EbmlWriter Positions(uint64_t track, uint64_t cluster) {
  return EbmlWriter().Master(kCueTrackPositions, EbmlWriter().UInt(0xF7, track).UInt(0xF1, cluster));
}

// The track is fixed at 1, so points differ in time and cluster alone. Where two share a time, the
// cluster tells which one was kept.
EbmlWriter Point(uint64_t time, uint64_t cluster) {
  return EbmlWriter().Master(kCuePoint, EbmlWriter().UInt(0xB3, time).Raw(Positions(1, cluster).Data()));
}

// A failed load is recorded with EXPECT, because ASSERT can't be used in a function that returns a
// value. The record is returned by value since loaded ends with this call.
Cues LoadCues(const EbmlWriter& points) {
  Loaded<Cues> loaded(EbmlWriter().Master(kCues, points).Data());
  EXPECT_TRUE(loaded.ok);
  return loaded.record;
}

// Keeps the stored order and doesn't sort, so comparing the result also checks the order of the
// index.
std::vector<uint64_t> Times(const Cues& cues) {
  std::vector<uint64_t> times;
  for (const CueEntry& point : cues.cuePoints) times.push_back(point.time);
  return times;
}

uint64_t PositionAt(const Cues& cues, uint64_t time) {
  // LowerBound may land on a later entry, so the time has to be compared as well. At the end, 0 is
  // returned instead of reading through End().
  const Cues::Iterator found = cues.LowerBound(time);
  EXPECT_TRUE(found != cues.End() && found->time == time) << time;
  return found != cues.End() ? found->clusterPosition : 0;
}

TEST(SchemaCues, IndexIsInUnsignedTimeOrderAndKeepsTheFirstOfATime) {
  EbmlWriter points;
  // Read as a signed number, 0xFFFFFFFFFFFFFFFF would be -1 and sort first; here it must come
  // last. Time 1000 is written with cluster 10 and then 11, and 10 must stay. The Void between the
  // points must leave no entry, so five points give four times.
  points.Crc32()
      .Raw(Point(3000, 30).Data())
      .Raw(Point(0xFFFFFFFFFFFFFFFF, 99).Data())
      .Raw(Point(1000, 10).Data())
      .Void(2)
      .Raw(Point(1000, 11).Data())
      .Raw(Point(2000, 20).Data());
  const Cues cues = LoadCues(points);
  EXPECT_TRUE(Present(cues.Crc32));
  EXPECT_EQ(Times(cues), (std::vector<uint64_t>{1000, 2000, 3000, 0xFFFFFFFFFFFFFFFF}));
  EXPECT_EQ(PositionAt(cues, 1000), 10u);
  EXPECT_EQ(PositionAt(cues, 0xFFFFFFFFFFFFFFFF), 99u);
}

// Written in descending order, with a repeated time: sorted, and the first of the time stays.
TEST(SchemaCues, CuePointsOutOfOrderAreSortedOnce) {
  EbmlWriter points;
  // The test runs before the decrement, so the body sees 9 down to 0 and not the wrapped unsigned
  // value.
  for (uint64_t time = 10; time-- > 0;) points.Raw(Point(time * 100, time).Data());
  // Time 500 was already written with cluster 5, so 77 must be dropped; the loop below expects 5
  // there.
  points.Raw(Point(500, 77).Data());
  const Cues cues = LoadCues(points);
  ASSERT_EQ(cues.cuePoints.size(), 10u);
  for (uint64_t time = 0; time < 10; ++time) EXPECT_EQ(PositionAt(cues, time * 100), time);
}

TEST(SchemaCues, CuePointValues) {
  EbmlWriter two;
  two.UInt(0xB3, 5).Raw(Positions(1, 100).Data());
  two.Master(kCueTrackPositions, EbmlWriter().UInt(0xF7, 2).UInt(0xF1, 200).UInt(0x5378, 3).UInt(0xF0, 9));
  EbmlWriter noBlock;
  noBlock.Raw(Positions(1, 300).Data());  // and no CueTime
  EbmlWriter points;
  points.Master(kCuePoint, two).Master(kCuePoint, noBlock);
  const Cues cues = LoadCues(points);
  ASSERT_EQ(cues.cuePoints.size(), 2u);
  // Two CueTrackPositions: the second one's position. Without CueTime the time is 0.
  EXPECT_EQ(PositionAt(cues, 5), 200u);
  // This point was written second but sorts first, as its time is 0.
  EXPECT_EQ(PositionAt(cues, 0), 300u);

  // The working record of one cue point holds every value of its last CueTrackPositions.
  Loaded<CuePoint> point(EbmlWriter().Master(kCuePoint, two).Data());
  ASSERT_TRUE(point.ok);
  const CueTrackPositions& p = point.record.cueTrackPositions;
  EXPECT_EQ(p.CueTrack.value, 2u);
  EXPECT_EQ(p.CueClusterPosition.value, 200u);
  EXPECT_EQ(p.CueBlockNumber.value, 3u);
  // An absent block number reads as 0, where the first point gave 3.
  Loaded<CuePoint> withoutBlock(EbmlWriter().Master(kCuePoint, noBlock).Data());
  ASSERT_TRUE(withoutBlock.ok);
  EXPECT_EQ(withoutBlock.record.cueTrackPositions.CueBlockNumber.value, 0u);
}

TEST(SchemaCues, LowerBoundAndStepBack) {
  EbmlWriter points;
  points.Raw(Point(2000, 2).Data()).Raw(Point(1000, 1).Data()).Raw(Point(3000, 3).Data());
  const Cues cues = LoadCues(points);
  ASSERT_FALSE(cues.Empty());
  struct Case {
    uint64_t time;
    // Zero can stand for "no entry" in both columns because no cue point here has time 0.
    uint64_t lowerBound;  // 0: the end
    uint64_t stepBack;    // 0: none
  };
  // For 1500, the lower bound is 2000 and one step back gives 1000, the last cue at or before the
  // wanted time. For 3500 the lower bound is the end, and stepping back from there gives the last
  // entry, 3000. From the first entry there is nothing to step back to, which is reported as
  // End().
  for (const Case& c : std::vector<Case>{
           {0, 1000, 0}, {1000, 1000, 0}, {1500, 2000, 1000}, {3000, 3000, 2000}, {3500, 0, 3000}}) {
    SCOPED_TRACE(c.time);
    const Cues::Iterator found = cues.LowerBound(c.time);
    if (c.lowerBound == 0) {
      EXPECT_EQ(found, cues.End());
    } else {
      // Must stop the test here, since the next line reads through the iterator.
      ASSERT_NE(found, cues.End());
      EXPECT_EQ(found->time, c.lowerBound);
    }
    const Cues::Iterator before = cues.StepBack(found);
    if (c.stepBack == 0) {
      EXPECT_EQ(before, cues.End());
    } else {
      ASSERT_NE(before, cues.End());
      EXPECT_EQ(before->time, c.stepBack);
    }
  }

  // With no entries, both seeks must give End(), even when StepBack starts from End().
  const Cues empty;
  EXPECT_TRUE(empty.Empty());
  EXPECT_EQ(empty.LowerBound(0), empty.End());
  EXPECT_EQ(empty.StepBack(empty.End()), empty.End());
}

TEST(SchemaCues, MalformedCuePointFailsTheCues) {
  EbmlWriter points;
  // The middle point has a readable time, 2000, but its cluster position doesn't load. Neither
  // that time nor the well-formed point 3000 after it may reach the index, so 1000 is left alone.
  points.Raw(Point(1000, 1).Data())
      .Master(kCuePoint,
              EbmlWriter().UInt(0xB3, 2000).Master(kCueTrackPositions, EbmlWriter().UInt(0xF1, 0, 0)))
      .Raw(Point(3000, 3).Data());
  Loaded<Cues> loaded(EbmlWriter().Master(kCues, points).Data());
  EXPECT_FALSE(loaded.ok);
  // What came before stays in the record being loaded; its caller drops the whole record.
  EXPECT_EQ(Times(loaded.record), (std::vector<uint64_t>{1000}));
}

constexpr uint32_t kChapters = 0x1043A770;
constexpr uint32_t kEdition = 0x45B9;
constexpr uint32_t kAtom = 0xB6;
constexpr uint32_t kDisplay = 0x80;

EbmlWriter Display(std::string_view text, std::string_view language) {
  return EbmlWriter().Master(kDisplay, EbmlWriter().String(0x85, text).String(0x437C, language));
}

TEST(SchemaChapters, EditionsAtomsAndDisplaysInFileOrder) {
  EbmlWriter nested;
  // If the nested atom leaked into its parent, UID 99 could replace 21 and "Inner" would make a
  // third display. The checks on the first atom would catch both.
  nested.UInt(0x73C4, 99).Raw(Display("Inner", "eng").Data());
  EbmlWriter first;
  first.UInt(0x73C4, 21)
      .UInt(0x91, 0)
      .UInt(0x92, 2000000000)
      .UInt(0x4598, 1)
      .Raw(Display("Start", "eng").Data())
      .Master(kAtom, nested)                     // a nested atom is not held
      .Master(0x8F, EbmlWriter().UInt(0x89, 1))  // ChapterTrack: skipped
      .Master(kDisplay, EbmlWriter().String(0x85, "Anfang").String(0x437C, "ger").String(0x437E, "de"));
  EbmlWriter second;
  // Leaves out the end time, the enabled flag and the displays, so the checks below show what
  // absent elements look like: 0 and an empty list.
  second.UInt(0x73C4, 22).UInt(0x91, 2000000000).UInt(0x98, 1).Binary(0x6E67, Bytes(16, 5));
  EbmlWriter edition;
  edition.UInt(0x45BC, 11)
      .UInt(0x45BD, 1)
      .UInt(0x45DB, 1)
      .UInt(0x45DD, 1)
      .Master(kAtom, first)
      .Master(kAtom, second);
  Loaded<Chapters> loaded(
      EbmlWriter()
          .Master(kChapters, EbmlWriter().Master(kEdition, edition).Master(kEdition, EbmlWriter()))
          .Data());
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.record.editions.size(), 2u);
  const EditionEntry& e = loaded.record.editions[0];
  EXPECT_EQ(e.EditionUID.value, 11u);
  EXPECT_EQ(e.EditionFlagHidden.value, 1u);
  EXPECT_EQ(e.EditionFlagDefault.value, 1u);
  EXPECT_EQ(e.EditionFlagOrdered.value, 1u);
  ASSERT_EQ(e.atoms.size(), 2u);

  const ChapterAtom& a = e.atoms[0];
  EXPECT_EQ(a.ChapterUID.value, 21u);
  EXPECT_EQ(a.ChapterTimeEnd.value, 2000000000u);
  EXPECT_EQ(a.ChapterFlagEnabled.value, 1u);
  ASSERT_EQ(a.displays.size(), 2u);
  EXPECT_EQ(CStr(a.displays[0].ChapString), "Start");
  EXPECT_EQ(CStr(a.displays[0].ChapLanguage), "eng");
  EXPECT_EQ(CStr(a.displays[1].ChapString), "Anfang");
  EXPECT_EQ(CStr(a.displays[1].ChapLanguage), "ger");
  EXPECT_EQ(CStr(a.displays[1].ChapCountry), "de");

  const ChapterAtom& b = e.atoms[1];
  EXPECT_EQ(b.ChapterUID.value, 22u);
  EXPECT_EQ(b.ChapterTimeStart.value, 2000000000u);
  EXPECT_EQ(b.ChapterTimeEnd.value, 0u);  // absent
  EXPECT_EQ(b.ChapterFlagHidden.value, 1u);
  EXPECT_EQ(b.ChapterFlagEnabled.value, 0u);  // absent: 0, not the format's 1
  EXPECT_EQ(b.ChapterSegmentUID.value, Bytes(16, 5));
  EXPECT_TRUE(b.displays.empty());

  // The second edition was written with no content, yet it still gets its own entry.
  EXPECT_TRUE(loaded.record.editions[1].atoms.empty());
}

TEST(SchemaChapters, FailureInAnAtomFailsTheChapters) {
  EbmlWriter atom;
  // The display is good and the start time after it is not. The failure has to pass up through the
  // atom and the edition to the Chapters element.
  atom.Master(kDisplay, EbmlWriter().String(0x85, "x")).UInt(0x91, 0, 0);
  EXPECT_FALSE(
      Loaded<Chapters>(EbmlWriter()
                           .Master(kChapters, EbmlWriter().Master(kEdition, EbmlWriter().Master(kAtom, atom)))
                           .Data())
          .ok);
}

}  // namespace
}  // namespace vexa::test
