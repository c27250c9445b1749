// Tracks: one TrackEntry per track, the track description the rest of the system reads.
// Every default is zero or empty, not the format's default: consumers that need the format's
// defaults (FlagEnabled 1, TrackTimecodeScale 1.0, ...) apply them where they read the value.
#pragma once

#include <cstdint>
#include <vector>

#include "ebml/master_loader.h"

struct Video : MasterElement {
  static constexpr uint32_t kId = 0xE0;
  Video() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Video&) const = default;

  UIntElement FlagInterlaced{0x9A};
  UIntElement StereoMode{0x53B8};
  UIntElement PixelWidth{0xB0};
  UIntElement PixelHeight{0xBA};
  UIntElement PixelCropBottom{0x54AA};
  UIntElement PixelCropTop{0x54BB};
  UIntElement PixelCropLeft{0x54CC};
  UIntElement PixelCropRight{0x54DD};
  UIntElement DisplayWidth{0x54B0};  // 0 when absent, not PixelWidth
  UIntElement DisplayHeight{0x54BA};
  UIntElement DisplayUnit{0x54B2};
  UIntElement AspectRatioType{0x54B3};
  BinaryElement ColourSpace{0x2EB524};
  FloatElement GammaValue{0x2FB523};
};

struct Audio : MasterElement {
  static constexpr uint32_t kId = 0xE1;
  Audio() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Audio&) const = default;

  FloatElement SamplingFrequency{0xB5};
  FloatElement OutputSamplingFrequency{0x78B5};
  UIntElement Channels{0x9F};
  BinaryElement ChannelPositions{0x7D7B};
  UIntElement BitDepth{0x6264};
};

struct ContentCompression : MasterElement {
  static constexpr uint32_t kId = 0x5034;
  ContentCompression() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const ContentCompression&) const = default;

  UIntElement ContentCompAlgo{0x4254};
  BinaryElement ContentCompSettings{0x4255};
};

struct ContentEncoding : MasterElement {
  static constexpr uint32_t kId = 0x6240;
  ContentEncoding() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const ContentEncoding&) const = default;

  ContentCompression contentCompression;
  UIntElement ContentEncodingOrder{0x5031};
  UIntElement ContentEncodingScope{0x5032};  // 0 when absent
  UIntElement ContentEncodingType{0x5033};
};

// One ContentEncoding record, not a list: every ContentEncoding element is loaded into it in
// turn, the last one's values winning where present.
struct ContentEncodings : MasterElement {
  static constexpr uint32_t kId = 0x6D80;
  ContentEncodings() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const ContentEncodings&) const = default;

  ContentEncoding contentEncoding;
};

struct TrackEntry : MasterElement {
  static constexpr uint32_t kId = 0xAE;
  TrackEntry() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const TrackEntry&) const = default;

  VoidElement Crc32{0xBF};
  UIntElement TrackNumber{0xD7};
  UIntElement TrackUID{0x73C5};
  UIntElement TrackType{0x83};
  UIntElement FlagEnabled{0xB9};
  UIntElement FlagDefault{0x88};
  UIntElement FlagForced{0x55AA};
  UIntElement FlagLacing{0x9C};
  UIntElement MinCache{0x6DE7};
  UIntElement MaxCache{0x6DF8};
  UIntElement DefaultDuration{0x23E383};  // nanoseconds
  FloatElement TrackTimecodeScale{0x23314F};
  BinaryElement TrackOffset{0x537F};  // raw data, not converted to a number
  UIntElement MaxBlockAdditionID{0x55EE};
  StringElement Name{0x536E};
  StringElement Language{0x22B59C};
  StringElement CodecID{0x86};
  BinaryElement CodecPrivate{0x63A2};  // as stored; no content encoding applied
  StringElement CodecName{0x258688};
  UIntElement AttachmentLink{0x7446};
  StringElement CodecSettings{0x3A9697};
  StringElement CodecInfoURL{0x3B4040};
  StringElement CodecDownloadURL{0x26B240};
  UIntElement CodecDecodeAll{0xAA};
  UIntElement TrackOverlay{0x6FAB};
  Video video;
  Audio audio;
  ContentEncodings contentEncodings;
};

struct Tracks : MasterElement {
  static constexpr uint32_t kId = 0x1654AE6B;
  Tracks() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Tracks&) const = default;

  VoidElement Crc32{0xBF};
  VoidElement Void{0xEC};
  std::vector<TrackEntry> entries;  // file order; duplicates of a TrackNumber are all kept
};
