// The reading state of an open file: a 64-bit cursor over the byte source with one cached,
// aligned 1 MiB block, and the owner's lock around every access to them. Frame bytes bypass
// both: ReadAt reads them at their position from the byte source, from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "ebml/element.h"
#include "ebml/ifile.h"
#include "ebml/recycled_memory.h"

// Memory a cluster walk may read its windows into and keep, so that the frames lying wholly in
// them need no read of their own. Windows come in file order; Room is null when no room is left
// (or the window would go back before the last one), and the walk then reads into its own buffer.
class WindowStore {
 public:
  virtual uint8_t* Room(uint64_t position, uint32_t count) = 0;
  // The window that Room gave was read: count bytes from position.
  virtual void Kept(uint64_t position, uint32_t count) = 0;

 protected:
  ~WindowStore() = default;
};

// The owner's lock. The hooks nest (a reader locks around a byte, ReadByte locks again), so the
// lock behind them must be re-entrant.
struct LockHooks {
  void (*lock)(void* user) = nullptr;
  void (*unlock)(void* user) = nullptr;
  void* user = nullptr;
};

class EbmlInput {
 public:
  static constexpr uint32_t kBlockSize = 0x100000;
  static constexpr uint64_t kNoBlock = ~uint64_t{0};
  // The first read of a cluster walk at a new place: an element header, a block header and its
  // lace sizes mostly fit. A walk that reads on past a window, or skips fewer bytes than this,
  // doubles the next one, up to a block.
  static constexpr uint32_t kWalkWindow = 32;
  // The first read of a block after opening; each block that needs more doubles it.
  static constexpr uint32_t kFirstFill = 0x10000;
  // The same for a walk whose windows are kept (KeptWindows): a few small frames and the next
  // header mostly fit, and a large frame that the window only begins is read again by the pin.
  static constexpr uint32_t kKeptWindow = 4096;
  static constexpr uint32_t kKeptWindowMax = 0x10000;

  // Holds the owner's lock for a run of reads that belong together (re-entrant: the reads
  // inside take it again). Its own readers work under the lock it holds and take none of their
  // own, so a block's header and lace sizes cost one lock rather than one a byte.
  class Hold {
   public:
    explicit Hold(EbmlInput& input) : input(input) { input.Lock(); }
    ~Hold() { input.Unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // As the input's NextByte, ReadVint, GetCursor, SetCursor and Length.
    uint8_t NextByte() { return input.TakeByte(); }
    bool ReadVint(uint64_t& value, uint32_t* length = nullptr) {
      return input.ReadVintLocked(value, length);
    }
    uint64_t Cursor() const { return input.cursor; }
    void SetCursor(uint64_t position) { input.cursor = position; }
    uint64_t Length() { return input.SourceLength(); }

   private:
    EbmlInput& input;
  };

  // While one is alive, the input walks a Cluster: a byte outside the cached bytes is fetched
  // with a small read at its own position (kWalkWindow, growing while the blocks are small)
  // instead of with its whole aligned block, so that frame bytes the walk skips by
  // position are not read twice, once here and once by ReadAt.
  class WalkScope {
   public:
    explicit WalkScope(EbmlInput& input);
    ~WalkScope();
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

   private:
    EbmlInput& input;
  };

  // While one is alive, count bytes from position, read in one read into memory the caller
  // owns (less any at either end that the input held already, copied from there), are the
  // input's cached bytes: a walk over a Cluster held there reads nothing more
  // from the byte source, and the caller hands its frames on from that memory. A byte outside
  // them is loaded as usual, which ends the window early. The memory must outlive the scope.
  class MemoryWindow {
   public:
    MemoryWindow(EbmlInput& input, uint8_t* data, uint32_t count, uint64_t position);
    // The same, with up to lookahead bytes after the count read in that one read as well (the
    // memory holds count + lookahead). Once the scope ends they stay cached in the input's own
    // buffer, so that a walk going on at the end of the window (the next Cluster's header) reads
    // nothing for them.
    MemoryWindow(EbmlInput& input, uint8_t* data, uint32_t count, uint64_t position, uint32_t lookahead);
    // The same over memory that already holds those bytes (read by an earlier window).
    enum Held { kHeld };
    MemoryWindow(EbmlInput& input, uint8_t* data, uint32_t count, uint64_t position, Held);
    ~MemoryWindow();
    MemoryWindow(const MemoryWindow&) = delete;
    MemoryWindow& operator=(const MemoryWindow&) = delete;
    // The bytes read into the memory up to count: count, fewer at the end of the source, 0 on
    // failure.
    uint32_t Delivered() const { return delivered; }

   private:
    // Notes what the input's own buffer caches, to be cached again once the scope ends.
    void NoteCache();

    EbmlInput& input;
    uint8_t* data;
    uint32_t delivered = 0;
    uint32_t beyond = 0;  // lookahead bytes read after the count
    // The bytes the input's buffer held before (none when the cache lay elsewhere), and the
    // input's drop count then: a drop since leaves them stale.
    uint64_t heldStart = 0;
    uint32_t heldValid = 0;
    uint64_t heldBlock = kNoBlock;
    uint32_t heldDrops = 0;
  };

  // While one is alive, a walk's windows (WalkScope) are read into the store's memory and kept
  // there, as long as it has room. The store must outlive the scope.
  class KeptWindows {
   public:
    KeptWindows(EbmlInput& input, WindowStore& store);
    ~KeptWindows();
    KeptWindows(const KeptWindows&) = delete;
    KeptWindows& operator=(const KeptWindows&) = delete;

   private:
    EbmlInput& input;
  };

  EbmlInput() = default;
  ~EbmlInput() = default;
  EbmlInput(const EbmlInput&) = delete;
  EbmlInput& operator=(const EbmlInput&) = delete;

  // Resets everything, then attaches the byte source (not owned) with the cursor at 0. Fails
  // only when the block buffer cannot be allocated. Without hooks nothing is locked.
  bool OpenInput(iFile* source, const LockHooks* hooks = nullptr);
  // Drops the byte source, the cache and the buffer; the cursor goes back to 0.
  void CloseInput();
  // Forgets the cached bytes, so that the next read fetches them again: once the byte source
  // has grown, the block that held its old end holds more.
  void DropCachedBytes();

  // The byte at an absolute position, loading its block when it is not the cached one. On
  // success the cursor is set to position; with no byte (closed input, failed seek or read,
  // position past what the block load delivered) the cursor stays where it was.
  std::optional<uint8_t> ReadByte(uint64_t position);
  // The byte at the cursor, or 0 when there is none; the cursor advances by one either way.
  uint8_t NextByte();

  // Reads an element header at the cursor (ID of 1-4 bytes, size of 1-8 bytes) and leaves the
  // cursor at its data start. Fails with the cursor unmoved when it stands at or past the end
  // of the source; fails with the cursor wherever reading stopped for an ID or size that is too
  // long or that would start at the end.
  bool ReadHeader(ElementHeader& header);
  // A size-style variable-length integer at the cursor (1-8 bytes, marker bit cleared), as
  // blocks store their track numbers and lace sizes. Fails for a first byte of 0x00.
  bool ReadVint(uint64_t& value, uint32_t* length = nullptr);

  // Value readers: the record's header was just read, the cursor stands at its data start. The
  // value is cleared first; a data size the kind does not allow fails with the cursor unmoved.
  // Bytes the source cannot deliver read as 0.
  bool ReadUInt(UIntElement& element);    // 1-8 bytes, big-endian
  bool ReadSInt(SIntElement& element);    // 1-8 bytes, big-endian two's complement
  bool ReadFloat(FloatElement& element);  // 4 or 8 bytes
  // Any size, including 0. Data that would run past the end of the source fails the read
  // before anything is allocated.
  bool ReadString(StringElement& element);
  bool ReadBinary(BinaryElement& element);
  bool ReadUid(UidElement& element);  // exactly 16 bytes

  // Moves the cursor from the element's data start past its data (by all ones for an unknown
  // size, far beyond any file, so that the next header read fails).
  void SkipData(const ElementHeader& header);

  // Reads headers from the cursor as ReadHeader does, passing over each element's data as
  // SkipData does, until stop(header) is true (the cursor then stands at that element's data
  // start) or a header cannot be read (false). The lock is taken once for the whole run, so
  // millions of tiny elements cost no lock round trip each.
  template <class Stop>
  bool SkipUntil(ElementHeader& header, Stop stop) {
    Hold hold(*this);
    // The source's length does not change while the lock is held.
    const uint64_t length = SourceLength();
    for (;;) {
      if (!ReadHeaderLocked(header, length)) return false;
      if (stop(static_cast<const ElementHeader&>(header))) return true;
      cursor += header.DataSize();
    }
  }

  // The first position p in [low, high) at which the source holds the n bytes of pattern, or
  // none. Searches whole blocks of the cache rather than reading one byte per position.
  std::optional<uint64_t> FindForward(uint64_t low, uint64_t high, const uint8_t* pattern, size_t n);
  // The last position p in [low, high) at which the source holds the n bytes of pattern, or none.
  std::optional<uint64_t> FindBackward(uint64_t low, uint64_t high, const uint8_t* pattern, size_t n);

  uint64_t GetCursor();
  void SetCursor(uint64_t position);

  // Reads count bytes at an absolute position straight from the byte source (iFile::ReadAt),
  // bypassing the cache; the cursor, the cache and the byte source's position are untouched, so
  // this takes no lock and may run on any thread beside the parser. Returns the count
  // delivered, 0 on failure. The input must not be closed meanwhile.
  ULONG ReadAt(void* buffer, ULONG count, uint64_t position);

  // The byte source's length; 0 when closed.
  uint64_t Length();
  bool IsOpen() const { return blockSize != 0; }

 private:
  // An integer element's 1 to 8 data bytes as a big-endian number; false for any other size.
  bool ReadBigEndian(const ElementHeader& header, uint64_t& value);
  void Lock();
  void Unlock();
  // These run under the lock.
  bool AtEnd();
  uint64_t SourceLength();
  bool ReadHeaderLocked(ElementHeader& header, uint64_t length);
  bool ReadVintLocked(uint64_t& value, uint32_t* length);
  // Whether the bytes from the cache hold the byte at position, loading them when not; the
  // cursor is left alone.
  bool HoldsByte(uint64_t position);
  bool Matches(uint64_t position, const uint8_t* pattern, size_t n);
  bool Cached(uint64_t position) const { return position - windowStart < blockValid; }
  // Loads the bytes at position: its aligned block, or in a walk a window that starts there.
  // False when no byte is there.
  bool Fill(uint64_t position);
  std::optional<uint8_t> ByteAt(uint64_t position);
  uint8_t TakeByte() {
    if (Cached(cursor)) return window[cursor++ - windowStart];
    const std::optional<uint8_t> byte = ByteAt(cursor);
    ++cursor;
    return byte.value_or(0);
  }
  // Copies n bytes at the cursor (0 for any the source cannot deliver) and advances it by n.
  void TakeBytes(uint8_t* out, uint64_t n);
  // Whether the source holds n more bytes at the cursor. String and binary reads ask this
  // before they reserve anything: a hostile declared size (up to 2^56) must neither allocate
  // nor throw.
  bool HoldsAtCursor(uint64_t n);
  void Reset();

  // Atomic for ReadAt, which reads it without the lock.
  std::atomic<iFile*> byteSource{nullptr};
  RecycledBuffer blockBuffer;
  // The cached bytes: blockBuffer, or a MemoryWindow's memory.
  uint8_t* window = nullptr;
  uint32_t blockSize = 0;
  uint32_t blockValid = 0;          // bytes in the buffer, from windowStart
  uint64_t cachedBlock = kNoBlock;  // the aligned block in the buffer; none for a walk's window
  uint64_t windowStart = 0;         // the position of the buffer's first byte
  uint64_t cursor = 0;
  int walking = 0;                    // WalkScopes alive
  uint32_t walkWindow = kWalkWindow;  // the size of a walk's next read
  uint32_t headFill = kFirstFill;     // how far a block is read from its start
  uint32_t blockAsked = 0;            // what the cached block's read asked for
  WindowStore* windowStore = nullptr;  // set by a KeptWindows
  uint32_t drops = 0;                  // times the cached bytes were dropped (DropCachedBytes, Reset)
  std::optional<LockHooks> lockHooks;
};
