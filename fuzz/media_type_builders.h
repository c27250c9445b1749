// Every media-type builder of the codec pins, run on one track: what the fuzz targets feed
// hostile track records to.
#pragma once

#include <vector>

#include "codecs/audio_formats.h"
#include "codecs/avc.h"
#include "codecs/format_input.h"
#include "codecs/video_formats.h"
#include "platform/media_type.h"

// Results are ignored, since a builder may rightly refuse a track. One CMediaType passes through
// all the calls, so a builder can meet the format block its predecessor left.
inline void BuildEveryMediaType(const TrackEntry& track, const std::vector<BYTE>& firstFrame) {
  FormatInput in = FormatInput::FromTrack(track);
  // An empty first frame is reported as a failed read.
  in.readFirstFrame = [&firstFrame](std::vector<BYTE>& frame) {
    frame = firstFrame;
    return !frame.empty();
  };
  CMediaType type;
  bool startCodes = false;
  // Negative tags take the path that appends the CodecPrivate: -0x55 means tag 0x55 plus those
  // bytes.
  for (int32_t tag : {0, 3, 0x2000, -0x55, -0x5756}) AudioTemplateMediaType(in, tag, &type);
  PcmMediaType(in, &type);
  TrueHdMediaType(in, &type);
  AcmMediaType(in, &type);
  MpegAudioMediaType(in, &type);
  AacMediaType(in, &type);
  VorbisMediaType(in, &type);
  FlacMediaType(in, &type);
  AvcMediaType(in, &type, &startCodes);
  VideoTemplateMediaType(in, 0, &type);
  VfwMediaType(in, &type);
  Mpeg4MediaType(in, &type);
  for (int position : {0, 1}) Vc1MediaType(in, position, &type);
  Vp8MediaType(in, &type);
  Mpeg1MediaType(in, &type);
  Mpeg2MediaType(in, &type);
}
