// Fuzz target: an in-memory Cluster whose frames are encoded and timed as the bytes say. The
// first bytes give TimecodeScale, a TrackTimecodeScale, a Cluster Timecode, a start time, a
// DefaultDuration and up to three decoding steps (zlib or header stripping with a prefix); the
// rest are the Cluster's children. Every frame must lie inside the bytes, is decoded through
// the steps (into a vector and straight into a sample-sized buffer) and gets its start and
// stop as the pins compute them: UBSan sees every product and sum of the time arithmetic.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "demux/cluster.h"
#include "demux/content_encoding.h"
#include "demux/media_time.h"
#include "ebml/ebml_input.h"
#include "ebml/ifile.h"
#include "bytes_file.h"
#include "fuzz_targets.h"

namespace {

using fuzz::BytesFile;

// Takes values off the front of the bytes; past the end everything reads 0.
class Prefix {
 public:
  Prefix(const uint8_t* data, size_t size) : data(data), size(size) {}
  uint8_t Byte() { return position < size ? data[position++] : 0; }
  uint64_t UInt(size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | Byte();
    return value;
  }
  double Double() {
    const uint64_t bits = UInt(8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::vector<uint8_t> Run(size_t most) {
    const size_t n = std::min<size_t>(Byte(), std::min(most, size - std::min(position, size)));
    std::vector<uint8_t> run(data + position, data + position + n);
    position += n;
    return run;
  }
  size_t Position() const { return std::min(position, size); }

 private:
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};

// What one frame costs at most here: far below the pins' bound, so that a run stays fast.
constexpr size_t kFrameLimit = 1024 * 1024;
constexpr size_t kSampleSize = 64 * 1024;

}  // namespace

int FuzzFrames(const uint8_t* data, size_t size) {
  namespace mt = media_time;
  Prefix prefix(data, size);
  const uint64_t timecodeScale = prefix.UInt(8);
  const double trackScale = prefix.Double();
  const uint64_t clusterTimecode = prefix.UInt(8);
  const auto startTime = static_cast<int64_t>(prefix.UInt(8));
  const auto defaultDuration = static_cast<int64_t>(prefix.UInt(8) >> 1);
  std::vector<DecodeStep> steps(prefix.Byte() % 4);
  for (DecodeStep& step : steps) {
    step.kind = (prefix.Byte() & 1) != 0 ? DecodeStep::Kind::kZlib : DecodeStep::Kind::kHeaderStripping;
    if (step.kind == DecodeStep::Kind::kHeaderStripping) step.prefix = prefix.Run(16);
  }
  const size_t start = prefix.Position();

  BytesFile file(data + start, size - start);
  EbmlInput input;
  if (!input.OpenInput(&file)) return 0;
  FrameList frames;
  ClusterReadState state(frames);
  fuzz::UnknownSizeCluster(state);
  LoadCluster(input, state);
  const size_t clusterBytes = size - start;

  std::vector<uint8_t> sample(kSampleSize);
  int64_t previousNs = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const FrameEntry& frame = frames[i];
    if (frame.framePosition > clusterBytes || frame.frameSize > clusterBytes - frame.framePosition) __builtin_trap();

    // Times as the pins stamp them: start, stop from the block or default duration or the
    // next block, relative to the segment's start.
    const uint64_t timecode = state.Timecode.header.position != 0 ? state.Timecode.value : clusterTimecode;
    const int64_t ns = mt::TicksToNs(mt::FrameTicks(timecode, frame.relativeTimecode), timecodeScale, trackScale);
    const int64_t durationNs =
        frame.blockDuration != 0
            ? mt::TicksToNs(static_cast<int64_t>(std::min<uint64_t>(frame.blockDuration, mt::kMax)), timecodeScale,
                            trackScale)
            : defaultDuration;
    const int64_t startRt = mt::Sub(mt::NsToReferenceTime(ns), startTime);
    const int64_t stopRt = mt::Sub(mt::NsToReferenceTime(mt::Add(ns, durationNs)), startTime);
    if (stopRt < startRt && durationNs >= 0 && startTime != mt::kMin) __builtin_trap();
    const std::optional<int64_t> step =
        mt::NsToReferenceTime((static_cast<double>(ns) - static_cast<double>(previousNs)) / 3.0);
    (void)mt::Add(startRt, mt::Mul(step.value_or(0), static_cast<int64_t>(i)));
    previousNs = ns;

    // The frame's bytes decoded: all steps into a vector, then all but the last into a
    // vector and the last into a sample.
    const uint8_t* stored = data + start + frame.framePosition;
    std::vector<uint8_t> bytes(stored, stored + frame.frameSize);
    const InflateResult whole = DecodeSteps(steps, bytes, kFrameLimit);
    if (whole == InflateResult::kOk && bytes.size() > kFrameLimit) __builtin_trap();
    if (steps.empty()) continue;
    std::vector<uint8_t> leading(stored, stored + frame.frameSize);
    if (DecodeSteps(std::span<const DecodeStep>(steps.data(), steps.size() - 1), leading, kFrameLimit) !=
        InflateResult::kOk)
      continue;
    size_t produced = 0;
    const InflateResult last =
        DecodeLastStepInto(steps.back(), leading.data(), leading.size(), sample.data(), sample.size(), &produced);
    if (produced > sample.size()) __builtin_trap();
    // Both ways give the same bytes whenever both fit.
    if (last == InflateResult::kOk && whole == InflateResult::kOk &&
        (produced != bytes.size() || !std::equal(bytes.begin(), bytes.end(), sample.begin())))
      __builtin_trap();
  }
  input.CloseInput();
  return 0;
}

VEXA_FUZZ_ENTRY(FuzzFrames)
