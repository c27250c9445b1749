/*
 * Feeds the samples a renderer receives to a libavcodec decoder and gathers frames, counts and
 * failures into a report. A type is checked when offered, but the decoder is opened only when a
 * sample is accepted; end of stream drains it, a flush empties it and a stop closes it. The
 * decoder, the flags and the report are guarded by decodeLock, with `open` also readable outside
 * it. The connection type must be fetched before that lock is taken.
 */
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
  // Held before hr is looked at, so that a renderer whose construction failed is released on
  // return.
  ComPtr<DecodingRenderer> held(renderer);
  if (FAILED(hr)) return nullptr;
  return held;
}

DecodingRenderer::DecodingRenderer(LPCWSTR pinName, HRESULT* phr) : RecordingRenderer(pinName, phr) {
  SetTypeCheck([this](const CMediaType& type) { return CheckType(type); });
}

DecodingRenderer::~DecodingRenderer() = default;

// Tries the type on a throwaway setup and only looks the decoder up without opening it, so an
// accepted type can still fail later in EnsureOpen.
HRESULT DecodingRenderer::CheckType(const CMediaType& type) {
  vexa::DecoderSetup setup;
  vexa::DecoderRefusal refusal = vexa::SetupFromMediaType(type, &setup);
  if (!refusal.Refused() && avcodec_find_decoder(static_cast<AVCodecID>(setup.codec)) == nullptr)
    refusal = std::string("libavcodec has no decoder for ") + avcodec_get_name(static_cast<AVCodecID>(setup.codec));
  // Taken only for the store, since the check itself touches no shared state. An accepted type
  // clears the previous reason.
  std::lock_guard<std::mutex> lock(decodeLock);
  typeRefusal = refusal.Why();
  return refusal.Refused() ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
}

std::string DecodingRenderer::Refusal() {
  std::lock_guard<std::mutex> lock(decodeLock);
  return typeRefusal;
}

bool DecodingRenderer::EnsureOpen(const std::optional<CMediaType>& type) {
  if (decoder.IsOpen()) return true;
  // A failed open is remembered until the next stop, so it is not retried for every sample. A
  // missing type is not remembered, and the next sample tries again.
  if (openFailed || !type) return false;
  vexa::DecoderSetup setup;
  vexa::DecoderRefusal refusal = vexa::SetupFromMediaType(*type, &setup);
  if (!refusal.Refused()) refusal = decoder.Open(setup);
  if (refusal.Refused()) {
    openFailed = true;
    reportSoFar.failure = refusal.Why();
    return false;
  }
  reportSoFar.codec = decoder.CodecName();
  open = true;
  return true;
}

void DecodingRenderer::Collect(std::vector<vexa::DecodedFrame>& frames) {
  for (vexa::DecodedFrame& frame : frames) {
    // Times are moved from the segment to the stream, in 100 ns units: 400000 in a segment
    // starting at 10000000 becomes 10400000. A frame without a time stays without one.
    if (frame.time) *frame.time += segmentStart;
    reportSoFar.frames.push_back(std::move(frame));
  }
  // Recorded once and then kept, even if a later decoder delivers another format; while it is
  // still empty, each call asks again.
  if (reportSoFar.frameFormat.empty()) {
    reportSoFar.frameFormat = decoder.FrameFormat();
    reportSoFar.packedEncoder = decoder.PackedEncoder();
  }
}

void DecodingRenderer::Accepted(IMediaSample* sample) {
  // The connection's type is read under the filter's lock, which a stop holds while it waits
  // for decodeLock: so before decodeLock is taken.
  std::optional<CMediaType> type;
  // If a stop closes the decoder between this read and the lock, the type stays empty and
  // EnsureOpen returns false without marking a failure.
  if (!open) type = ConnectionType();
  std::lock_guard<std::mutex> lock(decodeLock);
  // A sample that raced a flush or a stop belongs to the stream that ended.
  if (flushing || IsStopped()) return;
  // With no open decoder to count the sample, it is entered in the report directly as both a
  // packet and an error.
  if (!EnsureOpen(type)) {
    ++reportSoFar.packets;
    ++reportSoFar.errors;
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
  // GetTime can succeed with only a start time, through a success code other than S_OK. Any
  // success therefore gives the start, but only S_OK gives the stop.
  if (SUCCEEDED(timed)) startTime = start;
  if (timed == S_OK) stopTime = stop;
  std::vector<vexa::DecodedFrame> frames;
  // A null pointer or a length that is not positive is passed on as a packet of size 0.
  decoder.Decode(data, data != nullptr && length > 0 ? static_cast<size_t>(length) : 0, startTime, stopTime,
                  sample->IsSyncPoint() == S_OK, &frames);
  Collect(frames);
}

void DecodingRenderer::EndingStream() {
  std::lock_guard<std::mutex> lock(decodeLock);
  // During a flush the held frames are to be dropped, so they are not drained into the report.
  if (flushing || !decoder.IsOpen()) return;
  std::vector<vexa::DecodedFrame> frames;
  decoder.Drain(&frames);
  Collect(frames);
}

void DecodingRenderer::Flushing() {
  std::lock_guard<std::mutex> lock(decodeLock);
  // From here until Flushed clears the flag, Accepted drops samples and EndingStream does nothing.
  flushing = true;
  decoder.Flush();
}

void DecodingRenderer::Flushed() {
  std::lock_guard<std::mutex> lock(decodeLock);
  flushing = false;
  decoder.Flush();
}

void DecodingRenderer::Stopped() {
  std::lock_guard<std::mutex> lock(decodeLock);
  // The next run is a new stream, perhaps over a new connection: the decoder opens afresh.
  closedPackets += decoder.Packets();
  closedErrors += decoder.Errors();
  // The decoder's counts go into the closed totals before this, as Report adds those totals to the
  // counts of the current decoder.
  decoder.Close();
  open = false;
  openFailed = false;
  flushing = false;
}

void DecodingRenderer::SegmentStarted(REFERENCE_TIME start) {
  std::lock_guard<std::mutex> lock(decodeLock);
  // Collect adds this to frame times, so it applies to frames collected from now on.
  segmentStart = start;
  // A segment that starts later than the stream's start comes from a seek.
  if (start > 0) decoder.ContinueMidStream();
}

DecodeReport DecodingRenderer::Report() {
  std::lock_guard<std::mutex> lock(decodeLock);
  DecodeReport report = reportSoFar;
  // Three sources add up: samples that found no decoder, decoders already closed and the current
  // one. 3, 100 and 20 packets are reported as 123. The sum is made in a copy, so repeated calls
  // do not count twice.
  report.packets += closedPackets + decoder.Packets();
  report.errors += closedErrors + decoder.Errors();
  report.streamMd5 = decoder.StreamMd5();
  return report;
}
