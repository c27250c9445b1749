// The metadata interfaces of the filter in the host graph, on a file made by mkvmerge with
// chapters from an XML file, audio tracks with languages and names and two subtitle tracks:
// what the interfaces answer against what mkvinfo reads from the same file, a chapter jump
// through the graph, and the chapter events the graph receives while the file plays.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "filter/metadata_interfaces.h"
#include "filter/splitter.h"
#include "platform/com.h"
#include "platform/oleauto.h"
#include "support/graph_helpers.h"
#include "support/mkvinfo_tree.h"
#include "support/process.h"

namespace vexa::test {
namespace {

// Three chapters; the second with an English and a German display. The starts fall on frame
// boundaries of both the 25 fps video and the 32 ms AC-3 frames.
constexpr const char* kChaptersXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<Chapters>
  <EditionEntry>
    <ChapterAtom>
      <ChapterTimeStart>00:00:00.000000000</ChapterTimeStart>
      <ChapterTimeEnd>00:00:01.600000000</ChapterTimeEnd>
      <ChapterDisplay><ChapterString>Opening</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
    </ChapterAtom>
    <ChapterAtom>
      <ChapterTimeStart>00:00:01.600000000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>Middle</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
      <ChapterDisplay><ChapterString>Mitte – Teil 2</ChapterString><ChapterLanguage>ger</ChapterLanguage></ChapterDisplay>
    </ChapterAtom>
    <ChapterAtom>
      <ChapterTimeStart>00:00:03.200000000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>Finale</ChapterString></ChapterDisplay>
    </ChapterAtom>
  </EditionEntry>
</Chapters>
)";

constexpr const char* kSubtitles =
    "1\n00:00:00,500 --> 00:00:01,000\nHallo\n\n2\n00:00:02,000 --> 00:00:02,500\nWelt\n";

constexpr REFERENCE_TIME kSecond = 10'000'000;
constexpr REFERENCE_TIME kSecondChapterStart = 16'000'000;  // 1.6 s
constexpr REFERENCE_TIME kVideoFrame = 400'000;             // 25 fps

// The identifiers of the codes the file uses, as the language table gives them.
const std::map<std::string, LONG> kLanguageIds = {{"ger", 1031}, {"fre", 1036}, {"jpn", 1041}, {"eng", 1033}};

// mkvmerge's exit status: 0 done, 1 done with warnings, 2 failed.
bool MkvmergeSucceeds(const std::string& command) {
  const CommandResult result = Capture(command);
  return WIFEXITED(result.status) && WEXITSTATUS(result.status) <= 1;
}

class MetadataGraph : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveProgram("ffmpeg") || !HaveProgram("mkvmerge") || !HaveProgram("mkvinfo")) return;
    dir = new TempDir("metadata");
    if (dir->Path().empty()) return;
    std::ofstream(dir->File("chapters.xml")) << kChaptersXml;
    std::ofstream(dir->File("subtitles.srt")) << kSubtitles;
    const std::string& d = dir->Path();
    // Motion JPEG makes every video frame a keyframe, so a seek starts exactly at its target.
    // Each stream comes from a file of its own, so that every track starts at 0.
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 ";
    const bool made =
        RunCommand(ffmpeg + "-f lavfi -i testsrc2=size=96x64:rate=25:duration=4 -c:v mjpeg -q:v 10 " + d +
                   "/video.mkv") &&
        RunCommand(ffmpeg + tone + "-c:a ac3 -b:a 64k " + d + "/ac3.mka") &&
        RunCommand(ffmpeg + tone + "-c:a pcm_s16le -ac 1 " + d + "/pcm.mka") &&
        // mkvmerge exits with 1 after warnings (the second use of ac3.mka gets a fresh track UID).
        MkvmergeSucceeds("mkvmerge --quiet --disable-track-statistics-tags -o " + d + "/file.mkv " +
                   "--chapters " + d + "/chapters.xml " +                                    //
                   "--language 0:en --track-name 0:Bild " + d + "/video.mkv " +              //
                   "--language 0:de --track-name '0:Deutsch – Stereo' " + d + "/ac3.mka " +  //
                   "--language 0:fr --track-name 0:Commentaire " + d + "/pcm.mka " +         //
                   "--language 0:en --track-name 0:English " + d + "/ac3.mka " +             //
                   "--language 0:ja --track-name 0:Untertitel " + d + "/subtitles.srt " +    //
                   "--language 0:en " + d + "/subtitles.srt");
    if (made) path = new std::string(d + "/file.mkv");
  }

  static void TearDownTestSuite() {
    delete dir;
    delete path;
    dir = nullptr;
    path = nullptr;
  }

  void SetUp() override {
    if (path == nullptr) GTEST_SKIP() << "needs ffmpeg, mkvmerge and mkvinfo";
    HRESULT hr = S_OK;
    CUnknown* object = splitter::CreateInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    ASSERT_EQ(BuildStandardGraphFromFile(*path, filter, &g), S_OK);
    ASSERT_FALSE(g.renderers.empty());
    ASSERT_EQ(g.rendererConnects.at(0), S_OK);
    ASSERT_EQ(filter.As(IID_IAviInfo, info), S_OK);
    ASSERT_EQ(filter.As(IID_IAviInfo2, info2), S_OK);
    ASSERT_EQ(filter.As(IID_IAviControl, control), S_OK);
  }

  void TearDown() override {
    if (g.graph) g.graph->Stop();
  }

  // The chapter events the graph has received, their first parameters in arrival order.
  std::vector<LONG_PTR> ChapterEvents() {
    std::vector<LONG_PTR> indexes;
    for (const GraphEvent& event : g.graph->Events()) {
      if (event.code != EC_DVD_CHAPTER_START) continue;
      EXPECT_EQ(event.param2, 0);
      indexes.push_back(event.param1);
    }
    return indexes;
  }

  HRESULT WaitForCompletion() {
    LONG code = 0;
    const HRESULT hr = g.graph->WaitForCompletion(kWaitMs, &code);
    EXPECT_EQ(code, EC_COMPLETE);
    return hr;
  }

  static TempDir* dir;
  static std::string* path;

  ComPtr<IBaseFilter> filter;  // released after the graph that holds it
  StandardGraph g;
  ComPtr<IAviInfo> info;
  ComPtr<IAviInfo2> info2;
  ComPtr<IAviControl> control;
};

TempDir* MetadataGraph::dir = nullptr;
std::string* MetadataGraph::path = nullptr;

std::optional<std::u16string> TakeBstr(BSTR text) {
  if (text == nullptr) return std::nullopt;
  std::u16string copy(text, SysStringLen(text));
  SysFreeString(text);
  return copy;
}

std::string ValueOf(const MkvinfoNode& node, std::string_view label) {
  const MkvinfoNode* child = node.Find(label);
  return child == nullptr ? std::string() : child->value;
}

TEST_F(MetadataGraph, InterfacesAnswerWhatMkvinfoShows) {
  // In a UTF-8 locale: in the C locale mkvinfo cuts chapter strings at their first non-ASCII
  // character.
  const std::optional<std::string> report = RunCommand("LC_ALL=C.UTF-8 mkvinfo '" + *path + "'");
  ASSERT_TRUE(report);
  std::optional<MkvinfoNode> tree = ParseMkvinfo(*report);
  const MkvinfoNode* segment = tree->Find("Segment");
  ASSERT_NE(segment, nullptr);
  const MkvinfoNode* tracks = segment->Find("Tracks");
  ASSERT_NE(tracks, nullptr);

  int audio = 0;
  int subtitles = 0;
  int subtitlesWithoutLanguage = 0;
  for (const MkvinfoNode* track : tracks->FindAll("Track")) {
    const std::optional<uint64_t> number = ParseLeadingNumber(ValueOf(*track, "Track number"));
    ASSERT_TRUE(number);
    const ULONG n = static_cast<ULONG>(*number);
    const std::string type = ValueOf(*track, "Track type");
    const MkvinfoNode* language = track->Find("Language");
    SCOPED_TRACE("track " + std::to_string(n) + " (" + type + ")");
    LONG lcid = 0;
    BSTR name = nullptr;
    if (type == "audio") {
      ++audio;
      EXPECT_EQ(info->GetAudioLanguage(n, &lcid), S_OK);
      // mkvmerge leaves Language out for English, the format's default, and writes only the
      // BCP 47 tag.
      EXPECT_EQ(lcid, kLanguageIds.at(language == nullptr ? "eng" : language->value));
      EXPECT_EQ(info2->GetAudioName(n, &name), S_OK);
      EXPECT_EQ(TakeBstr(name), Utf8ToUtf16(ValueOf(*track, "Name")));
      EXPECT_EQ(info->GetSubtitleLanguage(n, &lcid), E_INVALIDARG);
    } else if (type == "subtitles") {
      ++subtitles;
      EXPECT_EQ(info->GetSubtitleLanguage(n, &lcid), S_OK);
      if (language == nullptr) {
        ++subtitlesWithoutLanguage;  // English is the format's default
        EXPECT_EQ(lcid, 1033);
      } else {
        EXPECT_EQ(lcid, kLanguageIds.at(language->value));
      }
      EXPECT_EQ(info2->GetAudioLanguage(n, &lcid), E_INVALIDARG);
    } else {
      EXPECT_EQ(info->GetAudioLanguage(n, &lcid), E_INVALIDARG);
      EXPECT_EQ(info->GetSubtitleLanguage(n, &lcid), E_INVALIDARG);
      EXPECT_EQ(info2->GetAudioName(n, &name), E_INVALIDARG);
      EXPECT_EQ(name, nullptr);
    }
  }
  // The file has what the checks are about.
  EXPECT_EQ(audio, 3);
  EXPECT_EQ(subtitles, 2);
  EXPECT_EQ(subtitlesWithoutLanguage, 1);

  const MkvinfoNode* chapters = segment->Find("Chapters");
  ASSERT_NE(chapters, nullptr);
  std::vector<std::string> titles;
  for (const MkvinfoNode* edition : chapters->FindAll("Edition entry")) {
    for (const MkvinfoNode* atom : edition->FindAll("Chapter atom")) {
      for (const MkvinfoNode* display : atom->FindAll("Chapter display")) {
        titles.push_back(ValueOf(*display, "Chapter string"));
      }
    }
  }
  ASSERT_EQ(titles.size(), 4u);
  LONG count = 0;
  EXPECT_EQ(info->GetChapterCount(&count), S_OK);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(info2->GetChapterCount(&count), S_OK);
  EXPECT_EQ(count, 4);
  for (ULONG i = 1; i <= titles.size(); ++i) {
    const std::string& title = titles[i - 1];
    char buffer[64] = {};
    LONG size = sizeof buffer;
    EXPECT_EQ(info->GetChapterTitle(i, buffer, &size), S_OK) << i;
    EXPECT_EQ(std::string(buffer), title);
    EXPECT_EQ(size, static_cast<LONG>(title.size()));
    BSTR text = nullptr;
    EXPECT_EQ(info2->GetChapterTitle(i, &text), S_OK) << i;
    EXPECT_EQ(TakeBstr(text), Utf8ToUtf16(title));
  }
  LONG size = 0;
  EXPECT_EQ(info->GetChapterTitle(5, nullptr, &size), E_INVALIDARG);
}

TEST_F(MetadataGraph, ChapterEventsArriveInOrderOncePerChapter) {
  Watchdog watchdog("chapter events", kWatchdogLimit);
  // The event names the last list entry that starts at or before the frame: the second chapter
  // has two displays, so it is announced as entry 3.
  ASSERT_EQ(RunToCompletion(g.graph, kWaitMs), S_OK);
  EXPECT_EQ(ChapterEvents(), (std::vector<LONG_PTR>{1, 3, 4}));

  // A seek announces the chapter it lands in afresh, even the one announced last.
  g.graph->ClearEvents();
  ASSERT_EQ(control->SeekToChapter(4), S_OK);
  ASSERT_EQ(WaitForCompletion(), S_OK);
  EXPECT_EQ(ChapterEvents(), (std::vector<LONG_PTR>{4}));

  g.graph->ClearEvents();
  ASSERT_EQ(control->SeekToChapter(2), S_OK);
  ASSERT_EQ(WaitForCompletion(), S_OK);
  EXPECT_EQ(ChapterEvents(), (std::vector<LONG_PTR>{3, 4}));

  // So does every run: stopped, the seek only moves the start, and the run starts there.
  ASSERT_EQ(g.graph->Stop(), S_OK);
  g.graph->ClearEvents();
  ASSERT_EQ(control->SeekToChapter(4), S_OK);
  EXPECT_TRUE(ChapterEvents().empty());
  ASSERT_EQ(RunToCompletion(g.graph, kWaitMs), S_OK);
  EXPECT_EQ(ChapterEvents(), (std::vector<LONG_PTR>{4}));
}

TEST_F(MetadataGraph, SeekToChapterRestartsDeliveryAtTheChapterStart) {
  Watchdog watchdog("seek to chapter", kWatchdogLimit);
  ASSERT_EQ(RunToCompletion(g.graph, kWaitMs), S_OK);
  RecordingRenderer& video = g.Renderer(0);
  const size_t framesInFile = video.Samples().size();
  video.ClearLog();

  ASSERT_EQ(control->SeekToChapter(2), S_OK);
  ASSERT_EQ(WaitForCompletion(), S_OK);
  std::vector<RenderEvent> events = video.Events();
  size_t segment = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == RenderEventKind::NewSegment) segment = i;
  }
  ASSERT_LT(segment, events.size());
  EXPECT_EQ(events[segment].segmentStart, kSecondChapterStart);
  std::vector<RenderedSample> samples;
  for (size_t i = segment + 1; i < events.size(); ++i) {
    if (events[i].kind == RenderEventKind::Sample) samples.push_back(events[i].sample);
  }
  ASSERT_FALSE(samples.empty());
  // Times are relative to the new segment: the first frame is the one at 1.6 s.
  EXPECT_TRUE(samples.front().discontinuity);
  EXPECT_TRUE(samples.front().timeValid);
  EXPECT_EQ(samples.front().start, 0);
  EXPECT_EQ(samples.size(), framesInFile - static_cast<size_t>(kSecondChapterStart / kVideoFrame));
  EXPECT_EQ(samples.back().start, 4 * kSecond - kVideoFrame - kSecondChapterStart);

  // The blank entry goes back to the start; a chapter past the list is refused.
  EXPECT_EQ(control->SeekToChapter(5), E_INVALIDARG);
  video.ClearLog();
  ASSERT_EQ(control->SeekToChapter(0), S_OK);
  ASSERT_EQ(WaitForCompletion(), S_OK);
  EXPECT_EQ(video.Samples().size(), framesInFile);
}

TEST_F(MetadataGraph, AnswersSurviveDisconnectionUntilTheNextFile) {
  ASSERT_EQ(g.graph->RemoveFilter(filter), S_OK);
  LONG count = 0;
  EXPECT_EQ(info->GetChapterCount(&count), S_OK);
  EXPECT_EQ(count, 4);
  LONG lcid = 0;
  EXPECT_EQ(info->GetAudioLanguage(2, &lcid), S_OK);
  EXPECT_EQ(lcid, 1031);
  // Out of the graph a chapter jump has nowhere to go.
  EXPECT_EQ(control->SeekToChapter(1), E_NOINTERFACE);
}

}  // namespace
}  // namespace vexa::test
