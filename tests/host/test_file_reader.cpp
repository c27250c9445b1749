/*
 * Checks CFileAsyncReader against files whose bytes are known: lengths, full and short reads,
 * reference counts, refused calls, parallel reads and failed opens. The fixture writes a patterned
 * file into a scratch directory and opens it through OpenedReader, which owns the reader's one
 * reference, so that each test compares what SyncRead delivers with the same pattern in memory.
 * Tests outside the fixture open their own paths and count the process's descriptors before and
 * after, to show that a failed open or a last release leaves none open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/file_reader.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory removed with everything in it at the end of the test.
class ScratchDir {
 public:
  fs::path operator/(const std::string& name) const { return dir.File(name); }

 private:
  vexa::test::TempDir dir{"file-reader"};
};

// The i / 256 term keeps 256-byte blocks from being equal, as i * 7 alone repeats every 256 bytes.
// Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 as a BYTE, so a read that is off by one
// block shows up.
std::vector<BYTE> Pattern(size_t size) {
  std::vector<BYTE> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 256);
  return bytes;
}

// The stream closes on return, so the bytes are in the file before a reader opens it.
void WriteFile(const fs::path& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The directory iterator holds a descriptor of its own, which is counted too. Only differences
// between two calls mean anything.
int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Holds the one reference Open hands out.
struct OpenedReader {
  explicit OpenedReader(const fs::path& path) { hr = CFileAsyncReader::Open(path.c_str(), &reader, &error); }
  ~OpenedReader() {
    // A failed open leaves the pointer null, and then there is no reference to give back.
    if (reader != nullptr) reader->Release();
  }
  HRESULT hr = E_UNEXPECTED;
  // Neither starting value is one a test expects, so an Open that fails to set the error is
  // noticed.
  int error = -1;
  CFileAsyncReader* reader = nullptr;
};

class FileReaderTest : public ::testing::Test {
 protected:
  static constexpr size_t kSize = 1000;
  void SetUp() override {
    WriteFile(dir / "data.bin", bytes);
    opened = std::make_unique<OpenedReader>(dir / "data.bin");
    ASSERT_EQ(opened->hr, S_OK);
    ASSERT_NE(opened->reader, nullptr);
    EXPECT_EQ(opened->error, 0);
  }
  IAsyncReader* Reader() { return opened->reader; }

  // Members are destroyed in reverse order: the reader is released first, and the directory is
  // removed last.
  ScratchDir dir;
  std::vector<BYTE> bytes = Pattern(kSize);
  std::unique_ptr<OpenedReader> opened;
};

TEST_F(FileReaderTest, LengthGivesSizeAsTotalAndAvailable) {
  LONGLONG total = -1, available = -1;
  ASSERT_EQ(Reader()->Length(&total, &available), S_OK);
  EXPECT_EQ(total, static_cast<LONGLONG>(kSize));
  EXPECT_EQ(available, static_cast<LONGLONG>(kSize));
  EXPECT_EQ(Reader()->Length(nullptr, &available), E_POINTER);
  EXPECT_EQ(Reader()->Length(&total, nullptr), E_POINTER);
}

TEST_F(FileReaderTest, LengthFollowsAGrowingFile) {
  // The temporary stream closes at the end of this statement, so the four bytes are written before
  // Length is asked. The reader was opened at 1000 bytes and must now say 1004, which a size
  // remembered from the open would not give.
  std::ofstream(dir / "data.bin", std::ios::binary | std::ios::app) << "tail";
  LONGLONG total = 0, available = 0;
  ASSERT_EQ(Reader()->Length(&total, &available), S_OK);
  EXPECT_EQ(total, static_cast<LONGLONG>(kSize + 4));
}

TEST_F(FileReaderTest, SyncReadFullAndShortReads) {
  struct Case {
    LONGLONG position;
    LONG length;
    HRESULT expected;
    LONG delivered;  // bytes that must match the file
  };
  const Case cases[] = {
      {0, 16, S_OK, 16},                                          // start of the file
      {500, 300, S_OK, 300},                                      // middle
      {kSize - 10, 10, S_OK, 10},                                 // ends exactly at the end
      {kSize - 30, 100, S_FALSE, 30},                             // crosses the end
      {kSize, 1, S_FALSE, 0},                                     // starts at the end
      {kSize + 5000, 8, S_FALSE, 0},                              // starts past the end
      {std::numeric_limits<LONGLONG>::max() - 2, 8, S_FALSE, 0},  // position + length overflows
      {10, 0, S_OK, 0},                                           // nothing asked, nothing read
      {-1, 8, E_INVALIDARG, 0},
      {0, -8, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " length " << c.length);
    // Four guard bytes follow the requested length, and max keeps the size valid for lengths of
    // zero or below: -8 gives 1 + 4 bytes. For 100 bytes at position 970, the buffer has 104
    // bytes, of which 30 must match the file and 74 must still be 0xEE.
    std::vector<BYTE> buffer(std::max<LONG>(c.length, 1) + 4, 0xEE);
    EXPECT_EQ(Reader()->SyncRead(c.position, c.length, buffer.data()), c.expected);
    // The file's bytes are indexed only for delivered ones, so the cases with a negative or huge
    // position never reach this lookup.
    for (LONG i = 0; i < c.delivered; ++i) ASSERT_EQ(buffer[i], bytes[c.position + i]) << "at " << i;
    // Nothing is written beyond what the file delivered.
    for (size_t i = c.delivered; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "at " << i;
  }
  EXPECT_EQ(Reader()->SyncRead(0, 4, nullptr), E_POINTER);
  // A null buffer is an error only when bytes are asked for.
  EXPECT_EQ(Reader()->SyncRead(0, 0, nullptr), S_OK);
}

// Follows the count through each step: 1 from Open, 3 after the two queries, 4 after AddRef, then
// down to the 1 that OpenedReader releases.
TEST_F(FileReaderTest, QueryInterfaceAndReferenceCounting) {
  void* unknown = nullptr;
  void* async = nullptr;
  ASSERT_EQ(Reader()->QueryInterface(IID_IUnknown, &unknown), S_OK);
  ASSERT_EQ(Reader()->QueryInterface(IID_IAsyncReader, &async), S_OK);
  EXPECT_EQ(unknown, static_cast<void*>(Reader()));
  EXPECT_EQ(async, static_cast<void*>(Reader()));
  // Open's reference plus the two just handed out.
  EXPECT_EQ(Reader()->AddRef(), 4u);
  EXPECT_EQ(Reader()->Release(), 3u);
  EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 2u);
  EXPECT_EQ(static_cast<IAsyncReader*>(async)->Release(), 1u);

  // A junk value that is not null shows that the failed query clears the pointer rather than
  // leaving it alone.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(Reader()->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(Reader()->QueryInterface(IID_IAsyncReader, nullptr), E_POINTER);
}

TEST_F(FileReaderTest, SampleCallsAreNotOffered) {
  IMemAllocator* allocator = reinterpret_cast<IMemAllocator*>(1);
  ALLOCATOR_PROPERTIES props{};
  EXPECT_EQ(Reader()->RequestAllocator(nullptr, &props, &allocator), E_NOTIMPL);
  EXPECT_EQ(allocator, nullptr);
  EXPECT_EQ(Reader()->Request(nullptr, 0), E_NOTIMPL);
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  // Starts as nonzero for the same reason as the junk pointers: the refused call must still reset
  // its outputs.
  DWORD_PTR user = 7;
  EXPECT_EQ(Reader()->WaitForNext(0, &sample, &user), E_NOTIMPL);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(user, 0u);
  EXPECT_EQ(Reader()->SyncReadAligned(nullptr), E_NOTIMPL);
  EXPECT_EQ(Reader()->BeginFlush(), S_OK);
  EXPECT_EQ(Reader()->EndFlush(), S_OK);
  // A flush does not disturb plain reads.
  BYTE byte = 0;
  EXPECT_EQ(Reader()->SyncRead(3, 1, &byte), S_OK);
  EXPECT_EQ(byte, bytes[3]);
}

TEST_F(FileReaderTest, ConcurrentReadsSeeTheirOwnBytes) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the main thread reads them after the joins, so no
  // lock is needed.
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads are already running.
    threads.emplace_back([&, t] {
      BYTE buffer[64];
      for (int round = 0; round < 2000; ++round) {
        // The remainder is at most 935, so a 64-byte read ends by byte 999 and must always return
        // S_OK. Thread 3 in round 30 reads at (1110 + 303) % 936 = 477.
        LONGLONG position = (round * 37 + t * 101) % (kSize - sizeof buffer);
        if (Reader()->SyncRead(position, sizeof buffer, buffer) != S_OK ||
            std::memcmp(buffer, bytes.data() + position, sizeof buffer) != 0) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(FileReader, OpenFailuresNameTheirCause) {
  ScratchDir dir;
  WriteFile(dir / "plain", Pattern(4));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    fs::path path;
    int error;
    HRESULT hr;
  };
  // Each path fails for a different reason, and both the errno value and the HRESULT made from it
  // are checked.
  const Case cases[] = {
      {"missing", dir / "missing.mkv", ENOENT, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"directory", dir / ".", EISDIR, E_ACCESSDENIED},
      {"below a file", dir / "plain" / "x", ENOTDIR, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      // Without a writer, a blocking open of a FIFO would never return.
      {"fifo", dir / "fifo", ESPIPE, E_FAIL},
  };
  // Counted after the setup files are closed, so only the opens in the loop can change the number.
  const int descriptors = OpenDescriptorCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedReader opened(c.path);
    EXPECT_EQ(opened.hr, c.hr);
    EXPECT_EQ(opened.error, c.error);
    EXPECT_EQ(opened.reader, nullptr);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a failed open left a descriptor behind";
  CFileAsyncReader* reader = nullptr;
  // These calls leave out the error argument, which is optional. A null path and a null result
  // pointer give different codes.
  EXPECT_EQ(CFileAsyncReader::Open(nullptr, &reader), E_INVALIDARG);
  EXPECT_EQ(CFileAsyncReader::Open("x", nullptr), E_POINTER);
}

TEST(FileReader, LastReleaseClosesTheFile) {
  // The inner scope ends the reader's life before the second count: one descriptor more inside it,
  // none more after it.
  const int descriptors = OpenDescriptorCount();
  {
    OpenedReader opened(fs::path(VEXA_SOURCE_DIR) / "data/demo.mkv");
    ASSERT_EQ(opened.hr, S_OK);
    EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST(FileReader, ReadsTheDemoFile) {
  const fs::path path = fs::path(VEXA_SOURCE_DIR) / "data/demo.mkv";
  OpenedReader opened(path);
  ASSERT_EQ(opened.hr, S_OK);
  LONGLONG total = 0, available = 0;
  ASSERT_EQ(opened.reader->Length(&total, &available), S_OK);
  EXPECT_EQ(total, static_cast<LONGLONG>(fs::file_size(path)));

  // The four bytes that start every EBML document, and so every Matroska file.
  const BYTE ebmlMagic[] = {0x1A, 0x45, 0xDF, 0xA3};
  BYTE head[4] = {};
  ASSERT_EQ(opened.reader->SyncRead(0, 4, head), S_OK);
  EXPECT_EQ(std::memcmp(head, ebmlMagic, 4), 0);

  std::vector<BYTE> all(static_cast<size_t>(total));
  // SyncRead takes its length as a LONG, so reading the file in one call needs it to be smaller
  // than 2 GiB.
  ASSERT_EQ(opened.reader->SyncRead(0, static_cast<LONG>(total), all.data()), S_OK);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<BYTE> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, expected);
}

}  // namespace
