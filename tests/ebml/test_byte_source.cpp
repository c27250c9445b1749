// CAsyncFile over the in-memory IAsyncReader: attaching, reading, seeking, failing upstreams.
#include <gtest/gtest.h>

#include "demux/async_file.h"
#include "host/memory_reader.h"
#include "platform/com.h"
#include "support/ebml_writer.h"

namespace {

using vexa::test::Bytes;
using vexa::test::Pattern;

// Attach takes over the reference the new object is born with instead of adding one, so the
// returned pointer is the sole owner and the tests below count up from 1.
ComPtr<CMemoryAsyncReader> MakeReader(Bytes bytes) {
  ComPtr<CMemoryAsyncReader> reader;
  reader.Attach(new CMemoryAsyncReader(std::move(bytes)));
  return reader;
}

// Each count is the test's own pointer plus what the file holds: 2 while attached, 1 once the file
// has let go.
TEST(ByteSource, OpenSourceTakesTheLengthAndOneReference) {
  ComPtr<CMemoryAsyncReader> reader = MakeReader(Pattern(1000));
  CAsyncFile file;
  ASSERT_EQ(file.OpenSource(reader), S_OK);
  EXPECT_EQ(file.Length(), 1000);
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_EQ(reader->RefCount(), 2u);

  // A second open releases the first upstream.
  ComPtr<CMemoryAsyncReader> other = MakeReader(Pattern(10));
  other->ReportLength(4000, 10);  // the total counts; the available size is ignored
  ASSERT_EQ(file.OpenSource(other), S_OK);
  EXPECT_EQ(reader->RefCount(), 1u);
  EXPECT_EQ(other->RefCount(), 2u);
  EXPECT_EQ(file.Length(), 4000);

  // Closing also drops the length to 0, and a read on the closed file returns 0 bytes rather than
  // an error.
  file.CloseSource();
  EXPECT_EQ(other->RefCount(), 1u);
  EXPECT_EQ(file.Length(), 0);
  BYTE byte;
  EXPECT_EQ(file.Read(&byte, 1), 0u);
}

// A failed open does not fall back to the earlier upstream: that one is released, and length and
// position return to 0.
TEST(ByteSource, OpenSourceFailuresLeaveTheSourceClosed) {
  ComPtr<CMemoryAsyncReader> reader = MakeReader(Pattern(1000));
  CAsyncFile file;
  ASSERT_EQ(file.OpenSource(reader), S_OK);
  // Moves off 0 first, so that the Tell() of 0 below proves a reset.
  ASSERT_EQ(file.Seek(10, 0), 0);

  EXPECT_EQ(file.OpenSource(nullptr), E_POINTER);
  EXPECT_EQ(file.Length(), 0);
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_EQ(reader->RefCount(), 1u);

  // Here the upstream is valid but cannot tell its length; its error code is passed through and
  // the count is back at 1, so no reference leaks.
  reader->FailLength(E_UNEXPECTED);
  EXPECT_EQ(file.OpenSource(reader), E_UNEXPECTED);
  EXPECT_EQ(reader->RefCount(), 1u);
  EXPECT_EQ(file.Length(), 0);
  BYTE byte;
  EXPECT_EQ(file.Read(&byte, 1), 0u);
}

// The inner scope ends the file's life while the reader lives on, so its count can still be read.
TEST(ByteSource, DestructionReleasesTheUpstream) {
  ComPtr<CMemoryAsyncReader> reader = MakeReader(Pattern(10));
  {
    CAsyncFile file;
    ASSERT_EQ(file.OpenSource(reader), S_OK);
    EXPECT_EQ(reader->RefCount(), 2u);
  }
  EXPECT_EQ(reader->RefCount(), 1u);
}

struct ReadCase {
  const char* name;
  LONGLONG start;
  ULONG count;
  // Absolute position in the source, not relative to start; unset means that no read fails.
  std::optional<LONGLONG> failAt;
  ULONG delivered;
  // Tell() after Read. An upstream error leaves it at the end of the file: 100 bytes asked at 800
  // with byte 850 failing deliver 0 and give 1000, neither 800 nor 900.
  LONGLONG positionAfter;
};

TEST(ByteSource, ReadAndReadAtReportWhatTheUpstreamDelivered) {
  const Bytes data = Pattern(1000, 4);
  const ReadCase cases[] = {
      {"full read", 100, 200, std::nullopt, 200, 300},
      {"read up to the end exactly", 900, 100, std::nullopt, 100, 1000},
      {"100 asked, 30 left", 970, 100, std::nullopt, 30, 1000},
      {"at the end", 1000, 10, std::nullopt, 0, 1000},
      {"upstream error with 200 left", 800, 100, 850, 0, 1000},
      // An error is not a short read: no bytes were delivered even though fewer than count remain.
      {"upstream error with 30 left", 970, 100, 980, 0, 1000},
      {"error outside the range read", 0, 100, 500, 100, 100},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<CMemoryAsyncReader> reader = MakeReader(data);
    if (c.failAt) reader->FailReadsAt(*c.failAt);
    CAsyncFile file;
    ASSERT_EQ(file.OpenSource(reader), S_OK);
    ASSERT_EQ(file.Seek(c.start, 0), 0);
    Bytes buffer(c.count, 0xEE);
    EXPECT_EQ(file.Read(buffer.data(), c.count), c.delivered);
    EXPECT_EQ(file.Tell(), c.positionAfter);
    // Only the delivered bytes are compared; what a short or failed read leaves in the rest of the
    // buffer is not checked.
    for (ULONG i = 0; i < c.delivered; ++i) ASSERT_EQ(buffer[i], data[static_cast<size_t>(c.start) + i]) << i;

    // A read at a position delivers the same and moves nothing.
    ASSERT_EQ(file.Seek(7, 0), 0);
    Bytes at(c.count, 0xEE);
    EXPECT_EQ(file.ReadAt(at.data(), c.count, c.start), c.delivered);
    // 7 is neither the start nor the end of a read in the table, so a ReadAt that moved the
    // position would show.
    EXPECT_EQ(file.Tell(), 7);
    EXPECT_TRUE(std::equal(at.begin(), at.begin() + c.delivered, buffer.begin()));
  }
  CAsyncFile closed;
  BYTE byte = 0;
  EXPECT_EQ(closed.ReadAt(&byte, 1, 0), 0u);
}

// Origins 0, 1 and 2 count from the start, the current position and the end.
struct SeekCase {
  const char* name;
  LONGLONG from;
  LONGLONG offset;
  DWORD origin;
  // 0 for success or -1 for failure, never the new position, which only Tell() gives.
  LONGLONG result;
  // Past the end clamps, 300 + 800 = 1100 to 1000, while a target below 0 or a sum that overflows
  // fails and leaves the position at 300.
  LONGLONG positionAfter;
};

TEST(ByteSource, SeekMovesWithinTheFileAndClampsToItsEnd) {
  const SeekCase cases[] = {
      {"from the start", 0, 400, 0, 0, 400},
      {"from the start past the end", 0, 5000, 0, 0, 1000},
      {"from the start to the end", 10, 1000, 0, 0, 1000},
      {"forward", 300, 50, 1, 0, 350},
      {"backward", 300, -50, 1, 0, 250},
      {"forward past the end", 300, 800, 1, 0, 1000},
      {"to the end, offset ignored", 300, -123, 2, 0, 1000},
      {"unknown origin", 300, 10, 3, -1, 300},
      // Before the start of the file there is nothing to read; such a seek fails.
      {"before the start", 300, -1, 0, -1, 300},
      {"backward before the start", 300, -301, 1, -1, 300},
      {"forward overflowing", 300, std::numeric_limits<LONGLONG>::max(), 1, -1, 300},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<CMemoryAsyncReader> reader = MakeReader(Pattern(1000));
    CAsyncFile file;
    ASSERT_EQ(file.OpenSource(reader), S_OK);
    ASSERT_EQ(file.Seek(c.from, 0), 0);
    EXPECT_EQ(file.Seek(c.offset, c.origin), c.result);
    EXPECT_EQ(file.Tell(), c.positionAfter);
  }
}

TEST(MemoryAsyncReader, SyncReadAnswersAsAFileSourceDoes) {
  ComPtr<CMemoryAsyncReader> reader = MakeReader(Pattern(100, 2));
  BYTE buffer[100] = {};
  EXPECT_EQ(reader->SyncRead(0, 50, buffer), S_OK);
  EXPECT_EQ(buffer[49], Pattern(100, 2)[49]);
  // Only 20 bytes remain from 80, so buffer[19] is the last byte of the source. S_FALSE marks the
  // short read and is still a success code, so SUCCEEDED alone would not tell it from a full one.
  EXPECT_EQ(reader->SyncRead(80, 50, buffer), S_FALSE);
  EXPECT_EQ(buffer[19], Pattern(100, 2)[99]);
  EXPECT_EQ(reader->SyncRead(100, 1, buffer), S_FALSE);
  EXPECT_EQ(reader->SyncRead(0, 0, buffer), S_OK);
  EXPECT_EQ(reader->SyncRead(-1, 1, buffer), E_INVALIDARG);
  EXPECT_EQ(reader->SyncRead(0, -1, buffer), E_INVALIDARG);
  EXPECT_EQ(reader->SyncRead(0, 1, nullptr), E_POINTER);

  // A read fails only if its range contains byte 60: 10 to 59 and 61 to 70 succeed, 11 to 60 does
  // not.
  reader->FailReadsAt(60, E_ABORT);
  EXPECT_EQ(reader->SyncRead(0, 60, buffer), S_OK);
  EXPECT_EQ(reader->SyncRead(10, 50, buffer), S_OK);  // ends just before 60
  EXPECT_EQ(reader->SyncRead(11, 50, buffer), E_ABORT);
  EXPECT_EQ(reader->SyncRead(61, 10, buffer), S_OK);
  reader->ClearFailures();
  EXPECT_EQ(reader->SyncRead(11, 50, buffer), S_OK);

  LONGLONG total = 0;
  LONGLONG available = 0;
  EXPECT_EQ(reader->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 100);
  EXPECT_EQ(available, 100);
  reader->ReportLength(500, 250);
  EXPECT_EQ(reader->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 500);
  EXPECT_EQ(available, 250);
}

TEST(MemoryAsyncReader, IsACountedComObject) {
  ComPtr<CMemoryAsyncReader> reader = MakeReader({});
  ComPtr<IAsyncReader> asAsync;
  EXPECT_EQ(reader->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&asAsync)), S_OK);
  ComPtr<IUnknown> asUnknown;
  EXPECT_EQ(reader->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&asUnknown)), S_OK);
  // One reference each for reader, asAsync and asUnknown.
  EXPECT_EQ(reader->RefCount(), 3u);
  ComPtr<IClassFactory> wrong;
  EXPECT_EQ(reader->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&wrong)), E_NOINTERFACE);
  // A refused query must leave the pointer null, or the ComPtr would release an interface it never
  // received.
  EXPECT_EQ(wrong.Get(), nullptr);
  EXPECT_EQ(reader->Request(nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(reader->SyncReadAligned(nullptr), E_NOTIMPL);
  EXPECT_EQ(reader->BeginFlush(), S_OK);
  EXPECT_EQ(reader->EndFlush(), S_OK);
}

}  // namespace
