#include "demux/content_encoding.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uint64_t kZlib = 0;
constexpr uint64_t kHeaderStripping = 3;
constexpr uint64_t kTypeEncryption = 1;
// ContentEncodingScope bits: the frames, the CodecPrivate. A missing scope means the frames.
constexpr uint64_t kScopeFrames = 1;
constexpr uint64_t kScopePrivate = 2;

bool Present(const auto& element) { return element.header.position != 0; }
// A ContentCompression is there when its element or its algorithm is.
bool HasCompression(const ContentCompression& compression) {
  return Present(compression) || Present(compression.ContentCompAlgo);
}

// zlib counts in 32 bits; frames and buffers are far smaller (a frame's size is a ULONG).
constexpr size_t kZlibMax = std::numeric_limits<uInt>::max();

// One zlib stream inflated piece by piece into the room each call gives.
class Inflater {
 public:
  enum class Step { kEnded, kOutOfRoom, kMalformed };

  Inflater(const uint8_t* in, size_t size) {
    if (in == nullptr || size == 0 || size > kZlibMax) return;
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = static_cast<uInt>(size);
    ok = inflateInit(&stream) == Z_OK;
  }
  ~Inflater() {
    if (ok) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates into out[0, room); produced says how much.
  Step Fill(uint8_t* out, size_t room, size_t* produced) {
    *produced = 0;
    if (!ok) return Step::kMalformed;
    uint8_t spare = 0;
    const auto given = static_cast<uInt>(std::min(room, kZlibMax));
    stream.next_out = given != 0 ? out : &spare;
    stream.avail_out = given;
    for (;;) {
      const int status = inflate(&stream, Z_NO_FLUSH);
      *produced = given - stream.avail_out;
      if (status == Z_STREAM_END) return Step::kEnded;
      if (stream.avail_out == 0 && (status == Z_OK || status == Z_BUF_ERROR)) return Step::kOutOfRoom;
      // Room left but the input used up: the stream was cut short.
      if (status != Z_OK || stream.avail_in == 0) return Step::kMalformed;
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
  z_stream stream{};
  bool ok = false;
};

}  // namespace

TrackCoding TrackCodingOf(const TrackEntry& track) {
  TrackCoding coding;
  const ContentEncodings& list = track.contentEncodings;
  const auto refuse = [&coding](FrameCoding why) {
    coding.frames = why;
    coding.frameSteps.clear();
    coding.privateSteps.clear();
    coding.codecPrivateZlib = false;
    return coding;
  };
  if (list.encodingsNotHeld != 0) return refuse(FrameCoding::kUnsupportedEncoding);

  // Decoding order: the highest ContentEncodingOrder first; the later of two equal orders first.
  std::vector<const ContentEncoding*> order;
  for (const ContentEncoding& encoding : list.encodings) order.push_back(&encoding);
  std::reverse(order.begin(), order.end());
  std::stable_sort(order.begin(), order.end(), [](const ContentEncoding* a, const ContentEncoding* b) {
    return a->ContentEncodingOrder.value > b->ContentEncodingOrder.value;
  });

  for (const ContentEncoding* encoding : order) {
    if (Present(encoding->ContentEncryption) || encoding->ContentEncodingType.value == kTypeEncryption)
      return refuse(FrameCoding::kEncrypted);
    if (encoding->ContentEncodingType.value != 0) return refuse(FrameCoding::kUnsupportedEncoding);
    const ContentCompression& compression = encoding->contentCompression;
    // An encoding without a ContentCompression changes nothing. An absent ContentCompAlgo
    // reads 0, zlib's number, as the format's default says.
    if (!HasCompression(compression)) continue;
    const uint64_t algorithm = compression.ContentCompAlgo.value;
    if (algorithm != kZlib && algorithm != kHeaderStripping) {
      coding.compressionAlgorithm = algorithm;
      return refuse(FrameCoding::kUnsupportedCompression);
    }
    const uint64_t scope =
        Present(encoding->ContentEncodingScope) ? encoding->ContentEncodingScope.value : kScopeFrames;
    // Scope 4 (the next encoding's settings) and scopes naming neither the frames nor the
    // CodecPrivate cannot be applied: passing the bytes on as they are would hand the decoder
    // compressed data.
    if ((scope & ~(kScopeFrames | kScopePrivate)) != 0 || (scope & (kScopeFrames | kScopePrivate)) == 0)
      return refuse(FrameCoding::kUnsupportedEncoding);
    DecodeStep step;
    step.kind = algorithm == kZlib ? DecodeStep::Kind::kZlib : DecodeStep::Kind::kHeaderStripping;
    if (step.kind == DecodeStep::Kind::kHeaderStripping) step.prefix = compression.ContentCompSettings.value;
    if ((scope & kScopeFrames) != 0) coding.frameSteps.push_back(step);
    if ((scope & kScopePrivate) != 0) {
      coding.privateSteps.push_back(step);
      if (step.kind == DecodeStep::Kind::kZlib) coding.codecPrivateZlib = true;
    }
  }
  if (coding.frameSteps.size() == 1) {
    coding.frames = coding.frameSteps.front().kind == DecodeStep::Kind::kZlib ? FrameCoding::kZlib
                                                                               : FrameCoding::kHeaderStripping;
  } else if (coding.frameSteps.size() > 1) {
    coding.frames = FrameCoding::kChained;
  }
  return coding;
}

const std::vector<uint8_t>* StrippedHeaderOf(const TrackEntry& track) {
  if (TrackCodingOf(track).frames != FrameCoding::kHeaderStripping) return nullptr;
  for (const ContentEncoding& encoding : track.contentEncodings.encodings) {
    const ContentCompression& compression = encoding.contentCompression;
    const uint64_t scope =
        Present(encoding.ContentEncodingScope) ? encoding.ContentEncodingScope.value : kScopeFrames;
    if (HasCompression(compression) && compression.ContentCompAlgo.value == kHeaderStripping &&
        (scope & kScopeFrames) != 0)
      return &compression.ContentCompSettings.value;
  }
  return nullptr;
}

const char* CodingRefusal(const TrackEntry& track) {
  switch (TrackCodingOf(track).frames) {
    case FrameCoding::kEncrypted:
      return "encrypted";
    case FrameCoding::kUnsupportedCompression:
      return "compressed with an algorithm the splitter does not inflate";
    case FrameCoding::kUnsupportedEncoding:
      return "a ContentEncoding scope, type or count the splitter does not undo";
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

InflateResult DecodeSteps(std::span<const DecodeStep> steps, std::vector<uint8_t>& bytes, size_t limit) {
  std::vector<uint8_t> work;
  for (const DecodeStep& step : steps) {
    InflateResult result = InflateResult::kOk;
    if (step.kind == DecodeStep::Kind::kZlib) {
      result = InflateToVector(bytes.data(), bytes.size(), limit, work);
      if (result == InflateResult::kOk) bytes.swap(work);
    } else if (step.prefix.size() > limit || bytes.size() > limit - step.prefix.size()) {
      result = InflateResult::kTooLarge;
    } else {
      bytes.insert(bytes.begin(), step.prefix.begin(), step.prefix.end());
    }
    if (result != InflateResult::kOk) {
      std::vector<uint8_t>().swap(bytes);
      return result;
    }
  }
  return InflateResult::kOk;
}

InflateResult DecodeLastStepInto(const DecodeStep& step, const uint8_t* in, size_t inSize, uint8_t* out,
                                 size_t capacity, size_t* produced) {
  *produced = 0;
  if (step.kind == DecodeStep::Kind::kZlib) return InflateInto(in, inSize, out, capacity, produced);
  const size_t prefix = step.prefix.size();
  if (prefix > capacity || inSize > capacity - prefix) return InflateResult::kTooLarge;
  if (prefix != 0) std::memcpy(out, step.prefix.data(), prefix);
  if (inSize != 0) std::memcpy(out + prefix, in, inSize);
  *produced = prefix + inSize;
  return InflateResult::kOk;
}
