// The EBML header, SeekHead and Info records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "load_util.h"
#include "schema/ebml_header.h"
#include "schema/info.h"
#include "schema/seek_head.h"
#include "support/ebml_source.h"
#include "support/ebml_writer.h"

namespace vexa::test {
namespace {

TEST(SchemaEbmlHeader, DefaultsAreTheFormatsWithTheirSizes) {
  // Nothing is loaded into this record, so the values checked come from its constructor alone.
  const EBML header;
  EXPECT_EQ(header.id, 0x1A45DFA3u);
  // The pairs point into header, which must outlive the list.
  const std::vector<std::pair<const UIntElement*, uint64_t>> uints = {
      {&header.EBMLVersion, 1},       {&header.EBMLReadVersion, 1}, {&header.EBMLMaxIDLength, 4},
      {&header.EBMLMaxSizeLength, 8}, {&header.DocTypeVersion, 2},  {&header.DocTypeReadVersion, 2}};
  for (const auto& [field, value] : uints) {
    EXPECT_EQ(field->value, value);
    // A default also carries a header as if it had been stored, here with one byte of data and a
    // one-byte size.
    EXPECT_EQ(field->header.DataSize(), 1u);
    EXPECT_EQ(field->header.SizeLength(), 1u);
    // Position 0 is how Present() tells a default from a value read from the file, so defaults
    // must leave it at 0.
    EXPECT_EQ(field->header.position, 0u);
  }
  EXPECT_EQ(header.DocType.value, "matroska");
  EXPECT_EQ(header.DocType.header.DataSize(), 8u);
  EXPECT_EQ(header.DocType.header.IdNumber(), 0x4282u);
}

struct HeaderCase {
  const char* name;
  Bytes bytes;
  // The result expected from ReadEbmlHeader.
  bool ok;
  // Also receives the input, so a case can read on from where the header ended. It is null for the
  // refused cases.
  std::function<void(const EBML&, EbmlInput&)> check;
};

TEST(SchemaEbmlHeader, ReadEbmlHeader) {
  const std::vector<HeaderCase> cases = {
      {"DocType webm with a zero byte, versions stored",
       EbmlWriter()
           .Master(0x1A45DFA3, EbmlWriter()
                                   .UInt(0x4286, 1)
                                   .Raw({0x42, 0x82, 0x85, 'w', 'e', 'b', 'm', 0})
                                   .UInt(0x4287, 4)
                                   .UInt(0x4285, 3))
           .UInt(0x18538067, 0)
           .Data(),
       true,
       [](const EBML& h, EbmlInput& input) {
         EXPECT_EQ(CStr(h.DocType), "webm");
         // The size byte 0x85 states 5 bytes: the four letters and the zero, which value keeps.
         EXPECT_EQ(h.DocType.value.size(), 5u);
         EXPECT_EQ(h.DocTypeVersion.value, 4u);
         EXPECT_EQ(h.DocTypeReadVersion.value, 3u);
         EXPECT_EQ(h.EBMLMaxIDLength.value, 4u);  // default kept
         ElementHeader next;                      // the cursor stands at the element after the header
         ASSERT_TRUE(input.ReadHeader(next));
         EXPECT_EQ(next.IdNumber(), 0x18538067u);
       }},
      {"without DocType keeps matroska",
       EbmlWriter().Master(0x1A45DFA3, EbmlWriter().UInt(0x4286, 1)).Data(), true,
       [](const EBML& h, EbmlInput&) {
         EXPECT_EQ(h.DocType.value, "matroska");
         // The record still says "matroska", but the position shows that the file did not store
         // it.
         EXPECT_EQ(h.DocType.header.position, 0u);
       }},
      {"EBMLMaxIDLength 8 is stored but IDs stay limited to 4 bytes",
       EbmlWriter().Master(0x1A45DFA3, EbmlWriter().UInt(0x42F2, 8)).Raw({0x08, 1, 2, 3, 4, 0x80}).Data(),
       true,
       [](const EBML& h, EbmlInput& input) {
         // The following 0x08 starts a five-byte ID. A reader that took its limit from the stored
         // 8 would accept it.
         EXPECT_EQ(h.EBMLMaxIDLength.value, 8u);
         ElementHeader next;
         EXPECT_FALSE(input.ReadHeader(next));
       }},
      {"a CRC-32 and a Void are skipped",
       EbmlWriter().Master(0x1A45DFA3, EbmlWriter().Crc32().Void(2).String(0x4282, "webm")).Data(), true,
       [](const EBML& h, EbmlInput&) { EXPECT_EQ(h.DocType.value, "webm"); }},
      {"a file starting with a Segment is refused",
       EbmlWriter().Master(0x18538067, EbmlWriter().UInt(0x4286, 1)).Data(), false, nullptr},
      {"an empty file is refused", Bytes{}, false, nullptr},
      {"an EBMLVersion of 0 bytes fails",
       EbmlWriter().Master(0x1A45DFA3, EbmlWriter().UInt(0x4286, 0, 0)).Data(), false, nullptr},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EbmlSource source(c.bytes);
    // A new record for each case, so values read in one cannot pass for defaults in the next.
    EBML header;
    EXPECT_EQ(ReadEbmlHeader(&source.File(), nullptr, source.Input(), header), c.ok);
    // A std::function made from nullptr is empty and throws when called, hence the test.
    if (c.check) c.check(header, source.Input());
  }
}

TEST(SchemaInfo, LoadsItsValues) {
  EbmlWriter children;
  // Known values are mixed with elements Info passes over, so a wrong skip would shift and spoil
  // the ones after it. 1000000 is 0x0F4240, which just fits the 3 bytes given.
  children.Crc32()
      .UInt(0x2AD7B1, 1000000, 3)
      .Float(0x4489, 4031.0, 4)
      .String(0x7BA9, "Title")
      .String(0x4D80, "mux")
      .String(0x5741, "write")
      .Uid(0x73A4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
      .Element(0x4461, UIntBytes(0, 8))  // DateUTC: skipped
      .Element(0x3CB923, Bytes(16, 7))   // PrevUID: skipped
      .Void(5);
  Loaded<Info> loaded(EbmlWriter().Master(0x1549A966, children).Data());
  ASSERT_TRUE(loaded.ok);
  const Info& info = loaded.record;
  EXPECT_EQ(info.TimecodeScale.value, 1000000u);
  EXPECT_EQ(info.Duration.AsDouble(), 4031.0);
  EXPECT_EQ(CStr(info.Title), "Title");
  EXPECT_EQ(CStr(info.MuxingApp), "mux");
  EXPECT_EQ(CStr(info.WritingApp), "write");
  EXPECT_TRUE(Present(info.Crc32));
  EXPECT_TRUE(Present(info.Void));
  EXPECT_EQ(info.Void.header.DataSize(), 5u);

  // The GUID's fields read as the file's bytes in order: 00010203-0405-0607-0809-0A0B0C0D0E0F.
  const GUID uid = info.SegmentUID.AsGuid();
  // Data1 is the first four file bytes read as a big-endian number, whatever the byte order in
  // memory. Data4 is plain bytes and keeps file order, so its entry i is 8 + i.
  EXPECT_EQ(uid.Data1, 0x00010203u);
  EXPECT_EQ(uid.Data2, 0x0405u);
  EXPECT_EQ(uid.Data3, 0x0607u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(uid.Data4[i], 8 + i);
}

TEST(SchemaInfo, AbsentValuesReadZero) {
  Loaded<Info> loaded(EbmlWriter().Master(0x1549A966, EbmlWriter().String(0x7BA9, "t")).Data());
  ASSERT_TRUE(loaded.ok);
  // The raw field stays 0 when absent. Unlike the EBML header, Info does not preset the format's
  // default; TimecodeScaleOrDefault() supplies the 1000000.
  EXPECT_EQ(loaded.record.TimecodeScale.value, 0u);
  EXPECT_EQ(loaded.record.Duration.AsDouble(), 0.0);
  EXPECT_FALSE(Present(loaded.record.SegmentUID));
}

TEST(SchemaInfo, MalformedValuesFailTheLoad) {
  // The lengths are wrong, not the values: a 1 spread over 9 bytes would fit the field but is
  // still refused.
  const std::vector<std::pair<const char*, EbmlWriter>> cases = {
      {"SegmentUID of 15 bytes", EbmlWriter().Uid(0x73A4, Bytes(15, 1))},
      {"Duration of 2 bytes", EbmlWriter().Element(0x4489, {1, 2})},
      {"TimecodeScale of 0 bytes", EbmlWriter().UInt(0x2AD7B1, 0, 0)},
      {"TimecodeScale of 9 bytes", EbmlWriter().UInt(0x2AD7B1, 1, 9)},
  };
  for (const auto& [name, child] : cases) {
    SCOPED_TRACE(name);
    // The bad child is the only one in its Info, so nothing else can cause the failure.
    EXPECT_FALSE(Loaded<Info>(EbmlWriter().Master(0x1549A966, child).Data()).ok);
  }
}

TEST(SchemaSeekHead, SeekEntriesInFileOrder) {
  EbmlWriter children;
  // The second position is written in 8 bytes although 25140 needs only two, so the leading zeros
  // must not change the value.
  children.Crc32()
      .Master(0x4DBB, EbmlWriter().Binary(0x53AB, {0x15, 0x49, 0xA9, 0x66}).UInt(0x53AC, 4099))
      .Void(3)
      .Master(0x4DBB, EbmlWriter().Binary(0x53AB, {0x1C, 0x53, 0xBB, 0x6B}).UInt(0x53AC, 25140, 8));
  Loaded<SeekHead> loaded(EbmlWriter().Master(0x114D9B74, children).Data());
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.record.seeks.size(), 2u);
  // SeekID is stored as binary but read as a big-endian number: 15 49 A9 66 becomes 0x1549A966,
  // which compares directly with an element ID, here that of Info.
  EXPECT_EQ(loaded.record.seeks[0].SeekID.value, 0x1549A966u);
  EXPECT_EQ(loaded.record.seeks[0].SeekPosition.value, 4099u);
  EXPECT_EQ(loaded.record.seeks[1].SeekID.value, 0x1C53BB6Bu);
  EXPECT_EQ(loaded.record.seeks[1].SeekPosition.value, 25140u);
}

TEST(SchemaSeekHead, SeekIdOfNineBytesFails) {
  EbmlWriter seek;
  // Nine bytes are more than a 64-bit number can hold. The failure starts in the Seek entry and
  // must reach the SeekHead around it.
  seek.Master(0x4DBB, EbmlWriter().Binary(0x53AB, Bytes(9, 1)));
  EXPECT_FALSE(Loaded<SeekHead>(EbmlWriter().Master(0x114D9B74, seek).Data()).ok);
}

}  // namespace
}  // namespace vexa::test
