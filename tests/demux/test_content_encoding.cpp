// Content encodings: how a track's ContentEncoding record says its frames are stored, and the
// zlib inflation of compressed frames, on good, cut, corrupt and explosive data; the track
// decoder that applies them to a track's frames and CodecPrivate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "demux/content_encoding.h"
#include "demux/track_decoder.h"
#include "support/ebml_source.h"
#include "support/ebml_writer.h"
#include "support/frame_bytes.h"

namespace vexa::test {
namespace {

// zlib data of size zero bytes, compressed as it streams.
Bytes Bomb(size_t size) {
  // Value-initialising the stream leaves zalloc, zfree and opaque null, which deflateInit reads as
  // a request for zlib's own allocator.
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
  // One block of zeros is fed again and again, so the uncompressed size is never held in memory.
  const Bytes zeros(1024 * 1024, 0);
  Bytes out;
  uint8_t chunk[65536];
  size_t left = size;
  int flush = Z_NO_FLUSH;
  do {
    const size_t n = std::min(left, zeros.size());
    left -= n;
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(n);
    // The pass that takes the last of the input also finishes the stream. A size of 2.5 MiB goes
    // in as 1 MiB, 1 MiB and 0.5 MiB, the third with Z_FINISH; a size of 0 makes a single pass
    // with no input and still yields a complete, empty stream.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A chunk filled to the brim may mean that deflate holds more output, so it is called again
    // until it leaves room over. Only then has it consumed the block, and next_in can be pointed
    // at the next one.
    do {
      stream.next_out = chunk;
      stream.avail_out = sizeof chunk;
      deflate(&stream, flush);
      out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// A TrackEntry with each of these ContentEncodings, in one ContentEncodings element or in one
// element each.
TrackEntry WithEncodings(const std::vector<EbmlWriter>& encodings, bool separate) {
  // The record is written out as EBML and parsed back instead of being filled in by hand, so
  // defaults and list handling are those of the real loader.
  EbmlWriter entry;
  entry.UInt(ids::kTrackNumber, 1).String(ids::kCodecId, "A_AC3");
  EbmlWriter together;
  for (const EbmlWriter& encoding : encodings) {
    if (separate) {
      entry.Master(ids::kContentEncodings, EbmlWriter().Master(ids::kContentEncoding, encoding));
    } else {
      together.Master(ids::kContentEncoding, encoding);
    }
  }
  // With no encodings this still writes an empty ContentEncodings element, whereas the separate
  // form writes none.
  if (!separate) entry.Master(ids::kContentEncodings, together);
  const Bytes bytes = EbmlWriter().Master(TrackEntry::kId, entry).Data();
  EbmlSource source(bytes);
  TrackEntry track;
  ElementHeader header;
  // The header has to be consumed first, since Load then reads the children from the same input.
  // The checks are EXPECT because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns a TrackEntry.
  EXPECT_TRUE(source.Input().ReadHeader(header));
  track.header = header;
  EXPECT_TRUE(Load(track, source.Input()));
  return track;
}

// A TrackEntry whose ContentEncoding has these children, loaded as the schema loads it.
TrackEntry WithEncoding(const EbmlWriter& children) { return WithEncodings({children}, false); }

// Algorithm 3 is header stripping: the prefix in the settings was cut from the front of each
// frame, and decoding puts it back. No scope is written, so the default applies, which covers the
// frames and not the CodecPrivate.
EbmlWriter Stripping(uint64_t order, const Bytes& prefix) {
  return EbmlWriter()
      .UInt(ids::kContentEncodingOrder, order)
      .Master(ids::kContentCompression,
              EbmlWriter().UInt(ids::kContentCompAlgo, 3).Binary(ids::kContentCompSettings, prefix));
}

// The ContentCompression is left empty because zlib is the default algorithm. The scope is a set
// of bits: 1 is the frames, 2 the CodecPrivate, 3 both.
EbmlWriter Zlib(uint64_t order, uint64_t scope = 1) {
  return EbmlWriter()
      .UInt(ids::kContentEncodingOrder, order)
      .UInt(ids::kContentEncodingScope, scope)
      .Master(ids::kContentCompression, EbmlWriter());
}

}  // namespace

// Each case is decoded twice, once with DecodeSteps over the whole list and once with the last
// step split off into a fixed buffer; both must give the same frame. For "strip then zlib" the
// order 1 step inflates the stored bytes to the frame without its first 3 bytes, then the order 0
// step puts 0B 77 01 back in front.
TEST(ContentEncoding, EveryEncodingIsUndoneTheHighestOrderFirst) {
  // A frame whose first bytes a muxer strips and then compresses (orders 0, 1), or compresses
  // and then strips the compressed stream's first bytes (the reverse); the encodings written in
  // either order, together or as two ContentEncodings elements. Each decodes to the frame.
  const Bytes frame = Concat({Bytes{0x0B, 0x77, 0x01}, Pattern(3000, 5)});
  const Bytes header(frame.begin(), frame.begin() + 3);
  const Bytes rest(frame.begin() + 3, frame.end());
  const Bytes packed = Deflate(frame);
  // These two bytes are the zlib stream's own header. Without them the rest cannot be inflated, so
  // undoing the steps in the wrong order fails instead of passing by luck.
  const Bytes packedHead(packed.begin(), packed.begin() + 2);
  const Bytes packedRest(packed.begin() + 2, packed.end());
  const struct {
    const char* name;
    std::vector<EbmlWriter> encodings;
    Bytes stored;
  } cases[] = {
      {"strip then zlib", {Stripping(0, header), Zlib(1)}, Deflate(rest)},
      {"strip then zlib, listed the other way", {Zlib(1), Stripping(0, header)}, Deflate(rest)},
      {"zlib then strip", {Zlib(0), Stripping(1, packedHead)}, packedRest},
      {"zlib then strip, listed the other way", {Stripping(1, packedHead), Zlib(0)}, packedRest},
  };
  for (const auto& c : cases) {
    for (const bool separate : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (separate ? ", two elements" : ", one element"));
      const TrackEntry track = WithEncodings(c.encodings, separate);
      const TrackCoding coding = TrackCodingOf(track);
      ASSERT_EQ(coding.frames, FrameCoding::kChained);
      // An assertion that stops the test, since the code below takes the first and the last step
      // and would run off an empty list.
      ASSERT_EQ(coding.frameSteps.size(), 2u);
      EXPECT_EQ(CodingRefusal(track), nullptr);
      // DecodeSteps replaces the bytes it is given, so each decoding starts from a fresh copy of
      // the stored ones.
      Bytes bytes = c.stored;
      ASSERT_EQ(DecodeSteps(coding.frameSteps, bytes, kMaxInflatedFrameSize), InflateResult::kOk);
      EXPECT_EQ(bytes, frame);
      // The last step written straight into a sample, as the pins do.
      bytes = c.stored;
      // The steps are held in the order they are undone, highest encoding order first, so the
      // first one is the leading one here. Across the cases the remaining last step is sometimes
      // the prefix and sometimes the inflation, which tests both kinds of direct write.
      const std::span<const DecodeStep> leading(coding.frameSteps.data(), 1);
      ASSERT_EQ(DecodeSteps(leading, bytes, kMaxInflatedFrameSize), InflateResult::kOk);
      Bytes sample(frame.size());
      size_t produced = 0;
      ASSERT_EQ(DecodeLastStepInto(coding.frameSteps.back(), bytes.data(), bytes.size(), sample.data(),
                                   sample.size(), &produced),
                InflateResult::kOk);
      EXPECT_EQ(produced, frame.size());
      EXPECT_EQ(sample, frame);
      // One byte too little room must be reported for a prefix step as well as for an inflating
      // one.
      EXPECT_EQ(DecodeLastStepInto(coding.frameSteps.back(), bytes.data(), bytes.size(), sample.data(),
                                   sample.size() - 1, &produced),
                InflateResult::kTooLarge);
    }
  }
  // A step past the limit fails and keeps nothing.
  const TrackEntry stripThenZlib = WithEncodings({Stripping(0, header), Zlib(1)}, false);
  Bytes bytes = Deflate(rest);
  // The limit holds for each step's result, not just the inflation. For a frame of n bytes the
  // inflated rest is n - 3, which fits the limit of n - 1; putting the 3 stripped bytes back makes
  // n, and that is what fails.
  EXPECT_EQ(DecodeSteps(TrackCodingOf(stripThenZlib).frameSteps, bytes, frame.size() - 1),
            InflateResult::kTooLarge);
  EXPECT_TRUE(bytes.empty());
  // An encryption or an algorithm the splitter lacks anywhere in the list refuses the track.
  EXPECT_NE(CodingRefusal(WithEncodings({Zlib(0), EbmlWriter().UInt(ids::kContentEncodingType, 1)}, false)),
            nullptr);
  // Here the unsupported algorithm sits in a second ContentEncodings element, so the search for a
  // refusal must cover the elements after the first.
  EXPECT_NE(CodingRefusal(WithEncodings(
                {Stripping(1, header),
                 EbmlWriter().Master(ids::kContentCompression, EbmlWriter().UInt(ids::kContentCompAlgo, 2))},
                true)),
            nullptr);
  // The CodecPrivate has steps of its own.
  const TrackCoding privateOnly = TrackCodingOf(WithEncodings({Zlib(0, 2), Stripping(1, header)}, false));
  EXPECT_EQ(privateOnly.frames, FrameCoding::kHeaderStripping);
  ASSERT_EQ(privateOnly.privateSteps.size(), 1u);
  EXPECT_TRUE(privateOnly.codecPrivateZlib);
}

// Single encodings, each mapped to a frame coding and a CodecPrivate flag. The scope must be
// understood as a whole: 5 has the frame bit set but also bit 4, and is refused instead of being
// treated as scope 1. A scope without any ContentCompression, in contrast, leaves the frames
// stored.
TEST(ContentEncoding, TrackCodingFromTheRecord) {
  const struct {
    const char* name;
    EbmlWriter children;
    FrameCoding frames;
    bool codecPrivateZlib;
  } cases[] = {
      {"nothing", EbmlWriter(), FrameCoding::kStored, false},
      {"header stripping",
       EbmlWriter().Master(
           ids::kContentCompression,
           EbmlWriter().UInt(ids::kContentCompAlgo, 3).Binary(ids::kContentCompSettings, {1, 2})),
       FrameCoding::kHeaderStripping, false},
      // mkvmerge's zlib: a ContentCompression without ContentCompAlgo, no scope.
      {"zlib by default", EbmlWriter().Master(ids::kContentCompression, EbmlWriter()), FrameCoding::kZlib,
       false},
      {"zlib frames and CodecPrivate",
       EbmlWriter()
           .UInt(ids::kContentEncodingScope, 3)
           .Master(ids::kContentCompression, EbmlWriter().UInt(ids::kContentCompAlgo, 0)),
       FrameCoding::kZlib, true},
      {"zlib CodecPrivate only",
       EbmlWriter().UInt(ids::kContentEncodingScope, 2).Master(ids::kContentCompression, EbmlWriter()),
       FrameCoding::kStored, true},
      {"bzlib", EbmlWriter().Master(ids::kContentCompression, EbmlWriter().UInt(ids::kContentCompAlgo, 1)),
       FrameCoding::kUnsupportedCompression, false},
      {"LZO", EbmlWriter().Master(ids::kContentCompression, EbmlWriter().UInt(ids::kContentCompAlgo, 2)),
       FrameCoding::kUnsupportedCompression, false},
      {"encryption",
       EbmlWriter()
           .UInt(ids::kContentEncodingType, 1)
           .Master(ids::kContentEncryption, EbmlWriter().UInt(ids::kContentEncAlgo, 5)),
       FrameCoding::kEncrypted, false},
      {"scope without compression", EbmlWriter().UInt(ids::kContentEncodingScope, 1), FrameCoding::kStored,
       false},
      // Scopes that name neither the frames nor the CodecPrivate, or the next encoding's
      // settings: applying nothing would pass compressed bytes on as frames.
      {"zlib scope 0",
       EbmlWriter().UInt(ids::kContentEncodingScope, 0).Master(ids::kContentCompression, EbmlWriter()),
       FrameCoding::kUnsupportedEncoding, false},
      {"zlib scope 4",
       EbmlWriter().UInt(ids::kContentEncodingScope, 4).Master(ids::kContentCompression, EbmlWriter()),
       FrameCoding::kUnsupportedEncoding, false},
      {"zlib scope 5",
       EbmlWriter().UInt(ids::kContentEncodingScope, 5).Master(ids::kContentCompression, EbmlWriter()),
       FrameCoding::kUnsupportedEncoding, false},
      {"ContentEncodingType 2", EbmlWriter().UInt(ids::kContentEncodingType, 2),
       FrameCoding::kUnsupportedEncoding, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackEntry track = WithEncoding(c.children);
    const TrackCoding coding = TrackCodingOf(track);
    EXPECT_EQ(coding.frames, c.frames);
    EXPECT_EQ(coding.codecPrivateZlib, c.codecPrivateZlib);
    // Refusal is worked out from the expected coding, so a new FrameCoding that cannot be decoded
    // has to be added to this list as well.
    const bool refused = c.frames == FrameCoding::kEncrypted ||
                         c.frames == FrameCoding::kUnsupportedCompression ||
                         c.frames == FrameCoding::kUnsupportedEncoding;
    // CodingRefusal returns null for a track that can be decoded and otherwise a text with the
    // reason.
    EXPECT_EQ(CodingRefusal(track) != nullptr, refused);
  }
  // No ContentEncodingType is written here, so the presence of a ContentEncryption element is
  // enough to count as encrypted.
  EXPECT_STREQ(CodingRefusal(WithEncoding(EbmlWriter().Master(ids::kContentEncryption, EbmlWriter()))),
               "encrypted");
}

// InflateInto writes to a buffer of fixed size and reports the length through produced;
// InflateToVector allocates for itself up to a limit. The same stream goes through both.
TEST(ContentEncoding, InflatesIntoTheRoomGiven) {
  const Bytes data = Pattern(5000);
  const Bytes packed = Deflate(data);
  Bytes out(data.size());
  size_t produced = 0;
  // Exactly the room needed.
  ASSERT_EQ(InflateInto(packed.data(), packed.size(), out.data(), out.size(), &produced), InflateResult::kOk);
  EXPECT_EQ(produced, data.size());
  EXPECT_EQ(out, data);
  // One byte less is too little.
  EXPECT_EQ(InflateInto(packed.data(), packed.size(), out.data(), out.size() - 1, &produced),
            InflateResult::kTooLarge);
  // Bytes after the stream's end do not count.
  Bytes trailed = packed;
  // The stream ends with its checksum, and what follows must be neither read as data nor reported
  // as an error.
  trailed.insert(trailed.end(), {0xDE, 0xAD});
  EXPECT_EQ(InflateInto(trailed.data(), trailed.size(), out.data(), out.size(), &produced),
            InflateResult::kOk);
  // An empty stream needs no room at all.
  const Bytes empty = Deflate({});
  // The packed form of nothing is still a real stream with a header and a checksum, unlike zero
  // bytes of input, which are malformed. zlib's inflate rejects a null output pointer, so null
  // with no room is a case InflateInto has to handle itself.
  EXPECT_EQ(InflateInto(empty.data(), empty.size(), nullptr, 0, &produced), InflateResult::kOk);
  EXPECT_EQ(produced, 0u);

  std::vector<uint8_t> grown;
  ASSERT_EQ(InflateToVector(packed.data(), packed.size(), kMaxInflatedFrameSize, grown), InflateResult::kOk);
  EXPECT_EQ(grown, data);
}

// The damaged streams must be reported as malformed, not as too large, because callers tell the
// two apart.
TEST(ContentEncoding, CutOrCorruptStreamsAreMalformed) {
  const Bytes packed = Deflate(Pattern(5000));
  Bytes corrupt = packed;
  // A flipped byte in the middle either breaks the compressed data or changes what it inflates to,
  // and then the checksum at the end no longer matches.
  corrupt[packed.size() / 2] ^= 0xFF;
  Bytes badHeader = packed;
  // The low four bits of the first byte name the compression method; zlib accepts only 8, and this
  // makes it 0.
  badHeader[0] = 0x00;
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"cut in the middle", Bytes(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2))},
      {"without its checksum", Bytes(packed.begin(), packed.end() - 4)},
      {"a flipped byte", corrupt},
      {"not a zlib header", badHeader},
      {"nothing", Bytes()},
      {"raw text", Bytes{'h', 'e', 'l', 'l', 'o'}},
  };
  // Two cases are less obvious. Without its last 4 bytes the stream holds the complete data but no
  // checksum, so it never reaches its end. The text "hello" starts with 0x68, which does name
  // method 8, but the first two bytes must form a multiple of 31, and 0x6865 is 26725, which
  // leaves 3.
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // On an exact copy, so that a read past the input is caught by ASan.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    // More room than the 5000 bytes asked of Pattern, so that the intact data would fit and the
    // damage is what gets reported.
    Bytes out(8000);
    size_t produced = 0;
    EXPECT_EQ(InflateInto(exact.get(), bytes.size(), out.data(), out.size(), &produced),
              InflateResult::kMalformed);
    std::vector<uint8_t> grown;
    EXPECT_EQ(InflateToVector(exact.get(), bytes.size(), kMaxInflatedFrameSize, grown),
              InflateResult::kMalformed);
    EXPECT_TRUE(grown.empty());
    // A zero capacity shows that the memory was released; clearing the vector alone would keep it.
    EXPECT_EQ(grown.capacity(), 0u);
  }
}

TEST(ContentEncoding, ABombStopsAtTheLimit) {
  // A megabyte past the frame limit in zeros, a few hundred kilobytes packed: inflating it
  // stops at the limit, and what was made of it is given back.
  const Bytes packed = Bomb(kMaxInflatedFrameSize + 1024 * 1024);
  // Confirms that the input really is small, so a check on the packed size alone could not catch
  // it.
  ASSERT_LT(packed.size(), 1024u * 1024);

  std::vector<uint8_t> grown;
  EXPECT_EQ(InflateToVector(packed.data(), packed.size(), kMaxInflatedFrameSize, grown),
            InflateResult::kTooLarge);
  EXPECT_TRUE(grown.empty());
  EXPECT_EQ(grown.capacity(), 0u);
  // With a fixed buffer the room is the limit, so the same stream stops after 64 KiB without any
  // allocation for the output.
  Bytes sample(65536);
  size_t produced = 0;
  EXPECT_EQ(InflateInto(packed.data(), packed.size(), sample.data(), sample.size(), &produced),
            InflateResult::kTooLarge);
}

// A frame source holding one frame's stored bytes; fails for any frame of another size.
class OneFrameSource final : public IFrameSource {
 public:
  // The parameter has the member's name: inside the parentheses it means the parameter, outside
  // them the member.
  explicit OneFrameSource(Bytes stored) : stored(std::move(stored)) {}
  // Only the size is filled in, as it is the one field the two read methods look at.
  FrameEntry Frame() const {
    FrameEntry frame;
    frame.frameSize = stored.size();
    return frame;
  }
  // Returns 0 for failure, so an empty stored frame looks like a failed read. The buffer must have
  // room for frameSize bytes, since its size is not passed in. The cluster bytes are ignored.
  ULONG ReadFrame(const FrameEntry& frame, BYTE* buffer, const ClusterBytes*) override {
    if (frame.frameSize != stored.size()) return 0;
    std::copy(stored.begin(), stored.end(), buffer);
    return static_cast<ULONG>(stored.size());
  }
  bool ReadFrameBytes(const FrameEntry& frame, std::vector<BYTE>& bytes, const ClusterBytes*) override {
    // Empty frames are refused explicitly, which matches ReadFrame, where a length of 0 already
    // means failure.
    if (frame.frameSize != stored.size() || stored.empty()) return false;
    bytes = stored;
    return true;
  }

 private:
  // Copied out and never moved from, so one source can serve several reads of the same frame.
  Bytes stored;
};

// The same decoder serves the reads of a case one after another, so a read that ran out of room
// must not spoil the next. ReadInto and ReadWhole must agree for tracks with no step, one step and
// two.
TEST(TrackDecoder, FramesComeOutAsTheDecoderIsToSeeThem) {
  using Result = TrackDecoder::Result;
  const Bytes frame = Concat({Bytes{0x0B, 0x77, 0x01}, Pattern(3000, 5)});
  const Bytes header(frame.begin(), frame.begin() + 3);
  const Bytes rest(frame.begin() + 3, frame.end());
  const struct {
    const char* name;
    std::vector<EbmlWriter> encodings;
    Bytes stored;
  } cases[] = {
      {"stored", {}, frame},
      {"header stripping", {Stripping(0, header)}, rest},
      {"zlib", {Zlib(0)}, Deflate(frame)},
      {"strip then zlib", {Zlib(1), Stripping(0, header)}, Deflate(rest)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackEntry track = WithEncodings(c.encodings, false);
    TrackDecoder decoder(track);
    OneFrameSource source(c.stored);
    // The sample is 10 bytes longer than the frame and filled with 0xEE, so a wrong length shows
    // up in the comparison below as missing or extra bytes.
    Bytes sample(frame.size() + 10, 0xEE);
    size_t length = 0;
    ASSERT_EQ(decoder.ReadInto(source, source.Frame(), nullptr, sample.data(), sample.size(), &length),
              Result::kOk);
    EXPECT_EQ(Bytes(sample.begin(), sample.begin() + static_cast<long>(length)), frame);
    // One byte short of the frame: the sample is too small, whichever encoding.
    EXPECT_EQ(decoder.ReadInto(source, source.Frame(), nullptr, sample.data(), frame.size() - 1, &length),
              Result::kNoRoom);
    // A whole frame, as the start-code cutting reads it, is the same frame.
    Bytes whole;
    ASSERT_EQ(decoder.ReadWhole(source, source.Frame(), nullptr, whole, kMaxInflatedFrameSize), Result::kOk);
    EXPECT_EQ(whole, frame);
    // The limit is computed before the call starts, while whole still holds the frame, so it is
    // one byte less than the frame's size.
    EXPECT_EQ(decoder.ReadWhole(source, source.Frame(), nullptr, whole, whole.size() - 1), Result::kNoRoom);
    // A frame the source cannot read fails.
    FrameEntry missing = source.Frame();
    // For the stored track the size becomes the frame's plus 1, still within the 10 spare bytes,
    // so the failure comes from the source and must not be reported as lack of room.
    missing.frameSize += 1;
    EXPECT_EQ(decoder.ReadInto(source, missing, nullptr, sample.data(), sample.size(), &length),
              Result::kFailed);
  }
}

// Unlike a sample that is too small, which a caller can answer with a bigger one, these frames can
// never be decoded, so the result is kFailed and not kNoRoom.
TEST(TrackDecoder, CorruptOrExplosiveFramesFail) {
  using Result = TrackDecoder::Result;
  const TrackEntry track = WithEncoding(Zlib(0));
  TrackDecoder decoder(track);
  Bytes cut = Deflate(Pattern(3000, 5));
  cut.resize(cut.size() / 2);
  // One byte past the limit is the smallest frame that has to be turned down.
  const Bytes bomb = Bomb(kMaxInflatedFrameSize + 1);
  // The list holds pointers because an initializer_list of Bytes would copy both buffers.
  for (const Bytes* stored : std::initializer_list<const Bytes*>{&cut, &bomb}) {
    OneFrameSource source(*stored);
    Bytes whole;
    // SIZE_MAX takes the caller's limit out of play, leaving the decoder's own frame limit to stop
    // the bomb.
    EXPECT_EQ(decoder.ReadWhole(source, source.Frame(), nullptr, whole, SIZE_MAX), Result::kFailed);
    EXPECT_TRUE(whole.empty());
    // DecodeInPlace changes its argument, so it works on a copy.
    std::vector<BYTE> first = *stored;
    EXPECT_FALSE(decoder.DecodeInPlace(first));
  }
}

TEST(TrackDecoder, CodecPrivateIsDecodedOnceOrDropped) {
  const Bytes codecPrivate = Pattern(200, 3);
  // Builds a record like WithEncodings does, but with a CodecPrivate, and writes no
  // ContentEncodings element when the list is empty.
  const auto withPrivate = [](const Bytes& stored, const std::vector<EbmlWriter>& encodings) {
    EbmlWriter entry;
    entry.UInt(ids::kTrackNumber, 1).String(ids::kCodecId, "A_AC3").Binary(ids::kCodecPrivate, stored);
    EbmlWriter list;
    for (const EbmlWriter& encoding : encodings) list.Master(ids::kContentEncoding, encoding);
    if (!encodings.empty()) entry.Master(ids::kContentEncodings, list);
    const Bytes bytes = EbmlWriter().Master(TrackEntry::kId, entry).Data();
    EbmlSource source(bytes);
    TrackEntry track;
    EXPECT_TRUE(source.Input().ReadHeader(track.header));
    EXPECT_TRUE(Load(track, source.Input()));
    return track;
  };
  // The four records differ in scope: no encoding, frames only (1), both (3) and CodecPrivate only
  // (2). In the second the CodecPrivate must come out untouched although the frames are zlib;
  // inflating it would fail.
  const TrackEntry stored = withPrivate(codecPrivate, {});
  const TrackEntry framesOnly = withPrivate(codecPrivate, {Zlib(0, 1)});
  const TrackEntry inflated = withPrivate(Deflate(codecPrivate), {Zlib(0, 3)});
  const TrackEntry corrupt = withPrivate(Bytes{1, 2, 3}, {Zlib(0, 2)});
  for (const TrackEntry* track : {&stored, &framesOnly, &inflated}) {
    const TrackDecoder decoder(*track);
    // The two iterators come from separate calls, so CodecPrivate must return the same storage
    // each time instead of decoding afresh.
    EXPECT_EQ(Bytes(decoder.CodecPrivate().begin(), decoder.CodecPrivate().end()), codecPrivate);
  }
  // The bytes 1, 2, 3 are no zlib stream. The decoder gives an empty CodecPrivate then, as handing
  // on the stored bytes would pass compressed data off as codec settings.
  EXPECT_TRUE(TrackDecoder(corrupt).CodecPrivate().empty());
}

}  // namespace vexa::test
