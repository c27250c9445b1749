// The hand-built files and set-up bytes of codec_track.h, apart from its record helpers so that
// a test that links no media-type builder can use them.
#include <algorithm>
#include <map>

#include "support/codec_track.h"
#include "support/demux_fixture.h"
#include "support/ebml_writer.h"

namespace vexa::test {

// Builds a 44-byte record: 23 fixed bytes, then three arrays of 7 bytes for the NAL unit types 32,
// 33 and 34 (VPS, SPS, PPS). Each array holds a bare NAL header without payload, so the record has
// its shape but no parameters to decode.
std::vector<uint8_t> HevcRecordFixture() {
  std::vector<uint8_t> record(23, 0);
  record[0] = 1;      // configurationVersion
  record[1] = 0x01;   // general_profile_idc 1 (Main)
  record[12] = 93;    // general_level_idc
  record[21] = 0x0F;  // lengthSizeMinusOne 3
  record[22] = 3;     // arrays
  for (const uint8_t type : {32, 33, 34}) {
    const uint8_t nalHeader = static_cast<uint8_t>(type << 1);
    // For type 32 this appends A0 00 01 00 02 40 01: the array's type with its completeness bit,
    // one NAL unit, its length of 2, and the two-byte NAL header.
    record.insert(record.end(), {static_cast<uint8_t>(0x80 | type), 0x00, 0x01, 0x00, 0x02, nalHeader, 0x01});
  }
  return record;
}

// Multi-byte fields are little-endian: 38 01 is a pre-skip of 312 and 80 BB 00 00 is 48000 Hz.
// Mapping family 0 covers one or two channels; above that a mapping table follows, so 6 channels
// give 19 + 2 + 6 = 27 bytes.
std::vector<uint8_t> OpusHeadFixture(uint8_t channels) {
  std::vector<uint8_t> head = {'O',  'p',  'u',  's',  'H',  'e',  'a',  'd',  1,   channels,
                               0x38, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00};
  if (channels > 2) {
    head[18] = 1;                                                  // mapping family 1
    head.insert(head.end(), {static_cast<uint8_t>(channels), 0});  // streams, coupled streams
    for (uint8_t i = 0; i < channels; ++i) head.push_back(i);
  }
  return head;
}

// Fields wider than a byte are big-endian here, unlike those of OpusHead: 00 00 10 00 is 4096.
std::vector<uint8_t> AlacCookieFixture() {
  // frameLength 4096, compatibleVersion 0, bitDepth 16, pb 40, mb 10, kb 14, channels 2,
  // maxRun 255, maxFrameBytes 0, avgBitRate 0, sampleRate 48000.
  return {0x00, 0x00, 0x10, 0x00, 0x00, 0x10, 0x28, 0x0A, 0x0E, 0x02, 0x00, 0xFF,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBB, 0x80};
}

// Fields left empty or zero write no element, so a reader falls back on its defaults. flagDefault
// is tested for presence instead, which lets a caller write an explicit 0.
void WriteTrackEntry(EbmlWriter& w, const FixtureTrack& t) {
  w.Open(demux_ids::kTrackEntry);
  w.UInt(demux_ids::kTrackNumber, t.number);
  w.UInt(demux_ids::kTrackUid, t.number);
  w.UInt(demux_ids::kTrackType, t.type);
  if (t.disabled) w.UInt(demux_ids::kFlagEnabled, 0);
  if (t.flagDefault) w.UInt(demux_ids::kFlagDefault, *t.flagDefault);
  if (t.forced) w.UInt(demux_ids::kFlagForced, 1);
  if (!t.name.empty()) w.Element(demux_ids::kName, Bytes(t.name.begin(), t.name.end()));
  if (!t.language.empty()) w.Element(demux_ids::kLanguage, Bytes(t.language.begin(), t.language.end()));
  w.Element(demux_ids::kCodecId, Bytes(t.codecId.begin(), t.codecId.end()));
  if (!t.codecPrivate.empty()) w.Binary(demux_ids::kCodecPrivate, t.codecPrivate);
  if (t.defaultDuration != 0) w.UInt(demux_ids::kDefaultDuration, t.defaultDuration);
  if (t.width != 0 || t.height != 0) {
    w.Open(demux_ids::kVideo)
        .UInt(demux_ids::kPixelWidth, t.width)
        .UInt(demux_ids::kPixelHeight, t.height)
        .Close();
  }
  if (t.rate != 0 || t.channels != 0 || t.bits != 0) {
    w.Open(demux_ids::kAudio);
    if (t.rate != 0) w.Float(demux_ids::kSamplingFrequency, t.rate);
    if (t.channels != 0) w.UInt(demux_ids::kChannels, t.channels);
    if (t.bits != 0) w.UInt(demux_ids::kBitDepth, t.bits);
    w.Close();
  }
  if (t.seekPreRoll != 0) w.UInt(demux_ids::kSeekPreRoll, t.seekPreRoll);
  if (t.trackTimecodeScale) w.Float(demux_ids::kTrackTimecodeScale, *t.trackTimecodeScale);
  // One form at most is written, the rawest first: the whole payload of ContentEncodings, then the
  // payload of a single ContentEncoding, then header stripping (algorithm 3) with the stripped
  // bytes as its settings.
  if (!t.contentEncodings.empty()) {
    w.Open(demux_ids::kContentEncodings).Raw(t.contentEncodings).Close();
  } else if (!t.contentEncoding.empty()) {
    w.Open(demux_ids::kContentEncodings)
        .Open(demux_ids::kContentEncoding)
        .Raw(t.contentEncoding)
        .Close()
        .Close();
  } else if (!t.strippedHeader.empty()) {
    w.Open(demux_ids::kContentEncodings)
        .Open(demux_ids::kContentEncoding)
        .Open(demux_ids::kContentCompression)
        .UInt(demux_ids::kContentCompAlgo, 3)
        .Binary(demux_ids::kContentCompSettings, t.strippedHeader)
        .Close()
        .Close()
        .Close();
  }
  w.Close();
}

std::vector<uint8_t> MakeTrackFile(const std::vector<FixtureTrack>& tracks,
                                   const std::vector<FixtureFrame>& frames) {
  EbmlWriter w;
  w.EbmlHeader().OpenSegment();
  // Info with a Duration: the scan that finds the first Cluster without Cues needs one.
  size_t longest = 1;
  std::map<uint64_t, size_t> perTrack;
  // The track with the most frames sets the Duration, at 40 ms a frame: 3 frames give 120 ticks.
  // Starting from 1 keeps it above zero when there are no frames.
  for (const FixtureFrame& f : frames) longest = std::max(longest, ++perTrack[f.track]);
  WriteInfo(w, 1000000, static_cast<double>(longest * 40));
  w.Open(demux_ids::kTracks);
  for (const FixtureTrack& t : tracks) {
    WriteTrackEntry(w, t);
  }
  w.Close();
  w.OpenCluster(0);
  std::map<uint64_t, int16_t> next;
  for (const FixtureFrame& f : frames) {
    Block block;
    block.track = f.track;
    // Each track counts its own timecodes 0, 40, 80, ... relative to the one Cluster at 0. They
    // are 16-bit, which leaves room for 820 frames a track.
    block.timecode = next[f.track];
    next[f.track] = static_cast<int16_t>(next[f.track] + 40);
    block.keyframe = f.keyframe;
    // Laced frames replace bytes altogether; a frame that sets both loses its bytes.
    if (f.laced.empty()) {
      block.frames = {f.bytes};
    } else {
      block.frames = f.laced;
      block.lacing = Lacing::kXiph;
    }
    w.SimpleBlock(block);
  }
  w.Close();
  w.Close();
  return w.Data();
}

}  // namespace vexa::test
