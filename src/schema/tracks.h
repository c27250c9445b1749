// Tracks: one TrackEntry per track, the track description the rest of the system reads.
// Every field holds zero or empty when its element is absent, not the format's default; the
// ...OrDefault accessors give the format's default for the values whose consumers need it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ebml/master_loader.h"
#include "schema/element_ids.h"
#include "schema/element_table.h"

// The values of TrackType.
enum class TrackKind : uint64_t {
  kVideo = 1,
  kAudio = 2,
  kComplex = 3,
  kLogo = 0x10,
  kSubtitle = 0x11,
  kButtons = 0x12,
  kControl = 0x20,
  kMetadata = 0x21,
};

// Names of the track types ("video", "audio", "subtitle", ...), or the number.
std::string TrackTypeName(TrackKind kind);

struct Video : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kVideo;
  Video() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Video&) const = default;

  UIntElement FlagInterlaced{matroska_ids::kFlagInterlaced};
  UIntElement StereoMode{matroska_ids::kStereoMode};
  UIntElement PixelWidth{matroska_ids::kPixelWidth};
  UIntElement PixelHeight{matroska_ids::kPixelHeight};
  UIntElement PixelCropBottom{matroska_ids::kPixelCropBottom};
  UIntElement PixelCropTop{matroska_ids::kPixelCropTop};
  UIntElement PixelCropLeft{matroska_ids::kPixelCropLeft};
  UIntElement PixelCropRight{matroska_ids::kPixelCropRight};
  UIntElement DisplayWidth{matroska_ids::kDisplayWidth};  // 0 when absent, not PixelWidth
  UIntElement DisplayHeight{matroska_ids::kDisplayHeight};
  UIntElement DisplayUnit{matroska_ids::kDisplayUnit};
  UIntElement AspectRatioType{matroska_ids::kAspectRatioType};
  BinaryElement ColourSpace{matroska_ids::kColourSpace};
  FloatElement GammaValue{matroska_ids::kGammaValue};
};

struct Audio : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kAudio;
  Audio() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Audio&) const = default;

  FloatElement SamplingFrequency{matroska_ids::kSamplingFrequency};
  FloatElement OutputSamplingFrequency{matroska_ids::kOutputSamplingFrequency};
  UIntElement Channels{matroska_ids::kChannels};
  BinaryElement ChannelPositions{matroska_ids::kChannelPositions};
  UIntElement BitDepth{matroska_ids::kBitDepth};

  // Channels, the format's default (one) when the element is absent (a stored 0 stays 0).
  uint64_t ChannelsOrDefault() const { return UIntOrDefault(Channels); }
};

struct ContentCompression : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kContentCompression;
  ContentCompression() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const ContentCompression&) const = default;

  UIntElement ContentCompAlgo{matroska_ids::kContentCompAlgo};
  BinaryElement ContentCompSettings{matroska_ids::kContentCompSettings};
};

struct ContentEncoding : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kContentEncoding;
  ContentEncoding() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const ContentEncoding&) const = default;

  ContentCompression contentCompression;
  UIntElement ContentEncodingOrder{matroska_ids::kContentEncodingOrder};
  UIntElement ContentEncodingScope{matroska_ids::kContentEncodingScope};  // 0 when absent
  UIntElement ContentEncodingType{matroska_ids::kContentEncodingType};
  // Header of the last ContentEncryption child: only its presence is used (such a track gets
  // no pin), its settings are never read.
  VoidElement ContentEncryption{matroska_ids::kContentEncryption};
};

// The most ContentEncoding records a track holds; real files have one, two at most.
inline constexpr size_t kMaxContentEncodings = 8;

// Every ContentEncoding of the track in file order, each a record of its own: a track may
// strip a header and compress, and both must be undone. A second ContentEncodings element of
// the same TrackEntry adds its encodings to the same list.
struct ContentEncodings : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kContentEncodings;
  ContentEncodings() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const ContentEncodings&) const = default;

  std::vector<ContentEncoding> encodings;
  // ContentEncoding elements past kMaxContentEncodings, skipped unread.
  uint64_t encodingsNotHeld = 0;
};

struct TrackEntry : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kTrackEntry;
  TrackEntry() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  // The language of a track whose Language is absent or empty: "eng".
  static constexpr const char* kDefaultLanguage = StringDefaultOf(matroska_ids::kLanguage);
  bool operator==(const TrackEntry&) const = default;

  TrackKind Kind() const { return static_cast<TrackKind>(TrackType.value); }
  // TrackTimecodeScale, the format's default (1.0) when the file gives 0 or none.
  double TrackTimecodeScaleOrDefault() const {
    const double scale = TrackTimecodeScale.AsDouble();
    return scale == 0.0 ? FloatDefaultOf(matroska_ids::kTrackTimecodeScale) : scale;
  }

  VoidElement Crc32{matroska_ids::kCrc32};
  UIntElement TrackNumber{matroska_ids::kTrackNumber};
  UIntElement TrackUID{matroska_ids::kTrackUid};
  UIntElement TrackType{matroska_ids::kTrackType};
  UIntElement FlagEnabled{matroska_ids::kFlagEnabled};
  UIntElement FlagDefault{matroska_ids::kFlagDefault};
  UIntElement FlagForced{matroska_ids::kFlagForced};
  UIntElement FlagLacing{matroska_ids::kFlagLacing};
  UIntElement MinCache{matroska_ids::kMinCache};
  UIntElement MaxCache{matroska_ids::kMaxCache};
  UIntElement DefaultDuration{matroska_ids::kDefaultDuration};  // nanoseconds
  FloatElement TrackTimecodeScale{matroska_ids::kTrackTimecodeScale};
  BinaryElement TrackOffset{matroska_ids::kTrackOffset};  // raw data, not converted to a number
  UIntElement MaxBlockAdditionID{matroska_ids::kMaxBlockAdditionId};
  StringElement Name{matroska_ids::kName};
  StringElement Language{matroska_ids::kLanguage};           // ISO 639-2; empty when absent (meaning kDefaultLanguage)
  StringElement LanguageIETF{matroska_ids::kLanguageBcp47};  // BCP 47; the track's language when present
  StringElement CodecID{matroska_ids::kCodecId};
  BinaryElement CodecPrivate{matroska_ids::kCodecPrivate};  // as stored; no content encoding applied
  StringElement CodecName{matroska_ids::kCodecName};
  UIntElement AttachmentLink{matroska_ids::kAttachmentLink};
  StringElement CodecSettings{matroska_ids::kCodecSettings};
  StringElement CodecInfoURL{matroska_ids::kCodecInfoUrl};
  StringElement CodecDownloadURL{matroska_ids::kCodecDownloadUrl};
  UIntElement CodecDecodeAll{matroska_ids::kCodecDecodeAll};
  UIntElement TrackOverlay{matroska_ids::kTrackOverlay};
  UIntElement SeekPreRoll{matroska_ids::kSeekPreRoll};  // nanoseconds a decoder must decode before a seek target
  Video video;
  Audio audio;
  ContentEncodings contentEncodings;
};

// The most TrackEntry records a Tracks record holds. Far above what any real file carries, so
// that a file listing a hundred thousand tracks costs a bounded amount of memory; the entries
// after that are skipped and counted.
inline constexpr size_t kMaxTrackEntries = 1024;

struct Tracks : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kTracks;
  Tracks() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Tracks&) const = default;

  VoidElement Crc32{matroska_ids::kCrc32};
  VoidElement Void{matroska_ids::kVoid};
  std::vector<TrackEntry> entries;  // file order; duplicates of a TrackNumber are all kept
  uint64_t entriesNotHeld = 0;      // TrackEntry elements skipped beyond kMaxTrackEntries
};
