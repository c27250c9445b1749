// Runs the built `vexa` binary on real and malformed files and checks what it prints and how it
// exits.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/ebml_writer.h"
#include "support/temp_file.h"
#include "test_vexa_cli.h"

namespace {

using vexa::test::Bytes;
using vexa::test::EbmlWriter;
using vexa::test::TempFile;
namespace ids = vexa::test::ids;

using vexa::test::cli::Contains;
using vexa::test::cli::kDemo;
using vexa::test::cli::kTool;
using vexa::test::cli::Lines;
using vexa::test::cli::Result;
using vexa::test::cli::RunVexa;
using vexa::test::HaveProgram;
using vexa::test::ShellQuote;
using vexa::test::cli::Slurp;

Bytes DemoBytes() { return vexa::test::ReadFileBytes(kDemo); }

// An EBML header and a Segment around the given Segment children.
Bytes MatroskaFile(const EbmlWriter& segmentChildren, const vexa::test::MasterOptions& segment = {}) {
  // Tests predict byte positions from this layout. The writer's EBML header fills 40 bytes, so the
  // Segment starts at byte 40. A Segment of unknown size has a 5-byte header, which puts its first
  // child at byte 45. The segment options let a caller declare an unknown or wrong size without
  // changing the children.
  EbmlWriter file;
  file.EbmlHeader().Master(ids::kSegment, segmentChildren, segment);
  return file.Data();
}

// Checks before each test that the binary exists and may be executed. A fatal failure in SetUp
// keeps the test body from running, so a missing build shows up as one clear message and not as a
// string of output mismatches.
class VexaTool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(access(kTool.c_str(), X_OK), 0) << kTool << " is not built"; }
};

TEST_F(VexaTool, PrintsTheDemoTree) {
  const Result result = RunVexa({"ebml"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = Lines(result.out);
  // Must be fatal, because lines[0] is read right after it and would be out of bounds on empty
  // output.
  ASSERT_GT(lines.size(), 100u);
  EXPECT_EQ(lines[0], "EBML [1A45DFA3] at 0, header 5, size 35");
  const std::string expected[] = {
      "  DocType [4282] at 21, header 3, size 8: \"matroska\"",
      "Segment [18538067] at 40, header 12, size 103545",
      "    TimecodeScale [2AD7B1] at 4157, header 4, size 3: 1000000",
      "    Duration [4489] at 4248, header 3, size 4: 4031",
      "      CodecID [86] at 4308, header 2, size 15: \"V_MPEG4/ISO/AVC\"",
      "      Name [536E] at 4386, header 3, size 12: \"Test pattern\"",
      "      Language [22B59C] at 4435, header 4, size 3: \"ger\"",
      "      Name [536E] at 4471, header 3, size 8: \"Sinuston\"",
      "        SamplingFrequency [B5] at 4484, header 2, size 4: 48000",
      "          ChapString [85] at 5681, header 2, size 7: \"Opening\"",
      "          ChapString [85] at 5722, header 2, size 6: \"Finale\"",
      "  Cluster [1F43B675] at 5844, header 7, size 23261",
      "    SimpleBlock [A3] at 5854, header 3, size 1046: track 2, timecode 0, flags 0x82 (keyframe, Xiph "
      "lacing), "
      "8 frames",
      "    SimpleBlock [A3] at 6903, header 3, size 2957: track 1, timecode 21, flags 0x80 (keyframe)",
      "      SeekID [53AB] at 60, header 3, size 4: 4 bytes: 1549A966 (Info)",
      "    SegmentUID [73A4] at 4267, header 3, size 16: 16 bytes: 74 8F F5 EE B0 1E BF 77 2B 9C CD 06 7B 12 "
      "F5 65",
  };
  // A set makes this a check for whole lines, indentation included, so an element printed at the
  // wrong level counts as missing. Order and repeated lines are not checked here.
  const std::set<std::string> printed(lines.begin(), lines.end());
  for (const std::string& line : expected) EXPECT_TRUE(printed.count(line)) << "missing: " << line;

  // The default file is the demo file.
  EXPECT_EQ(RunVexa({"ebml", kDemo}).out, result.out);
}

// mkvinfo, an independent reader, must see an element at every position we print and we must
// print every element it lists (it also lists the frames inside laced blocks, which are not
// elements).
TEST_F(VexaTool, ElementPositionsAgreeWithMkvinfo) {
  if (!HaveProgram("mkvinfo")) GTEST_SKIP() << "mkvinfo is not installed";
  TempFile listing({}, ".txt");
  const std::string command = "mkvinfo -v -v " + ShellQuote(kDemo) + " >" + ShellQuote(listing.Path());
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The position is taken from the end of the line, so " at 12" in the middle of a line does not
  // count.
  const std::regex mkvinfoAt(R"( at ([0-9]+)$)");
  std::set<uint64_t> theirs;
  for (const std::string& line : Lines(Slurp(listing.Path()))) {
    std::smatch match;
    // This test must come before the regex search, because a frame line that also ends in a
    // position would otherwise add an offset that has no counterpart in our output.
    if (Contains(line, "Frame with size")) continue;
    if (std::regex_search(line, match, mkvinfoAt)) theirs.insert(std::stoull(match[1]));
  }
  // The ", header" part ties the match to the element's own position. A string value that happens
  // to contain " at 5" is not picked up.
  const std::regex oursAt(R"( at ([0-9]+), header)");
  std::set<uint64_t> ours;
  for (const std::string& line : Lines(RunVexa({"ebml"}).out)) {
    std::smatch match;
    if (std::regex_search(line, match, oursAt)) ours.insert(std::stoull(match[1]));
  }
  // Guards the comparison below: if neither regex matched anything, two empty sets would be equal
  // and the test would pass without comparing a single element.
  ASSERT_GT(theirs.size(), 200u);
  EXPECT_EQ(ours, theirs);
}

// Each level is indented by two spaces, so depth 1 leaves the unindented lines, and depth 2 adds
// the lines with two spaces. The two runs also cover both spellings of the option, "--depth 1" and
// "--depth=2".
TEST_F(VexaTool, DepthLimitsTheLevelsShown) {
  const Result top = RunVexa({"ebml", "--depth", "1", kDemo});
  ASSERT_EQ(top.exitCode, 0) << top.err;
  EXPECT_EQ(Lines(top.out), (std::vector<std::string>{"EBML [1A45DFA3] at 0, header 5, size 35",
                                                      "Segment [18538067] at 40, header 12, size 103545"}));
  const Result two = RunVexa({"ebml", "--depth=2", kDemo});
  ASSERT_EQ(two.exitCode, 0) << two.err;
  size_t clusters = 0;
  for (const std::string& line : Lines(two.out)) {
    // rfind with position 0 can match nowhere but at the start, so this is a prefix test. Four
    // leading spaces would mean a third level got through the limit.
    EXPECT_NE(line.rfind("    ", 0), 0u) << line;
    // The comparison yields 0 or 1, so the sum is the number of second-level Cluster lines.
    clusters += line.rfind("  Cluster ", 0) == 0;
  }
  EXPECT_EQ(clusters, 4u);
}

TEST_F(VexaTool, RecordsShowWhatTheSchemaLoaded) {
  const Result result = RunVexa({"ebml", "--records", kDemo});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  for (const char* expected : {
           "DocType \"matroska\"", "TimecodeScale 1000000, Duration 4031", "CodecID \"V_MPEG4/ISO/AVC\"",
           "Name \"Test pattern\"", "CodecID \"A_AAC\"", "Language \"ger\"", "Audio: SamplingFrequency 48000",
           "Video: PixelWidth 160, PixelHeight 120", "Cues: 4 cue points", "ChapString \"Opening\"",
           "ChapString \"Finale\"", "Clusters: 4"}) {
    EXPECT_TRUE(Contains(result.out, expected)) << expected << "\n" << result.out;
  }
  // The tool's own executable serves as an input that is not EBML. It must give exit code 2, the
  // code for a file that cannot be read properly, and not 1, which stands for wrong usage.
  const Result garbage = RunVexa({"ebml", "--records", kTool});
  EXPECT_EQ(garbage.exitCode, 2);
}

TEST_F(VexaTool, UsageAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string inOut;  // printed on stdout
    std::string inErr;  // printed on stderr
  };
  // Covers the three ways to ask for help, which exit with 0 and print on stdout, and the usage
  // errors, which exit with 1 and explain themselves on stderr. The "-h" case puts the option
  // after a file name, so help must win there too.
  const Case cases[] = {
      {{}, 1, "", "usage: vexa COMMAND"},
      {{"--help"}, 0, "ebml", ""},
      {{"help", "ebml"}, 0, "usage: vexa ebml [--depth N | --records] [FILE]", ""},
      {{"ebml", "--help"}, 0, "usage: vexa ebml [--depth N | --records] [FILE]", ""},
      {{"ebml", kDemo, "-h"}, 0, "--depth N", ""},
      {{"nosuch"}, 1, "", "vexa: unknown command 'nosuch'"},
      {{"ebml", "--bogus"}, 1, "", "vexa ebml: unknown option '--bogus'"},
      {{"ebml", "--depth"}, 1, "", "--depth needs a number"},
      {{"ebml", "--depth", "0"}, 1, "", "not '0'"},
      {{"ebml", "--depth=x2"}, 1, "", "not 'x2'"},
      {{"ebml", kDemo, kDemo}, 1, "", "one file at a time"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& arg : c.args) name += arg + " ";
    // The cases share the same assertions, so the joined arguments in the trace are what tells a
    // reader which command line failed.
    SCOPED_TRACE(name);
    const Result result = RunVexa(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_TRUE(Contains(result.out, c.inOut)) << result.out;
    EXPECT_TRUE(Contains(result.err, c.inErr)) << result.err;
    // A rejected command line must leave stdout empty, so that a script reading the output never
    // takes part of an error for results.
    if (c.exitCode != 0) {
      EXPECT_EQ(result.out, "");
    }
  }
  // The overview gives each command's one-line summary.
  EXPECT_TRUE(Contains(RunVexa({"--help"}).out, "  ebml       print the EBML element tree"));
}

TEST_F(VexaTool, FilesThatCannotBeReadOrAreNotEbml) {
  // The first four bytes, "hell", are 68 65 6C 6C, which is what the expected message quotes
  // against the EBML ID 1A 45 DF A3.
  TempFile text(Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, ".txt");
  TempFile empty({}, ".mkv");
  // A well-formed Segment alone: EBML, but without the EBML header.
  TempFile headless(EbmlWriter().Master(ids::kSegment, EbmlWriter().Void(4)).Data(), ".mkv");
  const std::string missing = std::string(VEXA_BINARY_DIR) + "/no/such/file.mkv";
  struct Case {
    std::string path;
    std::string message;
  };
  // The first two cases fail when the file is opened, the other three when its first bytes are
  // checked. The headless file is refused although its Segment is well formed: it begins with the
  // Segment ID 18 53 80 67.
  const Case cases[] = {
      {missing, "vexa ebml: " + missing +
                    ": cannot open the file: 0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (No such file or "
                    "directory)\n"},
      {VEXA_SOURCE_DIR,
       "vexa ebml: " + std::string(VEXA_SOURCE_DIR) + ": cannot open the file: 0x80070005 E_ACCESSDENIED (Is a directory)\n"},
      {text.Path(), "vexa ebml: " + text.Path() +
                        ": not an EBML file: 0x80004005 E_FAIL (it begins with 68 65 6C 6C, not 1A 45 DF A3)\n"},
      {empty.Path(), "vexa ebml: " + empty.Path() + ": not an EBML file: 0x80004005 E_FAIL (the file is empty)\n"},
      {headless.Path(), "vexa ebml: " + headless.Path() +
                            ": not an EBML file: 0x80004005 E_FAIL (it begins with 18 53 80 67, not 1A 45 DF A3)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result result = RunVexa({"ebml", c.path});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    // Compares all of stderr, final newline included, so a change in wording, in the error code or
    // in the number of lines fails here.
    EXPECT_EQ(result.err, c.message);
  }
}

// A copy of the demo file cut short prints the tree up to the cut, line for line as the whole
// file does (a leaf cut through is marked instead of showing its value), then says where it
// stopped.
TEST_F(VexaTool, TruncatedFilePrintsWhatItCouldRead) {
  const Bytes demo = DemoBytes();
  // The reference is the complete demo tree. The lines of each shortened copy are compared with it
  // by index, which works because cutting the end off does not move any earlier element.
  const std::vector<std::string> whole = Lines(RunVexa({"ebml"}).out);
  struct Case {
    size_t cut;
    std::string inside;  // the element the file ends in, with its position
  };
  // The cuts follow from the demo's layout. DocType starts at 21 with a 3-byte header, so its
  // value fills bytes 24 to 31, and a cut at 30 keeps 6 of its 8 bytes. The Segment's 12-byte
  // header starts at 40 with a 4-byte ID, so a cut at 45 keeps one byte of the size field.
  // "SimpleBlock at byte 49" is deliberately just the beginning of a five-digit position. A
  // different demo file would need all these numbers worked out again.
  const Case cases[] = {
      {30, "DocType at byte 21"},                     // inside the EBML header
      {45, "the header of Segment at byte 40"},       // inside its size field
      {4300, "the header of TrackUID at byte 4298"},  // between its ID and its size
      {4395, "Name at byte 4386"},                    // inside a string
      {6905, "the header of SimpleBlock at byte 6903"},
      {50000, "SimpleBlock at byte 49"},  // somewhere in the second Cluster's blocks
      {demo.size() - 1, "TagString at byte 103576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    // Keeps the bytes 0 to cut - 1, so the file's length equals the cut, and that is also the byte
    // at which the tool must say it stopped.
    TempFile cut(Bytes(demo.begin(), demo.begin() + static_cast<ptrdiff_t>(c.cut)));
    const Result result = RunVexa({"ebml", cut.Path()});
    EXPECT_EQ(result.exitCode, 2);
    const std::string stopped = "vexa ebml: " + cut.Path() + ": reading stopped at byte " +
                                std::to_string(c.cut) + ": 0x80004005 E_FAIL (the file ends inside ";
    EXPECT_EQ(result.err.rfind(stopped, 0), 0u) << result.err;
    EXPECT_TRUE(Contains(result.err, c.inside)) << result.err;
    EXPECT_EQ(Lines(result.err).size(), 1u);

    const std::vector<std::string> lines = Lines(result.out);
    // Fatal, because the loop below indexes the whole tree with the same i and would run past its
    // end if the shortened file printed more lines.
    ASSERT_LE(lines.size(), whole.size());
    ASSERT_FALSE(lines.empty());
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string marked = " (truncated)";
      // The size test comes first so that the subtraction in compare cannot wrap around on a line
      // shorter than the marker.
      if (lines[i].size() > marked.size() &&
          lines[i].compare(lines[i].size() - marked.size(), marked.size(), marked) == 0) {
        const std::string header = lines[i].substr(0, lines[i].size() - marked.size());
        // With the marker removed, what is left must be the beginning of the full line. For the
        // cut at 30 that is the DocType line up to its size, without the value that follows it in
        // the whole tree.
        EXPECT_EQ(whole[i].rfind(header, 0), 0u) << lines[i];
        EXPECT_EQ(i + 1, lines.size()) << "nothing follows a truncated element";
      } else {
        EXPECT_EQ(lines[i], whole[i]);
      }
    }
  }
}

// An element of unknown size has no end position, so the reader must close it when it meets an
// element that cannot be its child. The first Cluster is ended by the second, and the second by
// the Cues. If that failed, the later elements would be printed one level too deep, which the
// comparison of indentation catches.
TEST_F(VexaTool, UnknownSizesEndAtTheNextElementOfTheirLevel) {
  vexa::test::Block key;
  key.keyframe = true;
  key.frames = {vexa::test::Pattern(5)};
  vexa::test::Block laced;
  laced.track = 2;
  // Block timecodes are signed and relative to the Cluster, so a negative one must be printed as
  // -3 and not as a large unsigned number.
  laced.timecode = -3;
  laced.lacing = vexa::test::Lacing::kEbml;
  laced.frames = {vexa::test::Pattern(4), vexa::test::Pattern(6), vexa::test::Pattern(2)};
  vexa::test::MasterOptions unknown;
  unknown.unknownSize = true;

  EbmlWriter segment;
  segment.OpenCluster(0, unknown).SimpleBlock(key).Close();
  segment.OpenCluster(40, unknown).SimpleBlock(laced).Void(2).Close();
  segment.UInt(ids::kCues, 0, 0);  // an empty Cues: ends the second Cluster
  TempFile file(MatroskaFile(segment, unknown));

  const Result result = RunVexa({"ebml", file.Path()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> shape;
  // Keeps the indentation, name and ID and drops everything from " at " on, so the comparison is
  // about nesting and order and does not depend on offsets.
  for (const std::string& line : Lines(result.out)) shape.push_back(line.substr(0, line.find(" at ")));
  const std::vector<std::string> expected = {
      "EBML",
      "  EBMLVersion",
      "  EBMLReadVersion",
      "  EBMLMaxIDLength",
      "  EBMLMaxSizeLength",
      "  DocType",
      "  DocTypeVersion",
      "  DocTypeReadVersion",
      "Segment [18538067]",
      "  Cluster [1F43B675]",
      "    Timecode [E7]",
      "    SimpleBlock [A3]",
      "  Cluster [1F43B675]",
      "    Timecode [E7]",
      "    SimpleBlock [A3]",
      "    Void [EC]",
      "  Cues [1C53BB6B]",
  };
  // Must be fatal, since the loop after it indexes shape up to the expected size.
  ASSERT_EQ(shape.size(), expected.size()) << result.out;
  // Starts at 8 to pass over the EBML header and its seven children. Those entries are written
  // without their IDs and would not equal the printed lines; they are there to make the count
  // right.
  for (size_t i = 8; i < expected.size(); ++i) EXPECT_EQ(shape[i], expected[i]) << result.out;
  // The header is 5 bytes here, a 4-byte ID and a 1-byte size field, where the demo's Segment has
  // 12.
  EXPECT_TRUE(Contains(result.out, "Segment [18538067] at 40, header 5, size unknown\n"));
  EXPECT_TRUE(Contains(result.out, ": track 1, timecode 0, flags 0x80 (keyframe)\n"));
  // 0x06 is the two lacing bits without the keyframe bit 0x80, so the line must not say
  // "keyframe".
  EXPECT_TRUE(Contains(result.out, ": track 2, timecode -3, flags 0x06 (EBML lacing), 3 frames\n"));
}

TEST_F(VexaTool, MalformedElementsStopWithAReason) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::string reason;
  };
  // In an EBML ID the first set bit gives the length. 0x00 has none, and in 0x08 it is the fifth
  // bit, which would mean five bytes where four are the limit. The SimpleBlock's payload is a
  // proper block header (track 1, timecode 0, keyframe), which leaves the unknown size as the sole
  // reason to stop. The size 2^55 still fits the 56 value bits of an 8-byte size field, so it is a
  // valid number with just three bytes behind it.
  const Case cases[] = {
      {"zero byte where an ID starts", MatroskaFile(EbmlWriter().Void(3).Raw({0x00, 0x81, 0x01})),
       "no valid element header here (bytes 00 81 01)"},
      {"ID longer than four bytes",
       MatroskaFile(EbmlWriter().Raw({0x08, 0x11, 0x22, 0x33, 0x44, 0x81, 0x00})),
       "no valid element header here (bytes 08 11 22 33 44 81 00)"},
      {"unknown size on a leaf",
       MatroskaFile(
           EbmlWriter().OpenCluster(0).UnknownHeader(ids::kSimpleBlock).Raw({0x81, 0, 0, 0x80}).Close()),
       "SimpleBlock has an unknown size, which only a master element may have"},
      // A string declared far larger than any file must not be read or allocated.
      {"hostile string size",
       EbmlWriter().EbmlHeader().Header(ids::kDocType, uint64_t{1} << 55, 8).Raw({'m', 'k', 'v'}).Data(),
       "the file ends inside DocType"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.bytes);
    const Result result = RunVexa({"ebml", file.Path()});
    EXPECT_EQ(result.exitCode, 2) << result.out;
    EXPECT_TRUE(Contains(result.err, "reading stopped at byte ")) << result.err;
    EXPECT_TRUE(Contains(result.err, c.reason)) << result.err;
    EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    // The tree begins with the EBML line even when the damage is inside that header, as in the
    // string case, so a master's line has to be printed before its children are read.
    EXPECT_EQ(result.out.rfind("EBML [1A45DFA3] at 0", 0), 0u) << result.out;
  }
}

// Where the splitter reads on, so does the tree: an element past its parent's end is read as
// the parent's sibling (and its line says so); bytes that are no element inside a Cluster are
// passed over to the next Cluster, which the error line names.
TEST_F(VexaTool, ReadsOnWhereTheSplitterDoes) {
  // The TimecodeScale element takes 7 bytes (ID 3, size 1, value 3), but Info declares 2. The
  // Segment's data starts at 45 and Info's at 50, so Info ends at byte 52, the number in the
  // expected line.
  vexa::test::MasterOptions tooSmall;
  tooSmall.declaredSize = 2;
  TempFile overrun(MatroskaFile(
      EbmlWriter().Master(ids::kInfo, EbmlWriter().UInt(ids::kTimecodeScale, 1000000), tooSmall).Void(2)));
  const Result read = RunVexa({"ebml", overrun.Path()});
  // A child that runs past its parent is reported in the tree but is not an error, so the exit
  // code stays 0.
  EXPECT_EQ(read.exitCode, 0) << read.err;
  // Two spaces of indentation put TimecodeScale beside Info and not inside it. The Void after it
  // shows that reading went on from the element's real end.
  EXPECT_TRUE(Contains(read.out, "\n  TimecodeScale [2AD7B1] at ")) << read.out;
  EXPECT_TRUE(Contains(read.out, "size 3 (outside its parent, which ends at byte 52): 1000000\n")) << read.out;
  EXPECT_TRUE(Contains(read.out, "\n  Void [EC] at ")) << read.out;

  vexa::test::Block block;
  block.keyframe = true;
  block.frames = {vexa::test::Pattern(8)};
  EbmlWriter clusters;
  // The four zero bytes lie inside the Cluster's declared size, after a complete block, at a place
  // where the next element header is expected.
  clusters.OpenCluster(0).SimpleBlock(block).Raw({0, 0, 0, 0}).Close();
  clusters.OpenCluster(40).SimpleBlock(block).Close();
  TempFile damaged(MatroskaFile(clusters));
  const Result walked = RunVexa({"ebml", damaged.Path()});
  // The exit code is 2 although the rest of the tree is printed: skipped data still counts as a
  // failed read.
  EXPECT_EQ(walked.exitCode, 2);
  EXPECT_TRUE(Contains(walked.out, "  (damaged: bytes ")) << walked.out;
  EXPECT_TRUE(Contains(walked.out, "passed over)\n  Cluster [1F43B675] at ")) << walked.out;
  // Shows that reading resumed at the right byte. The Segment's data starts at 45; the first
  // Cluster takes a 12-byte header, 3 bytes of Timecode, 14 of SimpleBlock and the 4 zeros, which
  // ends it at 78. The second Cluster's 12-byte header then puts its Timecode at 90.
  EXPECT_TRUE(Contains(walked.out, "    Timecode [E7] at 90, header 2, size 1: 40\n")) << walked.out;
  EXPECT_TRUE(Contains(walked.err, ": damaged data at byte ")) << walked.err;
  EXPECT_TRUE(Contains(walked.err, "no valid element header here (bytes 00 00 00 00")) << walked.err;
  EXPECT_EQ(Lines(walked.err).size(), 1u) << walked.err;
}

// The elements here have valid headers but contents that are wrong, empty or unfamiliar. Each must
// be listed with a note or a raw dump in place of a value, and none may stop the walk, hence exit
// code 0.
TEST_F(VexaTool, OddButReadableElements) {
  EbmlWriter segment;
  // A block header needs at least 4 bytes: the track number, two for the timecode and one for the
  // flags.
  segment.OpenCluster(0).Element(ids::kSimpleBlock, {0x81, 0x00}).Close();  // too short for a block
  segment.Element(ids::kTitle, {'a', '"', 0x01, 0x00});                     // odd bytes
  segment.Element(ids::kDuration, {1, 2, 3});                               // 3 bytes
  segment.Element(ids::kTimecodeScale, {});                                 // empty
  // Matroska dates count nanoseconds from the start of 2001 in UTC, so the value 0 must print as
  // exactly that moment.
  segment.SInt(ids::kDateUtc, 0, 8);                                        // at its epoch
  // 0x5F has its first set bit in second place, so 5F5F is a well-formed two-byte ID. The element
  // can be listed and stepped over by its size even though its name is not known.
  segment.Element(0x5F5F, {0xAB, 0xCD});                                    // not a Matroska ID
  // Nested much deeper than any real file: listed, the innermost contents left out.
  EbmlWriter nest;
  nest.Raw(EbmlWriter().UInt(ids::kChapterUid, 7).Data());
  // Each round wraps what exists so far in one more ChapterAtom, which leaves the ChapterUID
  // inside 200 of them. The temporary writer lives until the end of the statement, so its contents
  // can be moved into nest.
  for (int i = 0; i < 200; ++i) nest = std::move(EbmlWriter().Master(ids::kChapterAtom, nest));
  segment.Raw(nest.Data());
  TempFile file(MatroskaFile(segment));

  const Result result = RunVexa({"ebml", file.Path()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string expected[] = {
      "header 2, size 2: (too short for a block header)\n",
      "Title [7BA9] at ",
      ": \"a\\\"\\x01\\0\"\n",
      "Duration [4489] at ",
      "size 3: (3 bytes: not a float of 4 or 8 bytes)\n",
      "size 0: (empty)\n",
      "size 8: 2001-01-01 00:00:00.000000000 UTC\n",
      "Unknown [5F5F] at ",
      "size 2: 2 bytes: AB CD\n",
      "(nested too deep: contents not shown)\n",
  };
  for (const std::string& part : expected) EXPECT_TRUE(Contains(result.out, part)) << "missing: " << part;
  EXPECT_FALSE(Contains(result.out, "ChapterUID")) << "the innermost atom is too deep to show";
}

// Random bytes after a valid EBML header: whatever they hold, the tool ends in time with 0 or 2
// and without a crash (under the sanitizer build, without any memory error either).
TEST_F(VexaTool, RandomBytesNeverCrashOrHang) {
  const Bytes header = EbmlWriter().EbmlHeader().Data();
  // A fixed seed, with the generator used directly and no library distribution, gives the same
  // bytes on every run, so a failing round can be repeated.
  std::mt19937 random(20240101);
  for (int round = 0; round < 40; ++round) {
    Bytes bytes = header;
    // Between 16 and 4015 bytes.
    const size_t size = 16 + random() % 4000;
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(random()));
    // Lean towards bytes that make headers: IDs of masters and small sizes.
    if (round % 2 == 0) {
      // Starts after the valid header, so the tool always gets past its first check and into the
      // random part. Steps of 1 to 7 bytes leave random data between the markers. Odd rounds stay
      // purely random.
      for (size_t i = header.size(); i + 4 < bytes.size(); i += 1 + random() % 7) {
        static const uint8_t kMarkers[] = {0x18, 0x1F, 0xA0, 0xA3, 0xAE, 0xB6, 0xFF, 0x81, 0x01};
        bytes[i] = kMarkers[random() % std::size(kMarkers)];
      }
    }
    TempFile file(bytes);
    const Result result = RunVexa({"ebml", file.Path()});
    // Not fatal, so one bad round does not hide the others, and the round number in the message
    // tells which input it was.
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 2)
        << "round " << round << ": exit " << result.exitCode << "\n"
        << result.err;
  }
}

}  // namespace
