// Real files, loaded by the level-1 scan, checked against what mkvinfo reads from the same file:
// the bundled demo file, and a file made here by ffmpeg and mkvmerge with three tracks, track
// names and languages, nested chapters, nested tags and an attachment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "load_util.h"
#include "schema/record_printer.h"
#include "support/ebml_source.h"
#include "support/mkvinfo_tree.h"
#include "support/process.h"
#include "support/temp_file.h"

namespace vexa::test {
namespace {

// The mkvinfo line of this label under node, when both mkvinfo and the record have the element.
// mkvinfo shows exactly what is stored, so a line must be there just when the element's position
// says it was present.
const MkvinfoNode* Matching(const MkvinfoNode& node, const char* label, const auto& element) {
  // A non-null result means both sides have the element, so callers can compare values without
  // further checks. If just one side has it, the mismatch is recorded here and null is returned,
  // which spares the caller a second failure for the same element.
  const MkvinfoNode* line = node.Find(label);
  EXPECT_EQ(Present(element), line != nullptr) << label;
  return Present(element) ? line : nullptr;
}

void ExpectUInt(const MkvinfoNode& node, const char* label, const UIntElement& element) {
  if (const MkvinfoNode* line = Matching(node, label, element)) {
    // Compares the number at the start of the line, so text that follows it doesn't matter.
    EXPECT_EQ(ParseLeadingNumber(line->value), element.value) << label;
  }
}

void ExpectString(const MkvinfoNode& node, const char* label, const StringElement& element) {
  if (const MkvinfoNode* line = Matching(node, label, element)) {
    EXPECT_EQ(line->value, CStr(element)) << label;
  }
}

void ExpectTimestamp(const MkvinfoNode& node, const char* label, const UIntElement& element) {
  if (const MkvinfoNode* line = Matching(node, label, element)) {
    // Both sides are in nanoseconds, the unit in which Matroska stores chapter times and default
    // durations.
    EXPECT_EQ(ParseTimestamp(line->value), element.value) << label;
  }
}

void ExpectSize(const MkvinfoNode& node, const char* label, const BinaryElement& element) {
  if (const MkvinfoNode* line = Matching(node, label, element)) {
    // Checks the number of bytes and not their content.
    EXPECT_EQ(ParseLeadingNumber(line->value), element.value.size()) << label;
  }
}

void ExpectFloat(const MkvinfoNode& node, const char* label, const FloatElement& element) {
  if (const MkvinfoNode* line = Matching(node, label, element)) {
    // std::stod takes the number at the start and ignores what follows, but throws if there is
    // none. EXPECT_DOUBLE_EQ allows the tiny difference left by printing and parsing.
    EXPECT_DOUBLE_EQ(std::stod(line->value), element.AsDouble()) << label;
  }
}

const MkvinfoNode& Only(const MkvinfoNode& node, const char* label) {
  // Static, so the reference returned for a missing line stays valid after the call. The caller
  // can go on reading an empty node, while the failure is already recorded.
  static const MkvinfoNode kNone;
  const MkvinfoNode* found = node.Find(label);
  EXPECT_NE(found, nullptr) << label;
  return found ? *found : kNone;
}

// Goes through Only and not Matching, so mkvinfo must show each of these lines, and the record's
// value is compared without asking whether the element was present.
void CompareEbmlHeader(const MkvinfoNode& head, const EBML& h) {
  EXPECT_EQ(ParseLeadingNumber(Only(head, "EBML version").value), h.EBMLVersion.value);
  EXPECT_EQ(ParseLeadingNumber(Only(head, "EBML read version").value), h.EBMLReadVersion.value);
  EXPECT_EQ(ParseLeadingNumber(Only(head, "Maximum EBML ID length").value), h.EBMLMaxIDLength.value);
  EXPECT_EQ(ParseLeadingNumber(Only(head, "Maximum EBML size length").value), h.EBMLMaxSizeLength.value);
  EXPECT_EQ(Only(head, "Document type").value, CStr(h.DocType));
  EXPECT_EQ(ParseLeadingNumber(Only(head, "Document type version").value), h.DocTypeVersion.value);
  EXPECT_EQ(ParseLeadingNumber(Only(head, "Document type read version").value), h.DocTypeReadVersion.value);
}

// Segment UID and Duration are looked up with Only and must be shown; the other four may be absent
// as long as both sides agree. Duration is a floating-point count of ticks, so it is scaled and
// then rounded to whole nanoseconds: 1000.0 ticks at a scale of 1000000 give 1000000000.
void CompareInfo(const MkvinfoNode& node, const Info& info) {
  ExpectUInt(node, "Timestamp scale", info.TimecodeScale);
  ExpectString(node, "Multiplexing application", info.MuxingApp);
  ExpectString(node, "Writing application", info.WritingApp);
  ExpectString(node, "Title", info.Title);
  // mkvinfo shows the SegmentUID in file order; the record holds it in GUID layout.
  const std::vector<uint8_t> uid = ParseHexBytes(Only(node, "Segment UID").value);
  // Guards the fixed indexes 0 to 15 below; a missing or short UID ends the comparison here.
  ASSERT_EQ(uid.size(), 16u);
  const GUID guid = info.SegmentUID.AsGuid();
  // The first four bytes form one big-endian number: 01 02 03 04 gives 0x01020304. They are
  // widened to uint32_t first, because a byte of 0x80 or more shifted by 24 doesn't fit in a
  // signed int.
  EXPECT_EQ(guid.Data1, uint32_t{uid[0]} << 24 | uint32_t{uid[1]} << 16 | uint32_t{uid[2]} << 8 | uid[3]);
  EXPECT_EQ(guid.Data2, uid[4] << 8 | uid[5]);
  EXPECT_EQ(guid.Data3, uid[6] << 8 | uid[7]);
  // The last eight bytes are compared one by one, as Data4 is a byte array and has no byte order
  // to convert.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(guid.Data4[i], uid[8 + i]);
  // Duration in ticks of TimecodeScale, shown as a time.
  EXPECT_EQ(ParseTimestamp(Only(node, "Duration").value),
            static_cast<uint64_t>(
                std::llround(info.Duration.AsDouble() * static_cast<double>(info.TimecodeScale.value))));
}

void CompareSeekHead(const MkvinfoNode& node, const SeekHead& seekHead) {
  const auto entries = node.FindAll("Seek entry");
  // Entries are paired by index, so the counts must agree before the loop reads seeks[i].
  ASSERT_EQ(entries.size(), seekHead.seeks.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    uint64_t id = 0;
    // The Seek ID is shown as separate bytes, which are joined with the first byte highest: 15 49
    // A9 66 becomes 0x1549A966, the ID of the Info element.
    for (uint8_t byte : ParseHexBytes(Only(*entries[i], "Seek ID").value)) id = id << 8 | byte;
    EXPECT_EQ(id, seekHead.seeks[i].SeekID.value);
    ExpectUInt(*entries[i], "Seek position", seekHead.seeks[i].SeekPosition);
  }
}

// mkvinfo shows the track type as a word while the record holds Matroska's number for it. Another
// word is reported as a failure instead of being passed over; a new kind of track in a test file
// needs a line here.
uint64_t TrackType(const std::string& name) {
  if (name == "video") return 1;
  if (name == "audio") return 2;
  if (name == "subtitles") return 17;
  ADD_FAILURE() << "track type " << name;
  return 0;
}

void CompareTracks(const MkvinfoNode& node, const Tracks& tracks) {
  const auto entries = node.FindAll("Track");
  ASSERT_EQ(entries.size(), tracks.entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // This is the position in the list, counted from 0, and not the stored track number.
    SCOPED_TRACE("track " + std::to_string(i));
    const MkvinfoNode& m = *entries[i];
    const TrackEntry& t = tracks.entries[i];
    ExpectUInt(m, "Track number", t.TrackNumber);
    ExpectUInt(m, "Track UID", t.TrackUID);
    // The type is shown as a word, so ExpectUInt can't be used and the line has to exist.
    EXPECT_EQ(TrackType(Only(m, "Track type").value), t.TrackType.value);
    ExpectUInt(m, "\"Default track\" flag", t.FlagDefault);
    ExpectUInt(m, "\"Enabled\" flag", t.FlagEnabled);
    ExpectUInt(m, "\"Lacing\" flag", t.FlagLacing);
    ExpectString(m, "Codec ID", t.CodecID);
    ExpectSize(m, "Codec's private data", t.CodecPrivate);
    ExpectTimestamp(m, "Default duration", t.DefaultDuration);
    ExpectString(m, "Language", t.Language);
    ExpectString(m, "Name", t.Name);
    // The video fields sit one level down, under their own node. When mkvinfo shows no such node,
    // the record must say its video part was absent too; the audio part below works the same way.
    if (const MkvinfoNode* video = m.Find("Video track")) {
      ExpectUInt(*video, "Pixel width", t.video.PixelWidth);
      ExpectUInt(*video, "Pixel height", t.video.PixelHeight);
      ExpectUInt(*video, "Display width", t.video.DisplayWidth);
      ExpectUInt(*video, "Display height", t.video.DisplayHeight);
    } else {
      EXPECT_FALSE(Present(t.video));
    }
    if (const MkvinfoNode* audio = m.Find("Audio track")) {
      ExpectFloat(*audio, "Sampling frequency", t.audio.SamplingFrequency);
      ExpectUInt(*audio, "Channels", t.audio.Channels);
      ExpectUInt(*audio, "Bit depth", t.audio.BitDepth);
    } else {
      EXPECT_FALSE(Present(t.audio));
    }
  }
}

void CompareCues(const MkvinfoNode& node, const Cues& cues, uint64_t timecodeScale) {
  // One entry per time: of several cue points with one time (one per track) the first stays.
  std::map<uint64_t, const MkvinfoNode*> firstOfTime;
  for (const MkvinfoNode* point : node.FindAll("Cue point")) {
    const std::optional<uint64_t> time = ParseTimestamp(Only(*point, "Cue time").value);
    // An unreadable time ends the comparison, since the value is dereferenced on the next line.
    ASSERT_TRUE(time);
    // mkvinfo's nanoseconds are turned back into the ticks the index holds: 500000000 at a scale
    // of 1000000 gives 500. The scale must not be 0. try_emplace leaves an existing entry alone,
    // which is what keeps the first point of a time.
    firstOfTime.try_emplace(*time / timecodeScale, point);
  }
  // Also keeps the iterator below in range, as it advances once for each map entry.
  ASSERT_EQ(firstOfTime.size(), cues.cuePoints.size());
  // The map iterates in ascending unsigned order, the same order as cuePoints, so both can be
  // walked side by side without a lookup.
  auto it = cues.cuePoints.begin();
  for (const auto& [time, point] : firstOfTime) {
    EXPECT_EQ(time, it->time);
    const MkvinfoNode& positions = Only(*point, "Cue track positions");
    EXPECT_EQ(ParseLeadingNumber(Only(positions, "Cue cluster position").value), it->clusterPosition);
    ++it;
  }
}

void CompareChapters(const MkvinfoNode& node, const Chapters& chapters) {
  const auto editions = node.FindAll("Edition entry");
  ASSERT_EQ(editions.size(), chapters.editions.size());
  for (size_t e = 0; e < editions.size(); ++e) {
    const EditionEntry& edition = chapters.editions[e];
    ExpectUInt(*editions[e], "Edition UID", edition.EditionUID);
    ExpectUInt(*editions[e], "Edition flag default", edition.EditionFlagDefault);
    // Only the atoms directly inside the edition are held.
    const auto atoms = editions[e]->FindAll("Chapter atom");
    // An atom nested in another would make these counts differ if the loader added it to the
    // edition's list.
    ASSERT_EQ(atoms.size(), edition.atoms.size());
    for (size_t a = 0; a < atoms.size(); ++a) {
      const ChapterAtom& atom = edition.atoms[a];
      ExpectUInt(*atoms[a], "Chapter UID", atom.ChapterUID);
      ExpectTimestamp(*atoms[a], "Chapter time start", atom.ChapterTimeStart);
      ExpectTimestamp(*atoms[a], "Chapter time end", atom.ChapterTimeEnd);
      const auto displays = atoms[a]->FindAll("Chapter display");
      // Displays are compared in file order, so an atom titled in two languages must keep both in
      // the order they were written.
      ASSERT_EQ(displays.size(), atom.displays.size());
      for (size_t d = 0; d < displays.size(); ++d) {
        ExpectString(*displays[d], "Chapter string", atom.displays[d].ChapString);
        ExpectString(*displays[d], "Chapter language", atom.displays[d].ChapLanguage);
      }
    }
  }
}

// mkvinfo's tree of "Simple" entries, flattened the way the Tag record holds them.
void FlattenSimpleTags(const MkvinfoNode& node, int32_t depth,
                       std::vector<std::pair<const MkvinfoNode*, int32_t>>& out) {
  // Children are added before their parent, so a tag comes after everything nested in it. ARTIST
  // holding SORT_WITH holding NOTE, followed by TITLE, gives NOTE 2, SORT_WITH 1, ARTIST 0, TITLE
  // 0. The record must use this same order, because CompareTags pairs the two lists by index.
  for (const MkvinfoNode* simple : node.FindAll("Simple")) {
    FlattenSimpleTags(*simple, depth + 1, out);
    out.emplace_back(simple, depth);
  }
}

void CompareTags(const MkvinfoNode& node, const Tags& tags) {
  const auto mtags = node.FindAll("Tag");
  ASSERT_EQ(mtags.size(), tags.tags.size());
  for (size_t i = 0; i < mtags.size(); ++i) {
    SCOPED_TRACE("tag " + std::to_string(i));
    const Tag& tag = tags.tags[i];
    // A Targets line is required, though the fields inside it may be absent on both sides.
    const MkvinfoNode& targets = Only(*mtags[i], "Targets");
    ExpectUInt(targets, "Track UID", tag.targets.TagTrackUID);
    ExpectUInt(targets, "Target type value", tag.targets.TargetTypeValue);
    std::vector<std::pair<const MkvinfoNode*, int32_t>> expected;
    FlattenSimpleTags(*mtags[i], 0, expected);
    ASSERT_EQ(expected.size(), tag.simpleTags.size());
    for (size_t s = 0; s < expected.size(); ++s) {
      const SimpleTag& simple = tag.simpleTags[s];
      // The flat list has no parent links, so the depth together with the order is what carries
      // the nesting. Both must match for the tree to be the same.
      EXPECT_EQ(expected[s].second, simple.depth);
      ExpectString(*expected[s].first, "Name", simple.TagName);
      ExpectString(*expected[s].first, "String", simple.TagString);
      ExpectString(*expected[s].first, "Tag language", simple.TagLanguage);
    }
  }
}

void CompareAttachments(const MkvinfoNode& node, const Attachments& attachments) {
  const auto files = node.FindAll("Attached");
  ASSERT_EQ(files.size(), attachments.attachedFiles.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const AttachedFile& file = attachments.attachedFiles[i];
    ExpectString(*files[i], "File name", file.FileName);
    ExpectString(*files[i], "MIME type", file.FileMimeType);
    ExpectString(*files[i], "File description", file.FileDescription);
    // The data is checked by size; the name, type, description and UID are compared in full.
    ExpectSize(*files[i], "File data", file.FileData);
    ExpectUInt(*files[i], "File UID", file.FileUID);
  }
}

// Level-1 elements that mkvinfo shows and the Segment record holds, in the order of each list.
void CompareWithMkvinfo(const MkvinfoNode& root, const EBML& ebmlHeader, const Segment& segment) {
  // A failed ASSERT in one of the Compare helpers leaves that helper and not this function, so the
  // remaining parts are still compared. A count mismatch in this function itself does end it.
  CompareEbmlHeader(Only(root, "EBML head"), ebmlHeader);
  const MkvinfoNode& seg = Only(root, "Segment");
  // The Segment line carries the size of its data, which must equal the size in the header the
  // scan stored.
  EXPECT_EQ(ParseLeadingNumber(seg.value), segment.header.DataSize());
  // Info is one record and not a list, so it needs no count check. It is compared first, but its
  // scale is used again for the cues below.
  CompareInfo(Only(seg, "Segment information"), segment.info);

  const auto seekHeads = seg.FindAll("Seek head");
  ASSERT_EQ(seekHeads.size(), segment.seekHeads.size());
  for (size_t i = 0; i < seekHeads.size(); ++i) CompareSeekHead(*seekHeads[i], segment.seekHeads[i]);
  const auto tracks = seg.FindAll("Tracks");
  ASSERT_EQ(tracks.size(), segment.tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) CompareTracks(*tracks[i], segment.tracks[i]);
  // Cue times are stored in ticks, so CompareCues also needs the scale from this file's Info.
  const auto cues = seg.FindAll("Cues");
  ASSERT_EQ(cues.size(), segment.cues.size());
  for (size_t i = 0; i < cues.size(); ++i)
    CompareCues(*cues[i], segment.cues[i], segment.info.TimecodeScale.value);
  const auto chapters = seg.FindAll("Chapters");
  ASSERT_EQ(chapters.size(), segment.chapters.size());
  for (size_t i = 0; i < chapters.size(); ++i) CompareChapters(*chapters[i], segment.chapters[i]);
  const auto tags = seg.FindAll("Tags");
  ASSERT_EQ(tags.size(), segment.tags.size());
  for (size_t i = 0; i < tags.size(); ++i) CompareTags(*tags[i], segment.tags[i]);
  const auto attachments = seg.FindAll("Attachments");
  ASSERT_EQ(attachments.size(), segment.attachments.size());
  for (size_t i = 0; i < attachments.size(); ++i) CompareAttachments(*attachments[i], segment.attachments[i]);
}

// Loads one file and keeps the results together with the source they were read from. The defaults
// of clusters and ok are set before the constructor body runs, so they can't overwrite what the
// scan returns. Check ok before using the records.
struct Scanned {
  explicit Scanned(const std::string& path) : source(ReadFileBytes(path)) {
    ok = ScanRecords(&source.File(), source.Input(), ebmlHeader, segment, &clusters);
  }
  EbmlSource source;
  EBML ebmlHeader;
  Segment segment;
  uint64_t clusters = 0;
  bool ok = false;
};

// Counted from mkvinfo's tree, to be compared with the number the scan reports on its own.
uint64_t CountClusters(const MkvinfoNode& root) { return Only(root, "Segment").FindAll("Cluster").size(); }

TEST(SchemaDemoFile, MatchesMkvinfo) {
  // A missing tool or demo file skips the test, but a mkvinfo run or a scan that fails after this
  // point is a real failure.
  if (!HaveProgram("mkvinfo")) GTEST_SKIP() << "mkvinfo is not installed";
  const std::string path = VEXA_SOURCE_DIR "/data/demo.mkv";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no demo file";
  const std::optional<MkvinfoNode> info = RunMkvinfo(path);
  ASSERT_TRUE(info);
  Scanned scanned(path);
  ASSERT_TRUE(scanned.ok);
  CompareWithMkvinfo(*info, scanned.ebmlHeader, scanned.segment);
  EXPECT_EQ(scanned.clusters, CountClusters(*info));
  // CompareWithMkvinfo may have failed without ending this test, so at(0) is used: it throws on an
  // empty list where [] would be undefined.
  EXPECT_EQ(scanned.segment.tracks.at(0).entries.size(), 2u);
  EXPECT_EQ(scanned.segment.chapters.size(), 1u);
}

// A file with everything the schema holds, made once per test process.
class SchemaMkvmergeFile : public testing::Test {
 protected:
  // Runs once before the first test of the suite. Each way out that leaves no usable file sets
  // skipReason, and SetUp then skips the tests.
  static void SetUpTestSuite() {
    if (!HaveProgram("ffmpeg") || !HaveProgram("mkvmerge") || !HaveProgram("mkvinfo")) {
      // dir is still null on this path, so nothing may call File or Path afterwards.
      skipReason = new std::string("ffmpeg, mkvmerge and mkvinfo are needed");
      return;
    }
    dir = new TempDir("schema");
    if (dir->Path().empty()) {
      skipReason = new std::string("no temporary directory");
      return;
    }
    // Covers the cases CompareChapters looks at: an atom with two displays, an atom nested inside
    // it, and a second atom written without an end time. The nested one must not be counted, so
    // two atoms are expected in the edition.
    Write("chapters.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<Chapters>
  <EditionEntry>
    <EditionUID>11</EditionUID>
    <EditionFlagDefault>1</EditionFlagDefault>
    <ChapterAtom>
      <ChapterUID>21</ChapterUID>
      <ChapterTimeStart>00:00:00.000000000</ChapterTimeStart>
      <ChapterTimeEnd>00:00:00.500000000</ChapterTimeEnd>
      <ChapterDisplay><ChapterString>Anfang</ChapterString><ChapterLanguage>ger</ChapterLanguage></ChapterDisplay>
      <ChapterDisplay><ChapterString>Start</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
      <ChapterAtom>
        <ChapterUID>31</ChapterUID>
        <ChapterTimeStart>00:00:00.100000000</ChapterTimeStart>
        <ChapterDisplay><ChapterString>Inner</ChapterString></ChapterDisplay>
      </ChapterAtom>
    </ChapterAtom>
    <ChapterAtom>
      <ChapterUID>22</ChapterUID>
      <ChapterTimeStart>00:00:00.500000000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>Ende</ChapterString><ChapterLanguage>ger</ChapterLanguage></ChapterDisplay>
    </ChapterAtom>
  </EditionEntry>
</Chapters>
)");
    // ARTIST holds SORT_WITH, which holds NOTE, so depths 0, 1 and 2 all occur. TITLE follows as a
    // sibling at depth 0 with a language of its own.
    Write("tags.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<Tags>
  <Tag>
    <Targets><TargetTypeValue>30</TargetTypeValue></Targets>
    <Simple><Name>ARTIST</Name><String>Somebody</String>
      <Simple><Name>SORT_WITH</Name><String>Body, Some</String>
        <Simple><Name>NOTE</Name><String>deep</String></Simple>
      </Simple>
    </Simple>
    <Simple><Name>TITLE</Name><String>Probe</String><TagLanguage>ger</TagLanguage></Simple>
  </Tag>
</Tags>
)");
    // These are 17 bytes with the newline, the size both tests expect for the attachment.
    Write("note.txt", "hello attachment\n");
    // Starts at 0 like the video, so two tracks have a cue point at the same time and the index
    // has to drop one.
    Write("sub.srt", "1\n00:00:00,000 --> 00:00:00,500\nHallo\n\n");
    // The directory is quoted for the shell; the fixed file names appended to it need no quotes.
    const std::string d = "'" + dir->Path() + "'/";
    // ffmpeg writes a one-second file with video and stereo audio, and mkvmerge runs only if that
    // worked. mkvmerge then adds the title, chapters, tags, attachment and subtitles. Its track
    // options apply to the input file that follows them and count tracks from 0 in each file, so
    // 0: names the video before av.mkv and the subtitles before sub.srt.
    const std::string make =
        "ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -i testsrc2=size=64x48:rate=10:duration=1"
        " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2"
        " -c:v mpeg4 -c:a pcm_s16le " +
        d + "av.mkv && mkvmerge --quiet -o " + d + "real.mkv --title Real --chapters " + d +
        "chapters.xml --global-tags " + d +
        "tags.xml --attachment-mime-type text/plain --attachment-description 'A note' --attach-file " + d +
        "note.txt --language 0:fre --track-name 0:Bild --default-track-flag 0:0 --language 1:ger "
        "--track-name 1:Ton " +
        d + "av.mkv --language 0:eng --track-name 0:Untertitel " + d + "sub.srt";
    // Tools that are installed but can't build the file lead to a skip, not a failure.
    if (!RunCommand(make + " 2>&1")) skipReason = new std::string("could not make the file");
  }

  // Either pointer may be null, which delete accepts. Both are reset so that a repeated run of the
  // suite doesn't see a stale skipReason or directory.
  static void TearDownTestSuite() {
    delete dir;
    delete skipReason;
    dir = nullptr;
    skipReason = nullptr;
  }

  void SetUp() override {
    // Skipping here keeps the test bodies from running, and with them Path(), which needs dir to
    // be set.
    if (skipReason) GTEST_SKIP() << *skipReason;
  }

  static void Write(const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the command reads it.
    std::ofstream(dir->File(name)) << text;
  }
  static std::string Path() { return dir->File("real.mkv"); }

  // Static because the suite's tests share one directory, while gtest makes a new fixture object
  // for each test.
  static inline TempDir* dir = nullptr;
  static inline std::string* skipReason = nullptr;
};

TEST_F(SchemaMkvmergeFile, MatchesMkvinfo) {
  const std::optional<MkvinfoNode> info = RunMkvinfo(Path());
  ASSERT_TRUE(info);
  Scanned scanned(Path());
  ASSERT_TRUE(scanned.ok);
  CompareWithMkvinfo(*info, scanned.ebmlHeader, scanned.segment);
  EXPECT_EQ(scanned.clusters, CountClusters(*info));

  // The features this file was made for are really there, so the comparison covered them.
  const Segment& s = scanned.segment;
  ASSERT_EQ(s.tracks.size(), 1u);
  ASSERT_EQ(s.tracks[0].entries.size(), 3u);
  // Tracks come in the order of the inputs: video, audio, then subtitles. Entry 1 is therefore the
  // audio track marked ger.
  EXPECT_EQ(CStr(s.tracks[0].entries[1].Language), "ger");
  EXPECT_EQ(CStr(s.tracks[0].entries[2].Name), "Untertitel");
  ASSERT_EQ(s.chapters.size(), 1u);
  EXPECT_EQ(s.chapters[0].editions.at(0).atoms.size(), 2u);  // the nested atom is not held
  ASSERT_FALSE(s.tags.empty());
  const auto& simple = s.tags[0].tags.at(0).simpleTags;
  // The four tags from tags.xml must be here. NOTE is the innermost, so it comes first, with depth
  // 2.
  ASSERT_GE(simple.size(), 4u);
  EXPECT_EQ(CStr(simple[0].TagName), "NOTE");
  EXPECT_EQ(simple[0].depth, 2);
  ASSERT_EQ(s.attachments.size(), 1u);
  // The size of note.txt, newline included.
  EXPECT_EQ(s.attachments[0].attachedFiles.at(0).FileData.value.size(), 17u);
  ASSERT_EQ(s.cues.size(), 1u);
  // Video and subtitles both have a cue point at 0; the index keeps one.
  ASSERT_FALSE(s.cues[0].Empty());
  EXPECT_EQ(s.cues[0].Begin()->time, 0u);
}

TEST_F(SchemaMkvmergeFile, PrintRecordsShowsTheLoadedRecords) {
  Scanned scanned(Path());
  ASSERT_TRUE(scanned.ok);
  std::ostringstream out;
  PrintRecords(out, scanned.ebmlHeader, scanned.segment);
  const std::string text = out.str();
  // Looks for pieces of text in any order, so the layout between them may change without breaking
  // the test. The line break after the chapter's end time is part of what must match: nothing may
  // follow the time on that line.
  for (const char* expected :
       {"EBML: EBMLVersion 1", "DocType \"matroska\"", "Title \"Real\"", "Tracks: 3 entries",
        "CodecID \"A_PCM/INT/LIT\"", "Name \"Bild\"", "Language \"fre\"",
        "Video: PixelWidth 64, PixelHeight 48", "SamplingFrequency 44100", "Channels 2", "Cues: 1 cue points",
        "ChapString \"Anfang\", ChapLanguage \"ger\"", "ChapterTimeEnd 00:00:00.500000000\n",
        "TagName \"NOTE\"", "depth 2",
        "AttachedFile: FileName \"note.txt\", FileMimeType \"text/plain\", size 17"}) {
    // Prints the whole output with the missing piece, so a failure can be understood without
    // running the printer again.
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

}  // namespace
}  // namespace vexa::test
