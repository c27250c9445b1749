// How a decoder built on libavcodec is set up from an output pin's media type alone, as a
// DirectShow decoder takes it: the codec from the subtype (and the FOURCC or wave format tag in
// the format block), the picture size and sound parameters from the format block's header, and
// the codec's configuration (libavcodec's extradata) from the bytes the format block carries:
// the sequence header of an MPEG-1/2/4 video format, the AVC parameter sets and NAL length size,
// the bytes after a WAVEFORMATEX, the Vorbis headers of the Vorbis format block.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow.h"

namespace vexa {

// What a packet needs before the decoder takes it.
enum class PacketForm {
  kAsDelivered,
  // Length-prefixed H.264 or HEVC: the samples of one access unit (consecutive samples with the
  // same start time, as a splitter that delivers one NAL unit per sample gives them) go as one
  // packet.
  kAvcAccessUnits,
  // WavPack blocks as Matroska stores them, without their 32-byte block headers: each block's
  // header is written back in front of it.
  kWavPackBlocks,
};

// Why no decoder can be set up or opened for a stream, in a few words; a default one says
// nothing stands in the way. Returned, so that the reason travels with the result.
class [[nodiscard]] DecoderRefusal {
 public:
  DecoderRefusal() = default;
  DecoderRefusal(const char* why) : why(why) {}
  DecoderRefusal(std::string why) : why(std::move(why)) {}
  bool Refused() const { return !why.empty(); }
  const std::string& Why() const { return why; }

 private:
  std::string why;
};

struct DecoderSetup {
  int codec = 0;          // AVCodecID
  uint32_t codecTag = 0;  // the FOURCC or wave format tag the type names
  std::vector<uint8_t> extradata;
  bool video = false;
  // Video.
  int width = 0;
  int height = 0;
  int bitsPerCodedSample = 0;
  // Audio.
  int sampleRate = 0;
  int channels = 0;
  int blockAlign = 0;
  int64_t bitRate = 0;
  PacketForm packetForm = PacketForm::kAsDelivered;
  uint16_t wavpackVersion = 0;  // for kWavPackBlocks
};

// Fills setup from the type; the refusal when no decoder of libavcodec takes the type or the
// format block lacks what it needs.
DecoderRefusal SetupFromMediaType(const AM_MEDIA_TYPE& type, DecoderSetup* setup);

// A length-prefixed H.264 configuration record (what libavcodec takes as extradata) rebuilt from
// an MPEG2VIDEOINFO's sequence header (parameter sets with 2-byte lengths), profile, level and
// NAL length size (dwFlags). Empty when the sequence header holds no SPS or no PPS, or a length
// runs past its end.
std::vector<uint8_t> AvcConfigurationRecord(const uint8_t* sequenceHeader, size_t size, uint32_t profile,
                                            uint32_t level, uint32_t nalLengthSize);

// An HEVCDecoderConfigurationRecord (what libavcodec takes as extradata for length-prefixed
// HEVC) rebuilt the same way: the units of the sequence header grouped in arrays by NAL unit
// type, in the order the types first appear. Empty when it holds no VPS, SPS or PPS, or a length
// runs past its end.
std::vector<uint8_t> HevcConfigurationRecord(const uint8_t* sequenceHeader, size_t size, uint32_t profile,
                                             uint32_t level, uint32_t nalLengthSize);
// The ALAC extradata libavcodec takes: the magic cookie behind the 12-byte header of an 'alac'
// atom (a cookie that already has the header is taken as it is).
std::vector<uint8_t> AlacExtradata(const std::vector<uint8_t>& cookie);

// Xiph lacing of header packets, as libavcodec's Vorbis and Theora decoders take them.
std::vector<uint8_t> XiphLace(const std::vector<std::vector<uint8_t>>& packets);

}  // namespace vexa
