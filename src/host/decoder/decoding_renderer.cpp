#include "host/decoder/decoding_renderer.h"

#include "host/decoder/decoder_setup.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

ComPtr<DecodingRenderer> DecodingRenderer::Create(LPCWSTR pinName) {
  // What goes wrong is counted as errors; libavcodec's own messages would only be noise.
  av_log_set_level(AV_LOG_QUIET);
  HRESULT hr = S_OK;
  auto* renderer = new DecodingRenderer(pinName != nullptr ? pinName : OLESTR("In"), &hr);
  ComPtr<DecodingRenderer> held(renderer);
  if (FAILED(hr)) return nullptr;
  return held;
}

DecodingRenderer::DecodingRenderer(LPCWSTR pinName, HRESULT* phr) : RecordingRenderer(pinName, phr) {
  SetTypeCheck([this](const CMediaType& type) { return CheckType(type); });
}

DecodingRenderer::~DecodingRenderer() = default;

HRESULT DecodingRenderer::CheckType(const CMediaType& type) {
  vexa::DecoderSetup setup;
  vexa::DecoderRefusal refusal = vexa::SetupFromMediaType(type, &setup);
  if (!refusal.Refused() && avcodec_find_decoder(static_cast<AVCodecID>(setup.codec)) == nullptr)
    refusal = std::string("libavcodec has no decoder for ") + avcodec_get_name(static_cast<AVCodecID>(setup.codec));
  std::lock_guard<std::mutex> lock(lock_);
  refusal_ = refusal.Why();
  return refusal.Refused() ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
}

std::string DecodingRenderer::Refusal() {
  std::lock_guard<std::mutex> lock(lock_);
  return refusal_;
}

bool DecodingRenderer::EnsureOpen(const std::optional<CMediaType>& type) {
  if (decoder_.IsOpen()) return true;
  if (openFailed_ || !type) return false;
  vexa::DecoderSetup setup;
  vexa::DecoderRefusal refusal = vexa::SetupFromMediaType(*type, &setup);
  if (!refusal.Refused()) refusal = decoder_.Open(setup);
  if (refusal.Refused()) {
    openFailed_ = true;
    report_.failure = refusal.Why();
    return false;
  }
  report_.codec = decoder_.CodecName();
  open_ = true;
  return true;
}

void DecodingRenderer::Collect(std::vector<vexa::DecodedFrame>& frames) {
  for (vexa::DecodedFrame& frame : frames) {
    if (frame.time) *frame.time += segmentStart_;
    report_.frames.push_back(std::move(frame));
  }
  if (report_.frameFormat.empty()) {
    report_.frameFormat = decoder_.FrameFormat();
    report_.packedEncoder = decoder_.PackedEncoder();
  }
}

void DecodingRenderer::Accepted(IMediaSample* sample) {
  // The connection's type is read under the filter's lock, which a stop holds while it waits
  // for lock_: so before lock_ is taken.
  std::optional<CMediaType> type;
  if (!open_) type = ConnectionType();
  std::lock_guard<std::mutex> lock(lock_);
  // A sample that raced a flush or a stop belongs to the stream that ended.
  if (flushing_ || IsStopped()) return;
  if (!EnsureOpen(type)) {
    ++report_.packets;
    ++report_.errors;
    return;
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const HRESULT timed = sample->GetTime(&start, &stop);
  std::optional<int64_t> startTime;
  std::optional<int64_t> stopTime;
  if (SUCCEEDED(timed)) startTime = start;
  if (timed == S_OK) stopTime = stop;
  std::vector<vexa::DecodedFrame> frames;
  decoder_.Decode(data, data != nullptr && length > 0 ? static_cast<size_t>(length) : 0, startTime, stopTime,
                  sample->IsSyncPoint() == S_OK, &frames);
  Collect(frames);
}

void DecodingRenderer::EndingStream() {
  std::lock_guard<std::mutex> lock(lock_);
  if (flushing_ || !decoder_.IsOpen()) return;
  std::vector<vexa::DecodedFrame> frames;
  decoder_.Drain(&frames);
  Collect(frames);
}

void DecodingRenderer::Flushing() {
  std::lock_guard<std::mutex> lock(lock_);
  flushing_ = true;
  decoder_.Flush();
}

void DecodingRenderer::Flushed() {
  std::lock_guard<std::mutex> lock(lock_);
  flushing_ = false;
  decoder_.Flush();
}

void DecodingRenderer::Stopped() {
  std::lock_guard<std::mutex> lock(lock_);
  // The next run is a new stream, perhaps over a new connection: the decoder opens afresh.
  closedPackets_ += decoder_.Packets();
  closedErrors_ += decoder_.Errors();
  decoder_.Close();
  open_ = false;
  openFailed_ = false;
  flushing_ = false;
}

void DecodingRenderer::SegmentStarted(REFERENCE_TIME start) {
  std::lock_guard<std::mutex> lock(lock_);
  segmentStart_ = start;
  // A segment that starts later than the stream's start comes from a seek.
  if (start > 0) decoder_.ContinueMidStream();
}

DecodeReport DecodingRenderer::Report() {
  std::lock_guard<std::mutex> lock(lock_);
  DecodeReport report = report_;
  report.packets += closedPackets_ + decoder_.Packets();
  report.errors += closedErrors_ + decoder_.Errors();
  report.streamMd5 = decoder_.StreamMd5();
  return report;
}

void DecodingRenderer::ClearFrames() {
  std::lock_guard<std::mutex> lock(lock_);
  report_.frames.clear();
}
