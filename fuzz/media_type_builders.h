// Every media-type builder of the codec pins, run on one track: what the fuzz targets feed
// hostile track records to.
#pragma once

#include <vector>

#include "codecs/audio_formats.h"
#include "codecs/avc.h"
#include "codecs/hevc.h"
#include "codecs/format_input.h"
#include "codecs/video_formats.h"
#include "platform/media_type.h"

// Every builder on one input, as the pins hand it over (their CodecPrivate decoded, their
// first frame read through their coding).
inline void BuildEveryMediaType(const FormatInput& in) {
  CMediaType type;
  bool startCodes = false;
  for (int32_t tag : {0, 3, 0x2000, -0x55, -0x5756}) AudioTemplateMediaType(in, tag, &type);
  PcmMediaType(in, &type);
  TrueHdMediaType(in, &type);
  TtaMediaType(in, &type);
  AcmMediaType(in, &type);
  MpegAudioMediaType(in, &type);
  AacMediaType(in, &type);
  VorbisMediaType(in, &type);
  FlacMediaType(in, &type);
  OpusMediaType(in, &type);
  Eac3MediaType(in, &type);
  AlacMediaType(in, &type);
  AvcMediaType(in, &type, &startCodes);
  HevcMediaType(in, &type, &startCodes);
  VideoTemplateMediaType(in, 0, &type);
  VfwMediaType(in, &type);
  Mpeg4MediaType(in, &type);
  for (int position : {0, 1}) Vc1MediaType(in, position, &type);
  UncompressedMediaType(in, &type);
  TheoraMediaType(in, &type);
  Vp8MediaType(in, &type);
  for (DWORD fourcc : {DWORD{0}, DWORD{0x30395056}, DWORD{0x31305641}}) VideoInfo2MediaType(in, fourcc, &type);
  Mpeg1MediaType(in, &type);
  Mpeg2MediaType(in, &type);
}

// The same on a track record as stored, with this first frame.
inline void BuildEveryMediaType(const TrackEntry& track, const std::vector<BYTE>& firstFrame) {
  FormatInput in = FormatInput::FromTrack(track);
  in.readFirstFrame = [&firstFrame](std::vector<BYTE>& frame) {
    frame = firstFrame;
    return !frame.empty();
  };
  BuildEveryMediaType(in);
}
