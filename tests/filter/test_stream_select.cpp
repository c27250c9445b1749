// The stream choice: which pin of each kind delivers by the file's flags, what IAMStreamSelect
// reports of each stream, and a switch of the audio track while the filter streams.
#include <gtest/gtest.h>

#include <ostream>

#include "filter/output_pin.h"
#include "filter/splitter.h"
#include "filter/stream_select.h"
#include "filter_test_util.h"

namespace vexa::test {
namespace {

struct ChoiceCase {
  const char* name;
  std::vector<SelectionCandidate> candidates;
  std::vector<bool> expected;
};
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

SelectionCandidate Audio(bool isDefault, bool forced = false, bool enabled = true, bool connected = true) {
  return {kAudioGroup, enabled, isDefault, forced, connected};
}
SelectionCandidate Video(bool isDefault = true) { return {kVideoGroup, true, isDefault, false, true}; }

class InitialChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(InitialChoice, FollowsForcedThenDefaultThenEnabled) {
  EXPECT_EQ(InitialSelection(GetParam().candidates), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, InitialChoice,
    ::testing::Values(
        // FlagDefault is 1 when absent: the first of two unflagged tracks.
        ChoiceCase{"FirstOfTwoDefaults", {Video(), Audio(true), Audio(true)}, {true, true, false}},
        ChoiceCase{"TheDefaultOne", {Audio(false), Audio(true), Audio(false)}, {false, true, false}},
        ChoiceCase{"ForcedBeforeDefault", {Audio(true), Audio(false, true)}, {false, true}},
        ChoiceCase{"FirstEnabledWithoutDefault", {Audio(false, false, false), Audio(false)}, {false, true}},
        // A disabled track is never chosen by itself, even when forced or default.
        ChoiceCase{"DisabledNeverChosen", {Audio(true, true, false), Audio(true)}, {false, true}},
        ChoiceCase{"AllDisabledPlaysNone", {Video(), Audio(true, false, false)}, {true, false}},
        // Only connected pins count while any of the group is connected.
        ChoiceCase{"ConnectedOnly", {Audio(true, false, true, false), Audio(false)}, {false, true}},
        ChoiceCase{"NoneConnected", {Audio(false, false, true, false), Audio(true, false, true, false)},
                   {false, true}},
        ChoiceCase{"KindsApart",
                   {Video(false), {kSubtitleGroup, true, false, false, true}, Audio(false), Video(true)},
                   {false, true, true, true}}));

constexpr REFERENCE_TIME q = 10000;  // TimecodeScale 1000000

// Video (track 1) and three audio tracks: English (not default), German (default), and a
// disabled forced one; Clusters of 1 s with a frame of each track every 40 ms.
Bytes ThreeLanguageFile(int clusters) {
  FixtureSpec spec;
  spec.tracks = {VideoTrack(1, "V_UNCOMPRESSED", 8, 8, 40000000), AudioTrack(2, "A_AC3"), AudioTrack(3, "A_AC3"),
                 AudioTrack(4, "A_AC3")};
  spec.tracks[1].language = "eng";
  spec.tracks[1].name = "English";
  spec.tracks[1].flagDefault = 0;
  spec.tracks[2].language = "ger";
  spec.tracks[2].name = "Deutsch";
  spec.tracks[3].disabled = true;
  spec.tracks[3].forced = true;
  spec.tracks[3].language = "fre";
  spec.duration = clusters * 1000.0;
  for (int c = 0; c < clusters; ++c) {
    FixtureCluster cluster{static_cast<uint64_t>(c) * 1000, {}};
    for (int16_t f = 0; f < 25; ++f) {
      for (uint64_t track = 1; track <= 4; ++track)
        cluster.blocks.push_back(Simple(track, f * 40, true, {Pattern(track == 1 ? 192 : 32, track)}));
    }
    spec.clusters.push_back(cluster);
  }
  return MakeFixtureFile(spec);
}

class StreamSelect : public ::testing::Test {
 protected:
  void Build(int clusters, const std::function<void(RecordingRenderer&)>& configure = nullptr) {
    filter = CreateSplitter();
    ASSERT_EQ(BuildStandardGraph(MemoryReader(ThreeLanguageFile(clusters)), filter, &graph, configure), S_OK);
    for (HRESULT hr : graph.rendererConnects) ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(filter->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(&select)), S_OK);
  }
  DWORD Flags(LONG index) {
    DWORD flags = 0xFF;
    EXPECT_EQ(select->Info(index, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    return flags;
  }
  static size_t SampleCount(const std::vector<RenderEvent>& events) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const RenderEvent& e) {
      return e.kind == RenderEventKind::Sample;
    }));
  }

  ComPtr<IBaseFilter> filter;
  StandardGraph graph;
  ComPtr<IAMStreamSelect> select;
};

constexpr DWORD kPlaysAlone = AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE;

TEST_F(StreamSelect, InfoDescribesEachPinsTrack) {
  Build(1);
  DWORD count = 0;
  ASSERT_EQ(select->Count(&count), S_OK);
  EXPECT_EQ(count, 4u);

  struct Expected {
    DWORD group;
    DWORD flags;
    LCID lcid;
    const char* name;
  };
  // A track without a Name is named as its pin; without a Language it is English.
  const Expected expected[] = {{0, kPlaysAlone, 1033, "V_UNCOMPRESSED"},
                               {1, 0, 1033, "English"},
                               {1, kPlaysAlone, 1031, "Deutsch"},
                               {1, 0, 1036, "A_AC3"}};
  for (LONG i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    AM_MEDIA_TYPE* type = nullptr;
    DWORD flags = 0, group = 9;
    LCID lcid = 9;
    WCHAR* name = nullptr;
    IUnknown* object = nullptr;
    IUnknown* unk = reinterpret_cast<IUnknown*>(1);
    ASSERT_EQ(select->Info(i, &type, &flags, &lcid, &group, &name, &object, &unk), S_OK);
    EXPECT_EQ(group, expected[i].group);
    EXPECT_EQ(flags, expected[i].flags);
    EXPECT_EQ(lcid, expected[i].lcid);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(Utf16ToUtf8(name), expected[i].name);
    CoTaskMemFree(name);
    // The media type is the connection's; the object is the pin.
    ASSERT_NE(type, nullptr);
    const CMediaType connection = graph.Renderer(static_cast<size_t>(i)).ConnectionType();
    EXPECT_EQ(type->subtype, connection.subtype);
    EXPECT_EQ(type->cbFormat, connection.cbFormat);
    DeleteMediaType(type);
    ASSERT_NE(object, nullptr);
    ComPtr<IPin> pin;
    ASSERT_EQ(object->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin)), S_OK);
    EXPECT_EQ(pin.Get(), graph.outputs[static_cast<size_t>(i)].Get());
    object->Release();
    EXPECT_EQ(unk, nullptr);
  }
  EXPECT_EQ(select->Info(4, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(select->Info(-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(select->Enable(4, AMSTREAMSELECTENABLE_ENABLE), E_INVALIDARG);
  EXPECT_EQ(select->Enable(1, 4), E_INVALIDARG);

  // While stopped a choice only changes the flags: ENABLE makes one the group's, ENABLEALL all,
  // 0 none.
  ASSERT_EQ(select->Enable(3, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  EXPECT_EQ(Flags(2), 0u);
  EXPECT_EQ(Flags(3), kPlaysAlone);
  ASSERT_EQ(select->Enable(1, AMSTREAMSELECTENABLE_ENABLEALL), S_OK);
  for (LONG i = 1; i < 4; ++i) EXPECT_EQ(Flags(i), static_cast<DWORD>(AMSTREAMSELECTINFO_ENABLED)) << i;
  ASSERT_EQ(select->Enable(2, 0), S_OK);
  for (LONG i = 1; i < 4; ++i) EXPECT_EQ(Flags(i), 0u) << i;
  EXPECT_EQ(Flags(0), kPlaysAlone);
}

TEST_F(StreamSelect, OnlyTheChosenAudioPinDeliversAndTheGraphCompletes) {
  Build(2);
  Watchdog watchdog("play one language", kWatchdogLimit);
  ASSERT_EQ(RunToCompletion(graph.graph, kWaitMs), S_OK);
  for (size_t pin = 0; pin < 4; ++pin) {
    SCOPED_TRACE(pin);
    const std::vector<RenderEvent> events = graph.Renderer(pin).Events();
    if (pin == 0 || pin == 2) {
      EXPECT_EQ(SampleCount(events), 50u);
    } else {
      // A new segment and end of stream, nothing between.
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[0].kind, RenderEventKind::NewSegment);
      EXPECT_EQ(events[1].kind, RenderEventKind::EndOfStream);
    }
  }
}

TEST_F(StreamSelect, SwitchingWhileStreamingRestartsWhereThePinsAreInTheSameSegment) {
  // Renderers that hold what they get: delivery stops with the buffers early in the file.
  Build(8, [](RecordingRenderer& r) { r.SetHoldCount(1000); });
  Watchdog watchdog("switch the audio track", kWatchdogLimit);
  ASSERT_TRUE(SUCCEEDED(graph.graph->Pause()));
  for (size_t pin : {0, 2})
    ASSERT_TRUE(graph.Renderer(pin).WaitForSamples(5, kWaitMs)) << pin;
  ASSERT_TRUE(graph.Renderer(1).WaitForEndOfStream(kWaitMs));

  ASSERT_EQ(select->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  EXPECT_EQ(Flags(1), kPlaysAlone);
  EXPECT_EQ(Flags(2), 0u);
  // Let the renderers go on taking samples until every one has its end of stream.
  ASSERT_TRUE(SUCCEEDED(graph.graph->Run()));
  ASSERT_TRUE(WaitUntil(
      [&] {
        bool all = true;
        for (size_t pin = 0; pin < 4; ++pin) {
          graph.Renderer(pin).ReleaseHeld();
          const std::vector<RenderEvent> events = graph.Renderer(pin).Events();
          all = all && !events.empty() && events.back().kind == RenderEventKind::EndOfStream;
        }
        return all;
      },
      kWaitMs));

  // What the German pin delivered before the switch, and after it nothing but a new segment and
  // end of stream; the English pin's samples from where the pins were to the end of the file.
  auto afterFlush = [](const std::vector<RenderEvent>& events) {
    auto end = std::find_if(events.begin(), events.end(),
                            [](const RenderEvent& e) { return e.kind == RenderEventKind::EndFlush; });
    return end == events.end() ? std::vector<RenderEvent>() : std::vector<RenderEvent>(end + 1, events.end());
  };
  const std::vector<RenderEvent> german = graph.Renderer(2).Events();
  REFERENCE_TIME lastGerman = -1;
  for (const RenderEvent& e : german) {
    if (e.kind == RenderEventKind::BeginFlush) break;
    if (e.kind == RenderEventKind::Sample) lastGerman = e.sample.start;
  }
  ASSERT_GE(lastGerman, 4 * 40 * q);
  const std::vector<RenderEvent> germanAfter = afterFlush(german);
  ASSERT_EQ(germanAfter.size(), 2u);
  EXPECT_EQ(germanAfter[0].kind, RenderEventKind::NewSegment);
  EXPECT_EQ(germanAfter[0].segmentStart, 0);
  EXPECT_EQ(germanAfter[1].kind, RenderEventKind::EndOfStream);

  const std::vector<RenderEvent> english = afterFlush(graph.Renderer(1).Events());
  ASSERT_GE(english.size(), 3u);
  EXPECT_EQ(english.front().kind, RenderEventKind::NewSegment);
  EXPECT_EQ(english.front().segmentStart, 0);  // the segment goes on: times as before
  ASSERT_EQ(english[1].kind, RenderEventKind::Sample);
  const REFERENCE_TIME first = english[1].sample.start;
  EXPECT_GT(first, 0);
  EXPECT_LE(first, lastGerman);
  EXPECT_TRUE(english[1].sample.discontinuity);
  // The frames before where the restart begins are preroll: a run of them first, then none.
  bool prerollOver = false;
  for (const RenderEvent& e : english) {
    if (e.kind != RenderEventKind::Sample) continue;
    if (!e.sample.preroll) prerollOver = true;
    EXPECT_EQ(e.sample.preroll, !prerollOver) << e.sample.start;
    if (e.sample.preroll) {
      EXPECT_LE(e.sample.start, lastGerman);
    }
  }
  // Every frame from there on, 40 ms apart, to the last at 7.96 s.
  const size_t samples = SampleCount(english);
  EXPECT_EQ(static_cast<REFERENCE_TIME>(samples), (8000 * q - first) / (40 * q));
  EXPECT_EQ(english[samples].sample.start, 7960 * q);
  EXPECT_EQ(english.back().kind, RenderEventKind::EndOfStream);
  graph.graph->Stop();
}

}  // namespace
}  // namespace vexa::test
