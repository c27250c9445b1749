// Content encodings: how a track's ContentEncoding record says its frames are stored, and the
// zlib inflation of compressed frames, on good, cut, corrupt and explosive data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "demux/content_encoding.h"
#include "support/ebml_source.h"
#include "support/ebml_writer.h"
#include "support/frame_bytes.h"

namespace vexa::test {
namespace {

// zlib data of size zero bytes, compressed as it streams.
Bytes Bomb(size_t size) {
  // The braces zero the struct, so zalloc, zfree and opaque are null and deflateInit takes zlib's
  // own allocator.
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
  // One block of zeros feeds every round, so the plain data never sits in memory whole.
  const Bytes zeros(1024 * 1024, 0);
  Bytes out;
  uint8_t chunk[65536];
  size_t left = size;
  int flush = Z_NO_FLUSH;
  do {
    // For a size of 2.5 MiB the rounds take 1 MiB, 1 MiB and 0.5 MiB. A size of 0 still runs one
    // round, which writes a valid empty stream.
    const size_t n = std::min(left, zeros.size());
    left -= n;
    // Each round starts again at the head of the same zeros. The cast only satisfies zlib's
    // non-const pointer; deflate does not write to its input.
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(n);
    // Z_FINISH must go with the last piece, as it makes deflate write the end of the stream and
    // the checksum.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      // A completely filled chunk may mean that more output is waiting, so deflate is called again
      // until it leaves room. By then it has also used up all of this round's input.
      stream.next_out = chunk;
      stream.avail_out = sizeof chunk;
      deflate(&stream, flush);
      out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// A TrackEntry whose ContentEncoding has these children, loaded as the schema loads it.
TrackEntry WithEncoding(const EbmlWriter& children) {
  EbmlWriter entry;
  entry.UInt(ids::kTrackNumber, 1)
      .String(ids::kCodecId, "A_AC3")
      .Master(ids::kContentEncodings, EbmlWriter().Master(ids::kContentEncoding, children));
  const Bytes bytes = EbmlWriter().Master(TrackEntry::kId, entry).bytes();
  EbmlSource source(bytes);
  TrackEntry track;
  ElementHeader header;
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. After
  // a failure the helper still returns a track.
  EXPECT_TRUE(source.input().ReadHeader(header));
  // Load is passed only the record and the input, so the header just read is put into the record
  // first.
  track.header = header;
  EXPECT_TRUE(Load(track, source.input()));
  return track;
}

}  // namespace

TEST(ContentEncoding, TrackCodingFromTheRecord) {
  // The expected results treat the scope as bits: 1 covers the frames, 2 the CodecPrivate, and 3 =
  // 1 + 2 both. Without a scope only the frames are covered.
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackEntry track = WithEncoding(c.children);
    const TrackCoding coding = TrackCodingOf(track);
    EXPECT_EQ(coding.frames, c.frames);
    EXPECT_EQ(coding.codecPrivateZlib, c.codecPrivateZlib);
    // Comparing booleans tests both directions: the two unreadable codings must give a reason, and
    // all others must give null.
    const bool refused =
        c.frames == FrameCoding::kEncrypted || c.frames == FrameCoding::kUnsupportedCompression;
    EXPECT_EQ(CodingRefusal(track) != nullptr, refused);
  }
  // An empty ContentEncryption, with no ContentEncodingType beside it, is enough to count as
  // encrypted.
  EXPECT_STREQ(CodingRefusal(WithEncoding(EbmlWriter().Master(ids::kContentEncryption, EbmlWriter()))),
               "encrypted");
}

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
  trailed.insert(trailed.end(), {0xDE, 0xAD});
  EXPECT_EQ(InflateInto(trailed.data(), trailed.size(), out.data(), out.size(), &produced),
            InflateResult::kOk);
  // An empty stream needs no room at all.
  const Bytes empty = Deflate({});
  // zlib's inflate rejects a null output pointer, so InflateInto has to cope with this case itself
  // and still report kOk.
  EXPECT_EQ(InflateInto(empty.data(), empty.size(), nullptr, 0, &produced), InflateResult::kOk);
  EXPECT_EQ(produced, 0u);

  std::vector<uint8_t> grown;
  ASSERT_EQ(InflateToVector(packed.data(), packed.size(), kMaxInflatedFrameSize, grown), InflateResult::kOk);
  EXPECT_EQ(grown, data);
}

TEST(ContentEncoding, CutOrCorruptStreamsAreMalformed) {
  const Bytes packed = Deflate(Pattern(5000));
  Bytes corrupt = packed;
  // XOR with 0xFF flips all eight bits, so the byte changes whatever its value was.
  corrupt[packed.size() / 2] ^= 0xFF;
  Bytes badHeader = packed;
  badHeader[0] = 0x00;
  // The four bytes dropped in the second case are the Adler-32 trailer. All 5000 bytes can be
  // decoded there, yet a stream without its end must not pass as kOk.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"cut in the middle", Bytes(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2))},
      {"without its checksum", Bytes(packed.begin(), packed.end() - 4)},
      {"a flipped byte", corrupt},
      {"not a zlib header", badHeader},
      {"nothing", Bytes()},
      {"raw text", Bytes{'h', 'e', 'l', 'l', 'o'}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // On an exact copy, so that a read past the input is caught by ASan.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    // 8000 bytes is more than the 5000 of the sound data, so a cut stream cannot fail for lack of
    // room.
    Bytes out(8000);
    size_t produced = 0;
    EXPECT_EQ(InflateInto(exact.get(), bytes.size(), out.data(), out.size(), &produced),
              InflateResult::kMalformed);
    std::vector<uint8_t> grown;
    EXPECT_EQ(InflateToVector(exact.get(), bytes.size(), kMaxInflatedFrameSize, grown),
              InflateResult::kMalformed);
    EXPECT_TRUE(grown.empty());
    // Clearing a vector keeps its capacity, so this checks that the memory of a partly inflated
    // frame is really released.
    EXPECT_EQ(grown.capacity(), 0u);
  }
}

TEST(ContentEncoding, ABombStopsAtTheLimit) {
  // A megabyte past the frame limit in zeros, a few hundred kilobytes packed: inflating it
  // stops at the limit, and what was made of it is given back.
  const Bytes packed = Bomb(kMaxInflatedFrameSize + 1024 * 1024);
  // Guards the premise: less than 1 MiB of input has to stand for more than the whole frame limit.
  ASSERT_LT(packed.size(), 1024u * 1024);

  std::vector<uint8_t> grown;
  EXPECT_EQ(InflateToVector(packed.data(), packed.size(), kMaxInflatedFrameSize, grown),
            InflateResult::kTooLarge);
  EXPECT_TRUE(grown.empty());
  EXPECT_EQ(grown.capacity(), 0u);
  // InflateInto takes no limit, so the buffer is the only bound: 65536 bytes fit and the rest
  // gives kTooLarge.
  Bytes sample(65536);
  size_t produced = 0;
  EXPECT_EQ(InflateInto(packed.data(), packed.size(), sample.data(), sample.size(), &produced),
            InflateResult::kTooLarge);
}

}  // namespace vexa::test
