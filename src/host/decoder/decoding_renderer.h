// DecodingRenderer: a recording renderer that also decodes what it receives with libavcodec, as
// a DirectShow decoder put behind a splitter would: it accepts only a media type a decoder can
// be set up from (DecoderSetup), opens the decoder from the connection type alone, feeds every
// sample as a packet with the sample's times, drains the decoder at the end of the stream and
// drops what is inside at a flush. Every decoded frame is kept with its stream time (the
// segment's start plus the frame's time) and its MD5.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/decoder/frame_decoder.h"
#include "host/renderer.h"

// {2C0F7D61-4E0B-4F57-9B1E-6A4C3D8E5F21}
DEFINE_GUID(CLSID_VexaDecodingRenderer, 0x2C0F7D61, 0x4E0B, 0x4F57, 0x9B, 0x1E, 0x6A, 0x4C, 0x3D, 0x8E, 0x5F,
            0x21);

// What the decoder did with one connection's stream so far.
struct DecodeReport {
  std::string codec;          // libavcodec's name of the codec ("h264"); empty when never set up
  std::string frameFormat;    // of the decoded frames ("yuv420p", "fltp")
  std::string packedEncoder;  // ffmpeg's encoder that packs frames as they are hashed ("pcm_f32le")
  std::string failure;        // why the decoder could not be set up or opened
  uint64_t packets = 0;
  uint64_t errors = 0;
  std::string streamMd5;  // of every frame decoded, end to end (FrameDecoder::StreamMd5)
  std::vector<vexa::DecodedFrame> frames;  // times on the stream's clock
};

class DecodingRenderer final : public RecordingRenderer {
 public:
  static ComPtr<DecodingRenderer> Create(LPCWSTR pinName = OLESTR("In"));

  DecodeReport Report();
  // Why the last type offered was refused; empty when it was accepted.
  std::string Refusal();

 private:
  DecodingRenderer(LPCWSTR pinName, HRESULT* phr);
  ~DecodingRenderer() override;

  HRESULT CheckType(const CMediaType& type);

  void Accepted(IMediaSample* sample) override;
  void EndingStream() override;
  void Flushing() override;
  void Flushed() override;
  void Stopped() override;
  void SegmentStarted(REFERENCE_TIME start) override;

  // Under decodeLock: opens the decoder for the connection's type unless it is open.
  bool EnsureOpen(const std::optional<CMediaType>& type);
  void Collect(std::vector<vexa::DecodedFrame>& frames);

  std::mutex decodeLock;
  vexa::FrameDecoder decoder;
  std::atomic<bool> open{false};  // decoder is open
  bool flushing = false;
  bool openFailed = false;
  REFERENCE_TIME segmentStart = 0;
  std::string typeRefusal;
  DecodeReport reportSoFar;
  uint64_t closedPackets = 0;  // of decoders closed by a stop
  uint64_t closedErrors = 0;
};
