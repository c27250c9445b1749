// Variable-length integer lengths, header arithmetic and the element records.
#include <gtest/gtest.h>

#include <cstring>

#include "ebml/ebml_input.h"
#include "ebml/element.h"
#include "platform/com.h"
#include "support/ebml_source.h"
#include "support/ebml_writer.h"

namespace {

using vexa::test::Bytes;
using vexa::test::EbmlSource;
using vexa::test::EbmlWriter;

// The pairs are the largest and the smallest first byte of each length, so a table entry wrong at
// either edge shows. The length is one more than the count of leading zero bits: 0x1F is 0001
// 1111, three zeros, so 4. 0x00 has no marker bit, and its entry is 9, longer than a valid length
// of 1 to 8.
TEST(EbmlPrimitives, VintLengthCountsLeadingZeroBits) {
  const struct {
    uint8_t first;
    uint8_t length;
  } cases[] = {{0xFF, 1}, {0x80, 1}, {0x7F, 2}, {0x40, 2}, {0x3F, 3}, {0x20, 3}, {0x1F, 4}, {0x10, 4},
               {0x0F, 5}, {0x08, 5}, {0x07, 6}, {0x04, 6}, {0x03, 7}, {0x02, 7}, {0x01, 8}, {0x00, 9}};
  // Cast to int because a uint8_t would be streamed as a character, not as a hex number.
  for (const auto& c : cases) EXPECT_EQ(vintLength[c.first], c.length) << std::hex << int(c.first);
}

// A header built from raw ID and size bytes, as ReadHeader would store it.
ElementHeader MakeHeader(std::initializer_list<uint8_t> id, std::initializer_list<uint8_t> size,
                         uint64_t position = 0) {
  ElementHeader header;
  // Neither copy checks the list against the array, so a caller must not pass more bytes than
  // idBytes and sizeBytes hold.
  std::copy(id.begin(), id.end(), header.idBytes);
  std::copy(size.begin(), size.end(), header.sizeBytes);
  header.position = position;
  return header;
}

TEST(EbmlPrimitives, HeaderArithmeticOfTheEbmlHeader) {
  // 0x1A has three leading zero bits, so the ID takes 4 bytes, and IdNumber keeps its marker bit.
  // The size drops its marker: 0x9F - 0x80 = 31. The total is 4 + 1 + 31 = 36, and the data starts
  // at 100 + 5 = 105.
  const ElementHeader header = MakeHeader({0x1A, 0x45, 0xDF, 0xA3}, {0x9F}, 100);
  EXPECT_EQ(header.IdNumber(), 0x1A45DFA3u);
  EXPECT_EQ(header.IdLength(), 4u);
  EXPECT_EQ(header.SizeLength(), 1u);
  EXPECT_EQ(header.DataSize(), 31u);
  EXPECT_EQ(header.TotalSize(), 36u);
  EXPECT_EQ(header.DataStart(), 105u);
  EXPECT_FALSE(header.IsUnknownSize());
}

// A size whose value bits are all ones means unknown, at each of the eight lengths, yet DataSize
// still returns the number, 2^(7n) - 1 for n bytes. The reserved value depends on the length: 127
// is unknown as 0xFF but an ordinary size as 0x40 0x7F.
TEST(EbmlPrimitives, DataSizeAndUnknownSizeForEveryLength) {
  const struct {
    Bytes size;
    uint64_t dataSize;
    bool unknown;
  } cases[] = {
      {{0xFF}, 127, true},
      {{0x7F, 0xFF}, 16383, true},
      {{0x3F, 0xFF, 0xFF}, (1ull << 21) - 1, true},
      {{0x1F, 0xFF, 0xFF, 0xFF}, (1ull << 28) - 1, true},
      {{0x0F, 0xFF, 0xFF, 0xFF, 0xFF}, (1ull << 35) - 1, true},
      {{0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, (1ull << 42) - 1, true},
      {{0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, (1ull << 49) - 1, true},
      {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, (1ull << 56) - 1, true},
      {{0xFE}, 126, false},
      {{0x40, 0x7F}, 127, false},
      {{0x7F, 0xFE}, 16382, false},
      {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, (1ull << 56) - 2, false},
      {{0x80}, 0, false},
      {{0x42, 0x00}, 0x200, false},
      {{0x10, 0x00, 0x01, 0x00}, 0x100, false},
  };
  for (const auto& c : cases) {
    ElementHeader header;
    header.idBytes[0] = 0xEC;
    std::copy(c.size.begin(), c.size.end(), header.sizeBytes);
    EXPECT_EQ(header.SizeLength(), c.size.size());
    EXPECT_EQ(header.DataSize(), c.dataSize) << "size length " << c.size.size();
    EXPECT_EQ(header.IsUnknownSize(), c.unknown) << "size length " << c.size.size();
    // The 1 is the ID byte 0xEC. An unknown size counts with its all-ones value, so 0xFF gives 1 +
    // 1 + 127 = 129.
    EXPECT_EQ(header.TotalSize(), 1 + c.size.size() + c.dataSize);
  }
}

TEST(EbmlPrimitives, DerivedValuesOfMalformedOrEmptyHeaders) {
  // An ID length of 5 has no ID number; a size byte 0x00 has no data size.
  EXPECT_EQ(MakeHeader({0x08, 0x01, 0x02, 0x03, 0x04}, {0x81}).IdNumber(), 0u);
  // The byte after the zero must not leak into the result.
  EXPECT_EQ(MakeHeader({0xEC}, {0x00, 0x01}).DataSize(), 0u);
  EXPECT_FALSE(MakeHeader({0xEC}, {0x00}).IsUnknownSize());

  // A record never loaded: its own ID, no size, position 0.
  const UIntElement element(0x4286, 1);
  EXPECT_EQ(element.id, 0x4286u);
  EXPECT_EQ(element.header.IdNumber(), 0x4286u);
  EXPECT_EQ(element.header.IdLength(), 2u);
  EXPECT_EQ(element.header.DataSize(), 0u);
  EXPECT_EQ(element.header.position, 0u);
  // The constructor's second argument is the value the record has until something is loaded.
  EXPECT_EQ(element.value, 1u);
}

TEST(EbmlPrimitives, ForIdStoresTheSignificantIdBytes) {
  for (uint32_t id : {0xAEu, 0xECu, 0x4286u, 0x2AD7B1u, 0x1A45DFA3u, 0x1F43B675u}) {
    const ElementHeader header = ElementHeader::ForId(id);
    EXPECT_EQ(header.IdNumber(), id);
    const Bytes encoded = vexa::test::EncodeId(id);
    EXPECT_EQ(header.IdLength(), encoded.size());
    EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), header.idBytes));
    // The ID bytes are left-aligned and the rest stay zero: 0x4286 is stored as 42 86 and then
    // zeros. The size byte is zero too, so the header has an ID but no size yet.
    for (size_t i = encoded.size(); i < 8; ++i) EXPECT_EQ(header.idBytes[i], 0);
    EXPECT_EQ(header.sizeBytes[0], 0);
  }
}

TEST(EbmlPrimitives, RecordsConstructWithTheirIdAndDefaults) {
  const SIntElement sint(0xFB);
  const FloatElement real(0x4489);
  const StringElement text(0x4282, "matroska");
  const BinaryElement binary(0x63A2);
  const UidElement uid(0x73A4);
  const VoidElement crc(0xBF);
  EXPECT_EQ(sint.id, 0xFBu);
  EXPECT_EQ(sint.value, 0);
  EXPECT_EQ(real.header.IdNumber(), 0x4489u);
  EXPECT_EQ(real.AsDouble(), 0.0);
  EXPECT_EQ(text.value, "matroska");
  EXPECT_TRUE(binary.value.empty());
  EXPECT_EQ(uid.AsGuid(), GUID_NULL);
  EXPECT_EQ(crc.header.IdNumber(), 0xBFu);
}

// Reads one element's header through the whole byte-source stack.
ElementHeader ReadOneHeader(const Bytes& bytes) {
  EbmlSource source(bytes);
  ElementHeader header;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and would not
  // compile in a function that returns a header.
  EXPECT_TRUE(source.Input().ReadHeader(header));
  return header;
}

TEST(EbmlPrimitives, HeadersWrittenWithEverySizeLengthReadBack) {
  for (int length = 1; length <= 8; ++length) {
    EbmlWriter w;
    w.Void(3);  // the element of interest does not start at 0
    const uint64_t position = w.Tell();
    // The size 5 is forced into the given number of bytes, so only the padding differs between
    // rounds: one byte is 0x85, three are 0x20 0x00 0x05.
    w.Header(0x4286, 5, length).Raw(Bytes(5, 0));
    EbmlSource source(w.Data());
    EbmlInput& in = source.Input();
    in.SetCursor(position);
    ElementHeader header;
    ASSERT_TRUE(in.ReadHeader(header));
    EXPECT_EQ(header.position, position);
    EXPECT_EQ(header.SizeLength(), static_cast<uint32_t>(length));
    EXPECT_EQ(header.DataSize(), 5u);
    EXPECT_EQ(header.TotalSize(), 2u + length + 5u);
    // ReadHeader leaves the cursor on the first data byte, not on the next element.
    EXPECT_EQ(in.GetCursor(), header.DataStart());

    EbmlWriter unknown;
    unknown.UnknownHeader(0x1F43B675, length);
    const ElementHeader read = ReadOneHeader(unknown.Data());
    EXPECT_TRUE(read.IsUnknownSize()) << length;
    EXPECT_EQ(read.IdNumber(), 0x1F43B675u);
  }
}

}  // namespace
