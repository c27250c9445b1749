// Every media-type builder of the codec table, run on one track: what the fuzz targets feed
// hostile track records to.
#pragma once

#include <vector>

#include "codecs/format_input.h"
#include "codecs/video_formats.h"
#include "filter/codec_table.h"
#include "platform/media_type.h"

// Every row's builder on one input, as the pins hand it over (their CodecPrivate decoded, their
// first frame read through their coding), and the VC-1 pin's list beyond the row's type.
inline void BuildEveryMediaType(const FormatInput& in) {
  CMediaType type;
  bool startCodes = false;
  for (const CodecRow& row : CodecTable()) row.build(in, row, &type, &startCodes);
  for (int position : {0, 1}) Vc1MediaType(in, position, &type);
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
