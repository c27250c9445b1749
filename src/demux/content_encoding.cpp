#include "demux/content_encoding.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

constexpr uint64_t kZlib = 0;
constexpr uint64_t kHeaderStripping = 3;
constexpr uint64_t kTypeEncryption = 1;
// ContentEncodingScope bits: the frames, the CodecPrivate. A missing scope means the frames.
constexpr uint64_t kScopeFrames = 1;
constexpr uint64_t kScopePrivate = 2;

bool Present(const auto& element) { return element.header.position != 0; }

// zlib counts in 32 bits; frames and buffers are far smaller (a frame's size is a ULONG).
constexpr size_t kZlibMax = std::numeric_limits<uInt>::max();

// One zlib stream inflated piece by piece into the room each call gives.
class Inflater {
 public:
  enum class Step { kEnded, kOutOfRoom, kMalformed };

  Inflater(const uint8_t* in, size_t size) {
    if (in == nullptr || size == 0 || size > kZlibMax) return;
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(size);
    ok_ = inflateInit(&stream_) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates into out[0, room); produced says how much.
  Step Fill(uint8_t* out, size_t room, size_t* produced) {
    *produced = 0;
    if (!ok_) return Step::kMalformed;
    uint8_t spare = 0;
    const auto given = static_cast<uInt>(std::min(room, kZlibMax));
    stream_.next_out = given != 0 ? out : &spare;
    stream_.avail_out = given;
    for (;;) {
      const int status = inflate(&stream_, Z_NO_FLUSH);
      *produced = given - stream_.avail_out;
      if (status == Z_STREAM_END) return Step::kEnded;
      if (stream_.avail_out == 0 && (status == Z_OK || status == Z_BUF_ERROR)) return Step::kOutOfRoom;
      // Room left but the input used up: the stream was cut short.
      if (status != Z_OK || stream_.avail_in == 0) return Step::kMalformed;
    }
  }

  // After the room ran out: whether the stream ends there, without a further byte.
  InflateResult EndsHere() {
    uint8_t spare = 0;
    size_t produced = 0;
    const Step step = Fill(&spare, 1, &produced);
    if (step == Step::kEnded && produced == 0) return InflateResult::kOk;
    return step == Step::kMalformed ? InflateResult::kMalformed : InflateResult::kTooLarge;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

TrackCoding TrackCodingOf(const TrackEntry& track) {
  TrackCoding coding;
  const ContentEncoding& encoding = track.contentEncodings.contentEncoding;
  const ContentCompression& compression = encoding.contentCompression;
  if (Present(encoding.ContentEncryption) || encoding.ContentEncodingType.value == kTypeEncryption) {
    coding.frames = FrameCoding::kEncrypted;
    return coding;
  }
  // Header stripping is told by its algorithm alone; the other algorithms need the element,
  // since an absent ContentCompAlgo reads 0, which is zlib's number.
  const uint64_t algorithm = compression.ContentCompAlgo.value;
  if (algorithm == kHeaderStripping) {
    coding.frames = FrameCoding::kHeaderStripping;
    coding.compressionAlgorithm = algorithm;
    return coding;
  }
  if (!Present(compression)) return coding;
  const uint64_t scope =
      Present(encoding.ContentEncodingScope) ? encoding.ContentEncodingScope.value : kScopeFrames;
  coding.compressionAlgorithm = algorithm;
  if (algorithm != kZlib) {
    coding.frames = FrameCoding::kUnsupportedCompression;
    return coding;
  }
  if ((scope & kScopeFrames) != 0) coding.frames = FrameCoding::kZlib;
  coding.codecPrivateZlib = (scope & kScopePrivate) != 0;
  return coding;
}

const char* CodingRefusal(const TrackEntry& track) {
  switch (TrackCodingOf(track).frames) {
    case FrameCoding::kEncrypted:
      return "encrypted";
    case FrameCoding::kUnsupportedCompression:
      return "compressed with an algorithm the splitter does not inflate";
    default:
      return nullptr;
  }
}

InflateResult InflateInto(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t* produced) {
  *produced = 0;
  Inflater inflater(in, inSize);
  switch (inflater.Fill(out, std::min(capacity, kZlibMax), produced)) {
    case Inflater::Step::kEnded:
      return InflateResult::kOk;
    case Inflater::Step::kOutOfRoom:
      return inflater.EndsHere();
    case Inflater::Step::kMalformed:
      break;
  }
  return InflateResult::kMalformed;
}

InflateResult InflateToVector(const uint8_t* in, size_t inSize, size_t limit, std::vector<uint8_t>& out) {
  out.clear();
  limit = std::min(limit, kZlibMax);
  Inflater inflater(in, inSize);
  // Start from a few times the input and double, so that a bomb costs at most the limit.
  size_t room = std::min(limit, std::max<size_t>(inSize * 4, 4096));
  size_t filled = 0;
  for (;;) {
    out.reserve(room);  // exactly: growing by the vector's own policy could pass the limit
    out.resize(room);
    size_t produced = 0;
    const Inflater::Step step = inflater.Fill(out.data() + filled, room - filled, &produced);
    filled += produced;
    InflateResult result = InflateResult::kMalformed;
    if (step == Inflater::Step::kEnded) {
      result = InflateResult::kOk;
    } else if (step == Inflater::Step::kOutOfRoom) {
      if (room < limit) {
        room = room > limit / 2 ? limit : room * 2;
        continue;
      }
      result = inflater.EndsHere();
    }
    if (result == InflateResult::kOk) {
      out.resize(filled);
    } else {
      // A bomb may have grown the vector to the limit: keep none of it.
      std::vector<uint8_t>().swap(out);
    }
    return result;
  }
}
