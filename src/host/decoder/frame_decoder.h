// FrameDecoder: one libavcodec decoder set up from a DecoderSetup, fed one packet per media
// sample with the sample's times, and giving every decoded frame with its time and the MD5 of
// its bytes packed the way ffmpeg's rawvideo and pcm_XXle encoders pack them, so that a frame
// can be compared with the same frame of `ffmpeg -f framemd5`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/decoder/decoder_setup.h"
#include "host/md5.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vexa {

struct DecodedFrame {
  std::optional<int64_t> time;  // 100 ns, in the time of the packets fed
  std::string md5;              // 32 lower-case hex digits
  size_t size = 0;              // bytes hashed
  int samples = 0;              // audio: samples per channel
};

class FrameDecoder {
 public:
  FrameDecoder();
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // Opens the decoder libavcodec has for setup's codec; the refusal when it cannot.
  DecoderRefusal Open(const DecoderSetup& setup);
  bool IsOpen() const { return context != nullptr; }
  // Closes the decoder and zeroes its counts.
  void Close();

  // Feeds one sample's bytes as a packet (pts start, duration stop - start); frames that come
  // out are appended to frames.
  void Decode(const uint8_t* data, size_t size, std::optional<int64_t> start, std::optional<int64_t> stop,
              bool syncPoint, std::vector<DecodedFrame>* frames);
  // The end of the stream: every frame still inside comes out; the decoder then takes a new
  // stream.
  void Drain(std::vector<DecodedFrame>* frames);
  // A flush: what is inside is dropped.
  void Flush();
  // The packets that follow do not begin the stream (they follow a seek): the samples a codec
  // drops at the start of a stream (Opus's pre-skip) are kept.
  void ContinueMidStream() { midStream = true; }

  // Since Open: packets that failed, failed receives and frames marked corrupt; packets sent.
  uint64_t Errors() const { return errors; }
  uint64_t Packets() const { return packets; }
  // The codec's name ("h264"), and that of ffmpeg's encoder that packs the frames as they are
  // hashed ("rawvideo", "pcm_s16le"); the latter empty before the first frame.
  std::string CodecName() const;
  std::string PackedEncoder() const { return packedEncoder; }
  // The decoded frames' pixel or sample format ("yuv420p", "fltp"); empty before the first frame.
  std::string FrameFormat() const { return frameFormat; }
  // The MD5 of every frame decoded since construction, packed as hashed and put end to end, as
  // `ffmpeg -f streamhash -hash md5` gives it for the same encoder.
  std::string StreamMd5() const;

 private:
  void Send(const std::vector<uint8_t>& bytes, std::optional<int64_t> start, std::optional<int64_t> stop,
            bool syncPoint, std::vector<DecodedFrame>* frames);
  void SendPending(std::vector<DecodedFrame>* frames);
  void Receive(std::vector<DecodedFrame>* frames);
  DecodedFrame Describe(const AVFrame* frame);

  DecoderSetup decoderSetup;
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* workFrame = nullptr;
  std::vector<uint8_t> packed;
  Md5 stream;
  uint64_t errors = 0;
  uint64_t packets = 0;
  std::string packedEncoder;
  std::string frameFormat;

  // The next packet sent carries a skip of 0 samples (ContinueMidStream).
  bool midStream = false;
  // kAvcAccessUnits: the access unit being gathered.
  std::vector<uint8_t> pending;
  std::optional<int64_t> pendingStart;
  std::optional<int64_t> pendingStop;
  bool pendingSync = false;
};

// A WavPack block as Matroska stores it (sample count, then per block flags, CRC, for a block
// of several the block size, and the block's data) with each block's 32-byte header written
// back. Empty when the bytes do not hold a block.
std::vector<uint8_t> WavPackWithHeaders(const uint8_t* data, size_t size, uint16_t version);

}  // namespace vexa
