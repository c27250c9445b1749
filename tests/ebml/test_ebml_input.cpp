// The cached cursor over the byte source: header and value readers, the block cache, ReadAt,
// the lock hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "ebml/ebml_input.h"
#include "platform/com.h"
#include "platform/sync.h"
#include "support/ebml_source.h"
#include "support/ebml_writer.h"

namespace {

using vexa::test::Bytes;
using vexa::test::EbmlSource;
using vexa::test::EbmlSourceOptions;
using vexa::test::EbmlWriter;

constexpr uint64_t kBlock = EbmlInput::kBlockSize;

struct HeaderCase {
  const char* name;
  Bytes bytes;
  uint64_t start;
  bool ok;
  uint64_t cursorAfter;
};

TEST(EbmlInput, ReadHeaderSucceedsOrFailsWhereItShould) {
  const HeaderCase cases[] = {
      {"ebml header", {0x1A, 0x45, 0xDF, 0xA3, 0x9F}, 0, true, 5},
      {"one-byte id, 8-byte size", {0xEC, 0x01, 0, 0, 0, 0, 0, 0, 0x02, 0, 0}, 0, true, 9},
      {"id of length 5", {0x08, 0x11, 0x22, 0x33, 0x44, 0x81}, 0, false, 1},
      {"first size byte 0x00", {0xEC, 0x00, 0x81, 0x00}, 0, false, 2},
      {"cursor at the length", {0xEC, 0x80}, 2, false, 2},
      {"cursor past the length", {0xEC, 0x80}, 1000, false, 1000},
      {"empty source", {}, 0, false, 0},
      {"id ends at the end of the source", {0x1A, 0x45, 0xDF, 0xA3}, 0, false, 4},
      // A size whose later bytes are missing reads them as 0: the header itself is read.
      {"size cut short", {0xEC, 0x40}, 0, true, 3},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EbmlSource source(c.bytes);
    EbmlInput& in = source.Input();
    in.SetCursor(c.start);
    ElementHeader header;
    EXPECT_EQ(in.ReadHeader(header), c.ok);
    EXPECT_EQ(in.GetCursor(), c.cursorAfter);
    if (c.ok) {
      EXPECT_EQ(header.position, c.start);
    }
  }
}

TEST(EbmlInput, SkipDataOfAnUnknownSizeEndsHeaderReading) {
  EbmlWriter w;
  w.UnknownHeader(0x18538067, 8).UInt(0xE7, 1).UInt(0xE7, 2);
  EbmlSource source(w.Data());
  EbmlInput& in = source.Input();
  ElementHeader header;
  ASSERT_TRUE(in.ReadHeader(header));
  ASSERT_TRUE(header.IsUnknownSize());
  in.SkipData(header);
  const uint64_t beyond = in.GetCursor();
  EXPECT_EQ(beyond, header.DataStart() + (1ull << 56) - 1);
  EXPECT_FALSE(in.ReadHeader(header));
  EXPECT_EQ(in.GetCursor(), beyond);
}

// The header of the one element in the fixture, read, then its value with reader.
template <class Record, class Reader>
bool ReadValue(const Bytes& bytes, Record& record, Reader reader, uint64_t* cursorAfter = nullptr) {
  EbmlSource source(bytes);
  EbmlInput& in = source.Input();
  EXPECT_TRUE(in.ReadHeader(record.header));
  const uint64_t dataStart = in.GetCursor();
  const bool ok = (in.*reader)(record);
  if (cursorAfter) *cursorAfter = in.GetCursor() - dataStart;
  return ok;
}

TEST(EbmlInput, ReadUIntTakesOneToEightBytes) {
  const struct {
    Bytes data;
    bool ok;
    uint64_t value;
  } cases[] = {
      {{}, false, 0},
      {Bytes(9, 0x01), false, 0},
      {Bytes(8, 0xFF), true, 18446744073709551615ull},
      {{0x00}, true, 0},
      {{0x01, 0x02, 0x03}, true, 0x010203},
      {{0x00, 0x0F, 0x42, 0x40}, true, 1000000},
  };
  for (const auto& c : cases) {
    UIntElement element(0x2AD7B1, 77);
    uint64_t consumed = 0;
    EXPECT_EQ(
        ReadValue(EbmlWriter().Element(0x2AD7B1, c.data).Data(), element, &EbmlInput::ReadUInt, &consumed),
        c.ok)
        << c.data.size() << " bytes";
    EXPECT_EQ(element.value, c.value);
    EXPECT_EQ(consumed, c.ok ? c.data.size() : 0u);
  }
}

TEST(EbmlInput, ReadSIntSignExtends) {
  const struct {
    Bytes data;
    bool ok;
    int64_t value;
  } cases[] = {
      {{0xFF, 0x38}, true, -200},
      {{0x00, 0xC8}, true, 200},
      {{0xFF, 0x7F}, true, -129},
      {{0x80}, true, -128},
      {{0x7F}, true, 127},
      {{0xFF, 0xFF, 0xFF}, true, -1},
      {{0x80, 0, 0, 0, 0, 0, 0, 0}, true, std::numeric_limits<int64_t>::min()},
      {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, std::numeric_limits<int64_t>::max()},
      {{}, false, 0},
      {Bytes(9, 0xFF), false, 0},
  };
  for (const auto& c : cases) {
    SIntElement element(0xFB, 5);
    EXPECT_EQ(ReadValue(EbmlWriter().Element(0xFB, c.data).Data(), element, &EbmlInput::ReadSInt), c.ok);
    EXPECT_EQ(element.value, c.value);
  }
  // The writer's own encoding reads back.
  for (int64_t v : {int64_t{-40}, int64_t{0}, int64_t{32767}, int64_t{-32768}, int64_t{1} << 40}) {
    SIntElement element(0xFB);
    EXPECT_TRUE(ReadValue(EbmlWriter().SInt(0xFB, v).Data(), element, &EbmlInput::ReadSInt));
    EXPECT_EQ(element.value, v);
  }
}

TEST(EbmlInput, ReadFloatTakesFourOrEightBytes) {
  FloatElement single(0x4489);
  ASSERT_TRUE(ReadValue(EbmlWriter().Element(0x4489, {0x45, 0xFA, 0x00, 0x00}).Data(), single,
                        &EbmlInput::ReadFloat));
  EXPECT_EQ(single.AsDouble(), 8000.0);

  FloatElement wide(0x4489);
  ASSERT_TRUE(ReadValue(EbmlWriter().Float(0x4489, 1234.5678, 8).Data(), wide, &EbmlInput::ReadFloat));
  EXPECT_EQ(wide.AsDouble(), 1234.5678);

  FloatElement negative(0x4489);
  ASSERT_TRUE(ReadValue(EbmlWriter().Float(0x4489, -0.25, 4).Data(), negative, &EbmlInput::ReadFloat));
  EXPECT_EQ(negative.AsDouble(), -0.25);

  for (size_t size : {0u, 2u, 10u}) {
    FloatElement bad(0x4489);
    EXPECT_FALSE(
        ReadValue(EbmlWriter().Element(0x4489, Bytes(size, 0x41)).Data(), bad, &EbmlInput::ReadFloat))
        << size;
    EXPECT_EQ(bad.AsDouble(), 0.0);
  }
}

TEST(EbmlInput, ReadStringKeepsEveryByte) {
  StringElement language(0x22B59C);
  ASSERT_TRUE(ReadValue(EbmlWriter().Element(0x22B59C, {'e', 'n', 'g', 0}).Data(), language,
                        &EbmlInput::ReadString));
  EXPECT_EQ(language.value.size(), 4u);
  EXPECT_STREQ(language.value.c_str(), "eng");

  StringElement inner(0x536E);
  ASSERT_TRUE(ReadValue(EbmlWriter().String(0x536E, std::string("a\0b\xC3\xA9", 5)).Data(), inner,
                        &EbmlInput::ReadString));
  EXPECT_EQ(inner.value, std::string("a\0b\xC3\xA9", 5));

  StringElement empty(0x536E, "default");
  EXPECT_TRUE(ReadValue(EbmlWriter().String(0x536E, "").Data(), empty, &EbmlInput::ReadString));
  EXPECT_EQ(empty.value, "");

  BinaryElement binary(0x63A2);
  const Bytes data = vexa::test::Pattern(300, 3);
  ASSERT_TRUE(ReadValue(EbmlWriter().Binary(0x63A2, data).Data(), binary, &EbmlInput::ReadBinary));
  EXPECT_EQ(binary.value, data);
}

// A declared size beyond the end of the source fails the read before anything is reserved,
// however large it is: 2^56 - 2 is the largest known 8-byte size, 2^56 - 1 the unknown one.
TEST(EbmlInput, StringOrBinaryRunningPastTheEndFailsWithoutAllocating) {
  const uint64_t sizes[] = {(1ull << 56) - 2, (1ull << 56) - 1, 1ull << 40, 11};
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    EbmlWriter w;
    w.Header(0x4D80, size, 8).Raw(Bytes(10, 'x'));
    {
      StringElement text(0x4D80, "old");
      uint64_t consumed = 1;
      EXPECT_NO_THROW(EXPECT_FALSE(ReadValue(w.Data(), text, &EbmlInput::ReadString, &consumed)));
      EXPECT_TRUE(text.value.empty());
      EXPECT_LT(text.value.capacity(), 64u);
      EXPECT_EQ(consumed, 0u);
    }
    {
      BinaryElement binary(0x465C);
      EXPECT_NO_THROW(EXPECT_FALSE(ReadValue(w.Data(), binary, &EbmlInput::ReadBinary)));
      EXPECT_EQ(binary.value.capacity(), 0u);
    }
  }
  // Data that ends exactly at the end of the source is read.
  EbmlWriter exact;
  exact.Header(0x4D80, 10, 8).Raw(Bytes(10, 'x'));
  StringElement text(0x4D80);
  EXPECT_TRUE(ReadValue(exact.Data(), text, &EbmlInput::ReadString));
  EXPECT_EQ(text.value, std::string(10, 'x'));
}

TEST(EbmlInput, ReadUidStoresGuidLayout) {
  Bytes fileOrder(16);
  for (int i = 0; i < 16; ++i) fileOrder[i] = static_cast<uint8_t>(i);
  UidElement uid(0x73A4);
  ASSERT_TRUE(ReadValue(EbmlWriter().Uid(0x73A4, fileOrder).Data(), uid, &EbmlInput::ReadUid));
  const uint8_t expected[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(std::memcmp(uid.value, expected, 16), 0);
  EXPECT_EQ(vexa::GuidToString(uid.AsGuid()), "{00010203-0405-0607-0809-0A0B0C0D0E0F}");

  for (size_t size : {15u, 17u, 0u}) {
    UidElement bad(0x73A4);
    EXPECT_FALSE(ReadValue(EbmlWriter().Uid(0x73A4, Bytes(size, 0xAB)).Data(), bad, &EbmlInput::ReadUid))
        << size;
    EXPECT_EQ(bad.AsGuid(), GUID_NULL);
  }
}

TEST(EbmlInput, ValuesCutShortByTheEndOfTheSourceReadZeros) {
  // The integer readers take the bytes that are missing as 0 and report no failure.
  EbmlWriter w;
  w.Header(0xE7, 4).Raw({0x12, 0x34});
  UIntElement element(0xE7);
  uint64_t consumed = 0;
  EXPECT_TRUE(ReadValue(w.Data(), element, &EbmlInput::ReadUInt, &consumed));
  EXPECT_EQ(element.value, 0x12340000u);
  EXPECT_EQ(consumed, 4u);
}

TEST(EbmlInput, ReadByteSetsTheCursorOnlyWhenItFindsAByte) {
  EbmlSource source({10, 20, 30});
  EbmlInput& in = source.Input();
  EXPECT_EQ(in.ReadByte(2), std::optional<uint8_t>(30));
  EXPECT_EQ(in.GetCursor(), 2u);
  EXPECT_EQ(in.ReadByte(3), std::nullopt);
  EXPECT_EQ(in.GetCursor(), 2u);
  EXPECT_EQ(in.ReadByte(5 * kBlock), std::nullopt);
  EXPECT_EQ(in.GetCursor(), 2u);
  EXPECT_EQ(in.ReadByte(~uint64_t{0}), std::nullopt);
  EXPECT_EQ(in.ReadByte(0), std::optional<uint8_t>(10));
  EXPECT_EQ(in.GetCursor(), 0u);

  // NextByte advances whether a byte came or not.
  in.SetCursor(2);
  EXPECT_EQ(in.NextByte(), 30);
  EXPECT_EQ(in.NextByte(), 0);
  EXPECT_EQ(in.GetCursor(), 4u);
}

TEST(EbmlInput, ReadsCrossingABlockBoundaryLoadTheNextBlock) {
  // An 8-byte integer and a string that both straddle the first 1 MiB boundary.
  EbmlWriter w;
  w.Void(kBlock - 3 - 1 - 8, 8);  // ends 3 bytes before the boundary
  ASSERT_EQ(w.Tell(), kBlock - 3);
  w.UInt(0xE7, 0x0102030405060708ull, 8);
  w.String(0x4D80, std::string(3000, 's') + "end");
  w.Raw(Bytes(2 * kBlock, 0));  // a third block

  EbmlSource source(w.Data());
  EbmlInput& in = source.Input();
  in.SetCursor(kBlock - 3);
  UIntElement number(0xE7);
  ASSERT_TRUE(in.ReadHeader(number.header));
  ASSERT_TRUE(in.ReadUInt(number));
  EXPECT_EQ(number.value, 0x0102030405060708ull);
  StringElement text(0x4D80);
  ASSERT_TRUE(in.ReadHeader(text.header));
  ASSERT_TRUE(in.ReadString(text));
  EXPECT_EQ(text.value, std::string(3000, 's') + "end");
  // One load of block 0 where the integer starts, one of block 1.
  EXPECT_EQ(source.Reader().SyncReadCalls(), 2u);

  // Going back into block 0 loads it again; staying inside block 1 does not.
  EXPECT_EQ(in.ReadByte(kBlock - 3), std::optional<uint8_t>(0xE7));
  EXPECT_EQ(source.Reader().SyncReadCalls(), 3u);
  for (uint64_t p = kBlock - 10; p < kBlock; ++p) in.ReadByte(p);
  EXPECT_EQ(source.Reader().SyncReadCalls(), 3u);
}

// A block is read in aligned pieces as far as the reads need it: an opening that looks at a few
// headers copies a little of it, and a byte outside the piece reads one twice as large.
TEST(EbmlInput, BlocksAreReadInAlignedPiecesThatGrow) {
  constexpr uint32_t kPiece = EbmlInput::kFirstFill;
  const Bytes bytes = vexa::test::Pattern(kBlock + 100, 9);
  EbmlSource source(bytes);
  EbmlInput& in = source.Input();
  EXPECT_EQ(in.ReadByte(kPiece + 5), bytes[kPiece + 5]);
  EXPECT_EQ(source.Reader().SyncReadCalls(), 1u);
  EXPECT_EQ(source.Reader().BytesRequested(), kPiece);
  EXPECT_EQ(in.ReadByte(kPiece + 6), bytes[kPiece + 6]);
  EXPECT_EQ(source.Reader().SyncReadCalls(), 1u);
  // Before the piece, in the same block: the piece twice as large that holds it.
  EXPECT_EQ(in.ReadByte(3), bytes[3]);
  EXPECT_EQ(source.Reader().SyncReadCalls(), 2u);
  EXPECT_EQ(source.Reader().BytesRequested(), 3u * kPiece);
  // The next block starts at that size; its piece is short: past what it delivered there is no
  // byte, without another read.
  EXPECT_EQ(in.ReadByte(kBlock + 50), bytes[kBlock + 50]);
  EXPECT_EQ(in.ReadByte(kBlock + 99), bytes[kBlock + 99]);
  EXPECT_EQ(in.ReadByte(kBlock + 100), std::nullopt);
  EXPECT_EQ(source.Reader().SyncReadCalls(), 3u);
  EXPECT_EQ(source.Reader().BytesRequested(), 5u * kPiece);
}

TEST(EbmlInput, ReadAtLeavesCursorAndCacheAlone) {
  const Bytes bytes = vexa::test::Pattern(3000, 1);
  EbmlSource source(bytes);
  EbmlInput& in = source.Input();
  in.SetCursor(123);
  ASSERT_EQ(in.ReadByte(123), bytes[123]);  // block 0 cached
  const ULONG callsBefore = source.Reader().SyncReadCalls();
  const LONGLONG positionBefore = source.File().Tell();

  Bytes buffer(500);
  EXPECT_EQ(in.ReadAt(buffer.data(), 500, 2000), 500u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + 2000));
  EXPECT_EQ(in.GetCursor(), 123u);
  EXPECT_EQ(source.Reader().SyncReadCalls(), callsBefore + 1);
  EXPECT_EQ(source.File().Tell(), positionBefore);  // a read at a position moves no position

  // The cached block still serves bytes without touching the source.
  EXPECT_EQ(in.ReadByte(124), bytes[124]);
  EXPECT_EQ(source.Reader().SyncReadCalls(), callsBefore + 1);

  // Short at the end of the source: the bytes up to the end.
  EXPECT_EQ(in.ReadAt(buffer.data(), 500, 2800), 200u);
  EXPECT_EQ(in.ReadAt(buffer.data(), 500, 3000), 0u);
  EXPECT_EQ(in.ReadAt(buffer.data(), 500, ~uint64_t{0}), 0u);
  EXPECT_EQ(in.GetCursor(), 124u);
}

// A Cluster read into the caller's memory in one read: headers and values come from there with
// no further read, a byte outside it loads as usual, and once the scope ends the memory is no
// longer the cache.
TEST(EbmlInput, MemoryWindowServesItsBytesWithoutReading) {
  EbmlWriter w;
  w.UInt(0x4286, 1).UInt(0x42F7, 1).Binary(0xA3, Bytes(300, 0x55)).UInt(0x4286, 7);
  Bytes bytes = w.Data();
  const uint64_t windowLength = bytes.size();
  bytes.resize(windowLength + 2000, 0xEE);
  EbmlSource source(bytes);
  EbmlInput& in = source.Input();
  Bytes memory(windowLength);
  {
    EbmlInput::MemoryWindow window(in, memory.data(), static_cast<uint32_t>(windowLength), 0);
    ASSERT_EQ(window.Delivered(), windowLength);
    EXPECT_TRUE(std::equal(memory.begin(), memory.end(), bytes.begin()));
    const ULONG calls = source.Reader().SyncReadCalls();
    in.SetCursor(0);
    ElementHeader header;
    UIntElement value(0x4286);
    ASSERT_TRUE(in.ReadHeader(value.header));
    ASSERT_TRUE(in.ReadUInt(value));
    EXPECT_EQ(value.value, 1u);
    ASSERT_TRUE(in.ReadHeader(header));
    in.SkipData(header);
    ASSERT_TRUE(in.ReadHeader(header));  // the binary element: skipped by position
    in.SkipData(header);
    ASSERT_TRUE(in.ReadHeader(value.header));
    ASSERT_TRUE(in.ReadUInt(value));
    EXPECT_EQ(value.value, 7u);
    EXPECT_EQ(source.Reader().SyncReadCalls(), calls);
    // Past the window: a load of its own.
    EXPECT_EQ(in.ReadByte(windowLength + 10), 0xEE);
    EXPECT_EQ(source.Reader().SyncReadCalls(), calls + 1);
    // Back in the window's range, the bytes now come from that load, not from the memory.
    std::fill(memory.begin(), memory.end(), 0);
    EXPECT_EQ(in.ReadByte(0), bytes[0]);
  }
  {
    EbmlInput::MemoryWindow window(in, memory.data(), static_cast<uint32_t>(windowLength), 0);
    ASSERT_EQ(window.Delivered(), windowLength);
  }
  // The scope has ended: its memory is not read any more.
  std::fill(memory.begin(), memory.end(), 0);
  EXPECT_EQ(in.ReadByte(0), bytes[0]);
  // A window at the end of the source delivers what is there, and none past it nothing.
  EbmlInput::MemoryWindow tail(in, memory.data(), static_cast<uint32_t>(windowLength), bytes.size() - 5);
  EXPECT_EQ(tail.Delivered(), 5u);
  EbmlInput::MemoryWindow none(in, memory.data(), 10, bytes.size());
  EXPECT_EQ(none.Delivered(), 0u);
  EXPECT_EQ(in.ReadByte(bytes.size() - 1), 0xEE);
}

// A window that also reads what follows it (the next Cluster's header) leaves those bytes
// cached once its scope ends: the walk goes on there with no read, and past them as usual.
TEST(EbmlInput, MemoryWindowLookaheadStaysCachedAfterTheScope) {
  EbmlWriter w;
  w.UInt(0x4286, 1).UInt(0x42F7, 2);
  const uint64_t windowLength = w.Data().size();
  w.UInt(0xE7, 9);
  Bytes bytes = w.Data();
  const uint64_t next = bytes.size();
  bytes.resize(next + 3000, 0xEE);
  EbmlSource source(bytes);
  EbmlInput& in = source.Input();
  constexpr uint32_t kLookahead = EbmlInput::kWalkWindow;
  Bytes memory(windowLength + kLookahead);
  {
    EbmlInput::MemoryWindow window(in, memory.data(), static_cast<uint32_t>(windowLength), 0, kLookahead);
    EXPECT_EQ(window.Delivered(), windowLength);  // the Cluster's bytes alone
  }
  std::fill(memory.begin(), memory.end(), 0);  // the memory is reused once the scope ends
  const ULONG calls = source.Reader().SyncReadCalls();
  in.SetCursor(windowLength);
  UIntElement value(0xE7);
  ASSERT_TRUE(in.ReadHeader(value.header));
  ASSERT_TRUE(in.ReadUInt(value));
  EXPECT_EQ(value.value, 9u);
  EXPECT_EQ(in.ReadByte(windowLength + kLookahead - 1), bytes[windowLength + kLookahead - 1]);
  EXPECT_EQ(source.Reader().SyncReadCalls(), calls);
  // Before the kept bytes and after them: loads of their own.
  EXPECT_EQ(in.ReadByte(0), bytes[0]);
  EXPECT_EQ(source.Reader().SyncReadCalls(), calls + 1);
  EXPECT_EQ(in.ReadByte(next + 2000), 0xEE);
  // At the end of the source the lookahead delivers what is there.
  {
    EbmlInput::MemoryWindow tail(in, memory.data(), 10, bytes.size() - 12, kLookahead);
    EXPECT_EQ(tail.Delivered(), 10u);
  }
  EXPECT_EQ(in.ReadByte(bytes.size() - 1), 0xEE);
  EXPECT_FALSE(in.ReadByte(bytes.size()).has_value());
}

// A window whose first or last bytes the input holds already (the piece an element near the end
// of the file was loaded from) copies them from there and reads only the rest; cached bytes
// inside the window, with none at its ends, leave it one read of its own.
TEST(EbmlInput, MemoryWindowReadsOnlyWhatTheInputDoesNotHold) {
  constexpr uint64_t kPiece = EbmlInput::kFirstFill;
  Bytes bytes(3 * kBlock - 1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  const uint64_t size = bytes.size();
  struct Case {
    const char* name;
    uint64_t loaded;  // the byte whose piece the input holds: [loaded rounded down to kPiece, + kPiece)
    uint64_t position, count;
    uint64_t read;  // bytes asked of the source
  };
  const Case cases[] = {
      {"its end held", size - 1, size - 100000, 100000, 100000 - (size - (size - 1) / kPiece * kPiece)},
      {"all of it held", size - 1, size - 60000, 10000, 0},
      {"its start held", kBlock + 10, kBlock + 60000, 20000, 20000 - (kPiece - 60000)},
      {"only its middle held", 2 * kBlock + kPiece + 10, 2 * kBlock + 60000, 80000, 80000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EbmlSource source(bytes);
    EbmlInput& in = source.Input();
    ASSERT_EQ(in.ReadByte(c.loaded), bytes[c.loaded]);
    const ULONGLONG before = source.Reader().BytesRequested();
    Bytes memory(c.count);
    EbmlInput::MemoryWindow window(in, memory.data(), static_cast<uint32_t>(c.count), c.position);
    ASSERT_EQ(window.Delivered(), c.count);
    EXPECT_TRUE(std::equal(memory.begin(), memory.end(), bytes.begin() + static_cast<long>(c.position)));
    EXPECT_EQ(source.Reader().BytesRequested() - before, c.read);
  }
}

// The bytes the input's own buffer held before a window are cached again once its scope ends,
// unless they were dropped meanwhile.
TEST(EbmlInput, BytesCachedBeforeAWindowAreCachedAgainAfterIt) {
  Bytes bytes(3 * kBlock);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped meanwhile" : "kept");
    EbmlSource source(bytes);
    EbmlInput& in = source.Input();
    ASSERT_EQ(in.ReadByte(2 * kBlock + 5), bytes[2 * kBlock + 5]);
    {
      Bytes memory(1000);
      EbmlInput::MemoryWindow window(in, memory.data(), 1000, kBlock);
      ASSERT_EQ(window.Delivered(), 1000u);
      if (drop) in.DropCachedBytes();
    }
    const ULONG calls = source.Reader().SyncReadCalls();
    EXPECT_EQ(in.ReadByte(2 * kBlock + 100), bytes[2 * kBlock + 100]);
    EXPECT_EQ(source.Reader().SyncReadCalls(), calls + (drop ? 1 : 0));
  }
}

TEST(EbmlInput, FailingSourceGivesNoBytesAndEndsHeaderReads) {
  EbmlWriter w;
  w.UInt(0xE7, 5).Raw(Bytes(kBlock, 0)).UInt(0xE7, 6);
  EbmlSourceOptions options;
  options.failReadsAt = kBlock + 10;  // the whole second block fails
  EbmlSource source(w.Data(), options);
  EbmlInput& in = source.Input();
  UIntElement number(0xE7);
  ASSERT_TRUE(in.ReadHeader(number.header));
  ASSERT_TRUE(in.ReadUInt(number));
  EXPECT_EQ(number.value, 5u);

  EXPECT_EQ(in.ReadByte(kBlock + 1), std::nullopt);
  Bytes buffer(16);
  EXPECT_EQ(in.ReadAt(buffer.data(), 16, kBlock), 0u);

  // A header in the failing block reads as zeros: the first zero byte is an ID too long.
  in.SetCursor(w.Data().size() - 3);
  ElementHeader header;
  EXPECT_FALSE(in.ReadHeader(header));

  // The failed block is not cached: once the source recovers it is read.
  source.Reader().ClearFailures();
  EXPECT_EQ(in.ReadByte(w.Data().size() - 3), std::optional<uint8_t>(0xE7));
}

TEST(EbmlInput, ClosedInputDeliversNothing) {
  EbmlInput in;
  ElementHeader header;
  EXPECT_FALSE(in.IsOpen());
  EXPECT_FALSE(in.ReadHeader(header));
  EXPECT_EQ(in.ReadByte(0), std::nullopt);
  EXPECT_EQ(in.Length(), 0u);
  uint8_t byte;
  EXPECT_EQ(in.ReadAt(&byte, 1, 0), 0u);

  EbmlSource source({0xEC, 0x80, 0xEC, 0x80});
  EbmlInput& open = source.Input();
  ASSERT_TRUE(open.ReadHeader(header));
  open.CloseInput();
  EXPECT_EQ(open.GetCursor(), 0u);
  EXPECT_FALSE(open.ReadHeader(header));
  // Reopening starts over at 0 with an empty cache.
  ASSERT_TRUE(open.OpenInput(&source.File()));
  EXPECT_TRUE(open.ReadHeader(header));
  EXPECT_EQ(header.position, 0u);
}

TEST(EbmlInput, ReadVintReadsBlockStyleIntegers) {
  EbmlSource source({0x81, 0x40, 0x02, 0x10, 0x00, 0x00, 0x05, 0x00, 0xFF});
  EbmlInput& in = source.Input();
  uint64_t value = 0;
  uint32_t length = 0;
  ASSERT_TRUE(in.ReadVint(value, &length));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(length, 1u);
  ASSERT_TRUE(in.ReadVint(value, &length));
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(length, 2u);
  ASSERT_TRUE(in.ReadVint(value, &length));
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(length, 4u);
  EXPECT_FALSE(in.ReadVint(value, &length));  // 0x00
  EXPECT_EQ(length, 9u);
  ASSERT_TRUE(in.ReadVint(value));
  EXPECT_EQ(value, 127u);            // all ones: the caller decides what that means
  EXPECT_FALSE(in.ReadVint(value));  // past the end: a missing byte is 0x00
}

// Counts the hooks and checks, at every byte-source call, that the lock is held.
struct HookProbe {
  int depth = 0;
  int maxDepth = 0;
  int locks = 0;
  int unlocks = 0;
  int unlockedSourceCalls = 0;

  LockHooks Hooks() {
    LockHooks hooks;
    hooks.lock = [](void* user) {
      auto* probe = static_cast<HookProbe*>(user);
      ++probe->locks;
      probe->maxDepth = std::max(probe->maxDepth, ++probe->depth);
    };
    hooks.unlock = [](void* user) {
      auto* probe = static_cast<HookProbe*>(user);
      ++probe->unlocks;
      --probe->depth;
    };
    hooks.user = this;
    return hooks;
  }
};

class ProbedFile : public iFile {
 public:
  ProbedFile(iFile& inner, HookProbe& probe) : inner(inner), probe(probe) {}
  ULONG Read(BYTE* buffer, ULONG count) override { return Check(), inner.Read(buffer, count); }
  LONGLONG Length() override { return Check(), inner.Length(); }
  LONGLONG Seek(LONGLONG offset, DWORD origin) override { return Check(), inner.Seek(offset, origin); }
  LONGLONG Tell() override { return Check(), inner.Tell(); }
  // Frame reads are the one access that needs no lock.
  ULONG ReadAt(BYTE* buffer, ULONG count, LONGLONG position) override {
    return inner.ReadAt(buffer, count, position);
  }

 private:
  void Check() {
    if (probe.depth <= 0) ++probe.unlockedSourceCalls;
  }
  iFile& inner;
  HookProbe& probe;
};

TEST(EbmlInput, LockHooksAreBalancedNestedAndHeldAtEverySourceAccess) {
  EbmlWriter w;
  w.Open(0x1A45DFA3).UInt(0x4286, 1).String(0x4282, "webm").Close();
  w.Uid(0x73A4, Bytes(16, 7)).Float(0x4489, 2.5).SInt(0xFB, -3).Binary(0x63A2, Bytes(40, 1));
  EbmlSource source(w.Data());
  HookProbe probe;
  ProbedFile file(source.File(), probe);
  const LockHooks hooks = probe.Hooks();
  EbmlInput in;
  ASSERT_TRUE(in.OpenInput(&file, &hooks));

  ElementHeader master;
  ASSERT_TRUE(in.ReadHeader(master));
  UIntElement version(0x4286);
  ASSERT_TRUE(in.ReadHeader(version.header) && in.ReadUInt(version));
  StringElement docType(0x4282);
  ASSERT_TRUE(in.ReadHeader(docType.header) && in.ReadString(docType));
  EXPECT_EQ(docType.value, "webm");
  UidElement uid(0x73A4);
  ASSERT_TRUE(in.ReadHeader(uid.header) && in.ReadUid(uid));
  FloatElement real(0x4489);
  ASSERT_TRUE(in.ReadHeader(real.header) && in.ReadFloat(real));
  EXPECT_EQ(real.AsDouble(), 2.5);
  SIntElement sint(0xFB);
  ASSERT_TRUE(in.ReadHeader(sint.header) && in.ReadSInt(sint));
  EXPECT_EQ(sint.value, -3);
  BinaryElement binary(0x63A2);
  ASSERT_TRUE(in.ReadHeader(binary.header));
  in.SkipData(binary.header);
  EXPECT_FALSE(in.ReadHeader(binary.header));
  uint8_t buffer[8];
  EXPECT_EQ(in.ReadAt(buffer, 8, 0), 8u);
  in.SetCursor(in.GetCursor());
  uint64_t value;
  in.SetCursor(0);
  in.ReadVint(value);
  in.ReadByte(3);

  EXPECT_GT(probe.locks, 0);
  EXPECT_EQ(probe.locks, probe.unlocks);
  EXPECT_EQ(probe.depth, 0);
  EXPECT_GE(probe.maxDepth, 2);  // a reader's lock around ReadByte's own
  EXPECT_EQ(probe.unlockedSourceCalls, 0);
  in.CloseInput();
  EXPECT_EQ(probe.depth, 0);
}

// The parser thread reads headers and values while another thread fetches frames with ReadAt,
// both under one re-entrant lock, as the worker and the output pins do.
TEST(EbmlInput, ConcurrentReadAtAndParsingUnderOneLock) {
  EbmlWriter w;
  for (uint64_t i = 0; i < 20000; ++i) w.UInt(0xE7, i * 3);
  const Bytes bytes = w.Data();
  CCritSec lock;
  LockHooks hooks;
  hooks.lock = [](void* user) { static_cast<CCritSec*>(user)->Lock(); };
  hooks.unlock = [](void* user) { static_cast<CCritSec*>(user)->Unlock(); };
  hooks.user = &lock;
  EbmlSourceOptions options;
  options.hooks = &hooks;
  EbmlSource source(bytes, options);
  EbmlInput& in = source.Input();

  bool parsedAll = true;
  std::thread parser([&] {
    for (uint64_t i = 0; i < 20000; ++i) {
      UIntElement element(0xE7);
      if (!in.ReadHeader(element.header) || !in.ReadUInt(element) || element.value != i * 3) {
        parsedAll = false;
        return;
      }
    }
  });
  int mismatches = 0;
  Bytes buffer(64);
  for (int round = 0; round < 2000; ++round) {
    const uint64_t position = (static_cast<uint64_t>(round) * 97) % (bytes.size() - 64);
    if (in.ReadAt(buffer.data(), 64, position) != 64 ||
        !std::equal(buffer.begin(), buffer.end(), bytes.begin() + static_cast<std::ptrdiff_t>(position)))
      ++mismatches;
  }
  parser.join();
  EXPECT_TRUE(parsedAll);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
