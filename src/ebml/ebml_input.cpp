#include "ebml/ebml_input.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Float and UID values are kept in the host's byte order, which the records assume is
// little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {
constexpr LONGLONG kSeekFailed = -1;
}

void EbmlInput::Lock() {
  if (lockHooks && lockHooks->lock) lockHooks->lock(lockHooks->user);
}

void EbmlInput::Unlock() {
  if (lockHooks && lockHooks->unlock) lockHooks->unlock(lockHooks->user);
}

EbmlInput::WalkScope::WalkScope(EbmlInput& input) : input(input) {
  Hold hold(input);
  if (input.walking++ == 0) input.walkWindow = kWalkWindow;
}

EbmlInput::WalkScope::~WalkScope() {
  Hold hold(input);
  --input.walking;
}

EbmlInput::MemoryWindow::MemoryWindow(EbmlInput& input, uint8_t* data, uint32_t count, uint64_t position)
    : MemoryWindow(input, data, count, position, 0) {}

EbmlInput::MemoryWindow::MemoryWindow(EbmlInput& input, uint8_t* data, uint32_t count, uint64_t position,
                                      uint32_t lookahead)
    : input(input), data(data) {
  Hold hold(input);
  iFile* source = input.byteSource;
  if (input.blockSize == 0 || source == nullptr || count == 0) return;
  // Kept in the input's buffer later, which must hold them.
  lookahead = std::min(lookahead, std::min(kWalkWindow, input.blockSize));
  if (count > std::numeric_limits<uint32_t>::max() - lookahead) lookahead = 0;
  // Bytes at either end that the input holds already (the block an element near the end of
  // the file was loaded from, say) are copied from there rather than read again.
  const uint64_t end = position + count;
  const uint64_t cachedStart = input.windowStart;
  const uint64_t cachedEnd = cachedStart + input.blockValid;
  uint32_t read = 0;
  if (lookahead == 0 && input.blockValid != 0 && cachedStart < end && cachedEnd > position &&
      (cachedStart <= position || cachedEnd >= end)) {
    if (cachedStart <= position) {
      const auto copied = static_cast<uint32_t>(std::min(end, cachedEnd) - position);
      std::memmove(data, input.window + (position - cachedStart), copied);
      read = copied;
      if (copied < count) read += source->ReadAt(data + copied, count - copied, static_cast<LONGLONG>(position + copied));
    } else {
      const auto below = static_cast<uint32_t>(cachedStart - position);
      std::memmove(data + below, input.window, count - below);
      const ULONG first = source->ReadAt(data, below, static_cast<LONGLONG>(position));
      // Short of the cached bytes, the rest does not follow on.
      read = first == below ? count : first;
    }
  } else {
    read = source->ReadAt(data, count + lookahead, static_cast<LONGLONG>(position));
  }
  if (read == 0) return;
  delivered = std::min<uint32_t>(read, count);
  beyond = read - delivered;
  NoteCache();
  input.window = data;
  input.windowStart = position;
  input.blockValid = read;
  input.cachedBlock = kNoBlock;
}

EbmlInput::MemoryWindow::MemoryWindow(EbmlInput& input, uint8_t* data, uint32_t count, uint64_t position, Held)
    : input(input), data(data) {
  Hold hold(input);
  if (input.blockSize == 0 || count == 0) return;
  delivered = count;
  NoteCache();
  input.window = data;
  input.windowStart = position;
  input.blockValid = count;
  input.cachedBlock = kNoBlock;
}

void EbmlInput::MemoryWindow::NoteCache() {
  if (input.window != input.blockBuffer.get() || input.blockValid == 0) return;
  heldStart = input.windowStart;
  heldValid = input.blockValid;
  heldBlock = input.cachedBlock;
  heldDrops = input.drops;
}

EbmlInput::MemoryWindow::~MemoryWindow() {
  Hold hold(input);
  // Still the cache: it goes with the caller's memory. (A load since then replaced it.)
  if (delivered != 0 && input.window == data) {
    uint8_t* buffer = input.blockBuffer.get();
    input.window = buffer;
    input.blockValid = 0;
    input.cachedBlock = kNoBlock;
    if (beyond != 0) {
      // What was read after the window stays cached, at its place.
      std::memcpy(buffer, data + delivered, beyond);
      input.windowStart += delivered;
      input.blockValid = beyond;
    } else if (heldValid != 0 && heldDrops == input.drops) {
      // Nothing has been loaded into the input's buffer since: what it held is cached again.
      input.windowStart = heldStart;
      input.blockValid = heldValid;
      input.cachedBlock = heldBlock;
    }
  }
}

EbmlInput::KeptWindows::KeptWindows(EbmlInput& input, WindowStore& store) : input(input) {
  Hold hold(input);
  input.windowStore = &store;
  input.walkWindow = kKeptWindow;
}

EbmlInput::KeptWindows::~KeptWindows() {
  Hold hold(input);
  input.windowStore = nullptr;
  input.walkWindow = kWalkWindow;
  // The cached bytes may lie in the store's memory, which is reused once the scope ends.
  if (input.window != input.blockBuffer.get()) {
    input.window = input.blockBuffer.get();
    input.blockValid = 0;
    input.cachedBlock = kNoBlock;
  }
}

void EbmlInput::Reset() {
  ++drops;
  cachedBlock = kNoBlock;
  windowStart = 0;
  blockValid = 0;
  blockBuffer.Reset();
  window = nullptr;
  blockSize = 0;
  cursor = 0;
  byteSource = nullptr;
}

bool EbmlInput::OpenInput(iFile* source, const LockHooks* hooks) {
  // Not under the old hooks: their owner may be gone. Opening precedes any shared use.
  Reset();
  lockHooks.reset();
  if (hooks != nullptr) lockHooks = *hooks;
  Hold hold(*this);
  blockBuffer = RecycledBuffer(kBlockSize);
  if (!blockBuffer) return false;
  window = blockBuffer.get();
  blockSize = kBlockSize;
  blockValid = 0;
  cachedBlock = kNoBlock;
  windowStart = 0;
  walkWindow = kWalkWindow;
  headFill = kFirstFill;
  blockAsked = 0;
  byteSource = source;
  return true;
}

void EbmlInput::CloseInput() {
  Hold hold(*this);
  Reset();
}

void EbmlInput::DropCachedBytes() {
  Hold hold(*this);
  blockValid = 0;
  cachedBlock = kNoBlock;
  ++drops;
}

bool EbmlInput::Fill(uint64_t position) {
  iFile* source = byteSource;
  if (blockSize == 0 || source == nullptr) return false;
  uint64_t start;
  uint32_t size;
  if (walking != 0) {
    // A walk that reads on past its last window, or skips only a few bytes, meets tiny blocks
    // and wants more at once; one that skipped a frame wants only the next header.
    const uint64_t windowEnd = windowStart + blockValid;
    const bool onward = cachedBlock == kNoBlock && blockValid != 0 && position >= windowEnd &&
                        position - windowEnd < kWalkWindow;
    if (windowStore != nullptr) {
      walkWindow = onward ? std::min(walkWindow * 2, kKeptWindowMax) : kKeptWindow;
    } else {
      walkWindow = onward ? std::min(walkWindow * 2, blockSize) : kWalkWindow;
    }
    start = position;
    size = walkWindow;
    cachedBlock = kNoBlock;
  } else {
    const uint64_t block = position / blockSize;
    // Only as much of a block is read as the reads so far have needed, in an aligned piece
    // around the position: an opening that looks at a few headers here and there does not copy
    // (and fault in) whole blocks. A byte of the same block outside the piece reads a piece
    // twice as large, and later blocks start at that size.
    size = headFill;
    if (block == cachedBlock) {
      // The cached bytes came back short: there is nothing more after them to read.
      if (position >= windowStart + blockValid && blockValid < blockAsked) return false;
      size = std::min(blockAsked * 2, blockSize);
      headFill = std::max(headFill, size);
    }
    start = position & ~static_cast<uint64_t>(size - 1);
    blockAsked = size;
    cachedBlock = block;
  }
  uint8_t* room = walking != 0 && windowStore != nullptr ? windowStore->Room(start, size) : nullptr;
  window = room != nullptr ? room : blockBuffer.get();
  windowStart = start;
  blockValid = 0;
  if (source->Seek(static_cast<LONGLONG>(start), 0) != kSeekFailed) blockValid = source->Read(window, size);
  if (room != nullptr && blockValid != 0) windowStore->Kept(start, blockValid);
  if (blockValid == 0) {
    cachedBlock = kNoBlock;
    return false;
  }
  return Cached(position);
}

std::optional<uint8_t> EbmlInput::ByteAt(uint64_t position) {
  if (!Cached(position) && !Fill(position)) return std::nullopt;
  cursor = position;
  return window[position - windowStart];
}

std::optional<uint8_t> EbmlInput::ReadByte(uint64_t position) {
  Hold hold(*this);
  return ByteAt(position);
}

uint8_t EbmlInput::NextByte() {
  Hold hold(*this);
  return TakeByte();
}

void EbmlInput::TakeBytes(uint8_t* out, uint64_t n) {
  while (n > 0) {
    // ByteAt loads the cursor's bytes; the rest of what the load delivered is copied in one go.
    uint64_t run;
    if (ByteAt(cursor)) {
      // Limited to the cached bytes; a longer read comes round again and loads the next block.
      run = std::min<uint64_t>(n, windowStart + blockValid - cursor);
      std::memcpy(out, window + (cursor - windowStart), run);
    } else {
      // Missing bytes read as 0. A block that could not be loaded is not asked for again for
      // each of its bytes: the rest of it within this read is zero too.
      run = 1;
      // With 64 bytes wanted at 0x1FFFF0 and that block unreadable, 16 zeros reach the block's end
      // and the next round tries the following block.
      if (blockSize != 0 && blockValid == 0) run = std::min<uint64_t>(n, blockSize - cursor % blockSize);
      std::memset(out, 0, run);
    }
    out += run;
    cursor += run;
    n -= run;
  }
}

bool EbmlInput::AtEnd() { return cursor >= SourceLength(); }

uint64_t EbmlInput::Length() {
  Hold hold(*this);
  return SourceLength();
}

uint64_t EbmlInput::SourceLength() {
  iFile* source = byteSource;
  if (source == nullptr) return 0;
  const LONGLONG length = source->Length();
  // A negative length counts as empty; cast directly, it would become a huge unsigned one.
  return length > 0 ? static_cast<uint64_t>(length) : 0;
}

bool EbmlInput::ReadHeader(ElementHeader& header) {
  Hold hold(*this);
  return ReadHeaderLocked(header, SourceLength());
}

// The end is checked only before the first byte of the ID and of the size; later bytes past it
// read as 0. The position is filled in last, on success alone.
bool EbmlInput::ReadHeaderLocked(ElementHeader& header, uint64_t length) {
  header.Clear();
  if (cursor >= length) return false;
  const uint64_t start = cursor;

  header.idBytes[0] = TakeByte();
  const uint32_t idLength = vintLength[header.idBytes[0]];
  if (idLength > 4) return false;
  for (uint32_t i = 1; i < idLength; ++i) header.idBytes[i] = TakeByte();

  if (cursor >= length) return false;
  header.sizeBytes[0] = TakeByte();
  const uint32_t sizeLength = vintLength[header.sizeBytes[0]];
  if (sizeLength > 8) return false;
  for (uint32_t i = 1; i < sizeLength; ++i) header.sizeBytes[i] = TakeByte();

  header.position = start;
  return true;
}

bool EbmlInput::ReadVint(uint64_t& value, uint32_t* length) {
  Hold hold(*this);
  return ReadVintLocked(value, length);
}

bool EbmlInput::ReadVintLocked(uint64_t& value, uint32_t* length) {
  value = 0;
  const uint8_t first = TakeByte();
  const uint32_t n = vintLength[first];
  if (length != nullptr) *length = n;
  if (n > 8) return false;
  value = first & (0xFFu >> n);
  for (uint32_t i = 1; i < n; ++i) value = (value << 8) | TakeByte();
  return true;
}

bool EbmlInput::ReadBigEndian(const ElementHeader& header, uint64_t& value) {
  value = 0;
  const uint64_t n = header.DataSize();
  if (n == 0 || n > 8) return false;
  Hold hold(*this);
  for (uint64_t i = 0; i < n; ++i) value = (value << 8) | TakeByte();
  return true;
}

bool EbmlInput::ReadUInt(UIntElement& element) {
  element.value = 0;
  uint64_t value = 0;
  if (!ReadBigEndian(element.header, value)) return false;
  element.value = value;
  return true;
}

bool EbmlInput::ReadSInt(SIntElement& element) {
  element.value = 0;
  uint64_t value = 0;
  if (!ReadBigEndian(element.header, value)) return false;
  const uint64_t n = element.header.DataSize();
  // Sign-extend from the top bit of the most significant stored byte.
  if (n < 8 && (value >> (8 * n - 1)) != 0) value |= ~uint64_t{0} << (8 * n);
  element.value = static_cast<int64_t>(value);
  return true;
}

bool EbmlInput::ReadFloat(FloatElement& element) {
  std::memset(element.value, 0, sizeof element.value);
  const uint64_t n = element.header.DataSize();
  if (n != 4 && n != 8) return false;
  Hold hold(*this);
  // Filled from the far end, since the file stores the high byte first: 3F 80 00 00 becomes 00 00
  // 80 3F, which the host reads as 1.0.
  for (uint64_t i = 0; i < n; ++i) element.value[n - 1 - i] = TakeByte();
  return true;
}

bool EbmlInput::ReadUid(UidElement& element) {
  std::memset(element.value, 0, sizeof element.value);
  if (element.header.DataSize() != 16) return false;
  uint8_t bytes[16];
  {
    Hold hold(*this);
    TakeBytes(bytes, sizeof bytes);
  }
  // Reverses the first four bytes and each of the next two pairs, and keeps the last eight: 00 11
  // 22 33 44 55 66 77 becomes 33 22 11 00 55 44 77 66.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) element.value[i] = bytes[kOrder[i]];
  return true;
}

bool EbmlInput::HoldsAtCursor(uint64_t n) {
  const uint64_t length = Length();
  // Compares with the remainder because cursor + n could wrap; the first test keeps the
  // subtraction from going below 0. With length 100 and cursor 90, 10 bytes fit and 11 do not.
  return cursor <= length && n <= length - cursor;
}

bool EbmlInput::ReadString(StringElement& element) {
  element.value.clear();
  const uint64_t n = element.header.DataSize();
  Hold hold(*this);
  if (!HoldsAtCursor(n)) return false;
  element.value.resize(static_cast<size_t>(n));
  TakeBytes(reinterpret_cast<uint8_t*>(element.value.data()), n);
  return true;
}

bool EbmlInput::ReadBinary(BinaryElement& element) {
  element.value.clear();
  const uint64_t n = element.header.DataSize();
  Hold hold(*this);
  if (!HoldsAtCursor(n)) return false;
  element.value.resize(static_cast<size_t>(n));
  TakeBytes(element.value.data(), n);
  return true;
}

void EbmlInput::SkipData(const ElementHeader& header) {
  Hold hold(*this);
  cursor += header.DataSize();
}

uint64_t EbmlInput::GetCursor() {
  Hold hold(*this);
  return cursor;
}

void EbmlInput::SetCursor(uint64_t position) {
  Hold hold(*this);
  cursor = position;
}

ULONG EbmlInput::ReadAt(void* buffer, ULONG count, uint64_t position) {
  iFile* source = byteSource;
  // A larger position would turn negative in the cast to LONGLONG.
  if (source == nullptr || position > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())) return 0;
  return source->ReadAt(static_cast<BYTE*>(buffer), count, static_cast<LONGLONG>(position));
}

bool EbmlInput::HoldsByte(uint64_t position) {
  if (Cached(position)) return true;
  // ByteAt moves the cursor when it finds the byte, and a search must not disturb the reader's
  // place.
  const uint64_t saved = cursor;
  const bool held = ByteAt(position).has_value();
  cursor = saved;
  return held;
}

namespace {

// The index of the last byte equal to value among size bytes, eight at a time where it can.
std::optional<size_t> LastIndexOf(const uint8_t* data, size_t size, uint8_t value) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t spread = kOnes * value;
  size_t end = size;
  while (end >= 8) {
    uint64_t word = 0;
    std::memcpy(&word, data + end - 8, 8);
    const uint64_t x = word ^ spread;
    // A zero byte of x, where the word holds value (the test may also flag a byte after a
    // real match, never one when there is none).
    if (((x - kOnes) & ~x & kHighs) != 0) break;
    end -= 8;
  }
  while (end > 0) {
    --end;
    if (data[end] == value) return end;
  }
  return std::nullopt;
}

// The searches for a pattern of two bytes or more test its first two bytes at once: in frame
// bytes its first byte alone turns up every few hundred bytes, and a test per such byte made the
// search for a Cluster behind a large last Cluster cost more than reading the bytes.
#if defined(__SSE2__)
// Whether data[j] == first and data[j + 1] == second, for j in [0, 16): reads 17 bytes.
inline __m128i PairsAt(const uint8_t* data, __m128i first, __m128i second) {
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 1));
  return _mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second));
}

inline uint32_t Mask(__m128i bytes) { return static_cast<uint32_t>(_mm_movemask_epi8(bytes)); }
#else
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Whether data[j] == first and data[j + 1] == second for some j in [0, 8): reads 9 bytes.
inline bool AnyPairAt(const uint8_t* data, uint64_t first, uint64_t second) {
  uint64_t here = 0, next = 0;
  std::memcpy(&here, data, 8);
  std::memcpy(&next, data + 1, 8);
  const uint64_t x = (here ^ first) | (next ^ second);
  return ((x - kOnes) & ~x & kHighs) != 0;
}
#endif

// The last index j with j + 1 < size, data[j] == first and data[j + 1] == second.
std::optional<size_t> LastPairIndex(const uint8_t* data, size_t size, uint8_t first, uint8_t second) {
  if (size < 2) return std::nullopt;
  size_t end = size - 1;  // the candidates left lie below end
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8(static_cast<char>(first));
  const __m128i b = _mm_set1_epi8(static_cast<char>(second));
  while (end >= 64) {
    const uint8_t* at = data + end - 64;
    const __m128i p0 = PairsAt(at, a, b), p1 = PairsAt(at + 16, a, b);
    const __m128i p2 = PairsAt(at + 32, a, b), p3 = PairsAt(at + 48, a, b);
    if (Mask(_mm_or_si128(_mm_or_si128(p0, p1), _mm_or_si128(p2, p3))) != 0) {
      const __m128i parts[4] = {p0, p1, p2, p3};
      for (int k = 3; k >= 0; --k) {
        if (const uint32_t mask = Mask(parts[k]); mask != 0)
          return end - 64 + 16 * static_cast<size_t>(k) + static_cast<size_t>(31 - std::countl_zero(mask));
      }
    }
    end -= 64;
  }
  while (end >= 16) {
    if (const uint32_t mask = Mask(PairsAt(data + end - 16, a, b)); mask != 0)
      return end - 16 + static_cast<size_t>(31 - std::countl_zero(mask));
    end -= 16;
  }
#else
  const uint64_t a = kOnes * first, b = kOnes * second;
  while (end >= 8 && !AnyPairAt(data + end - 8, a, b)) end -= 8;
#endif
  while (end > 0) {
    --end;
    if (data[end] == first && data[end + 1] == second) return end;
  }
  return std::nullopt;
}

// The first index j with j + 1 < size, data[j] == first and data[j + 1] == second.
std::optional<size_t> FirstPairIndex(const uint8_t* data, size_t size, uint8_t first, uint8_t second) {
  if (size < 2) return std::nullopt;
  const size_t count = size - 1;  // the candidates
  size_t j = 0;
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8(static_cast<char>(first));
  const __m128i b = _mm_set1_epi8(static_cast<char>(second));
  for (; j + 64 <= count; j += 64) {
    const uint8_t* at = data + j;
    const __m128i p0 = PairsAt(at, a, b), p1 = PairsAt(at + 16, a, b);
    const __m128i p2 = PairsAt(at + 32, a, b), p3 = PairsAt(at + 48, a, b);
    if (Mask(_mm_or_si128(_mm_or_si128(p0, p1), _mm_or_si128(p2, p3))) != 0) {
      const __m128i parts[4] = {p0, p1, p2, p3};
      for (int k = 0; k < 4; ++k) {
        if (const uint32_t mask = Mask(parts[k]); mask != 0)
          return j + 16 * static_cast<size_t>(k) + static_cast<size_t>(std::countr_zero(mask));
      }
    }
  }
  for (; j + 16 <= count; j += 16) {
    if (const uint32_t mask = Mask(PairsAt(data + j, a, b)); mask != 0)
      return j + static_cast<size_t>(std::countr_zero(mask));
  }
#else
  const uint64_t a = kOnes * first, b = kOnes * second;
  while (j + 8 <= count && !AnyPairAt(data + j, a, b)) j += 8;
#endif
  for (; j < count; ++j) {
    if (data[j] == first && data[j + 1] == second) return j;
  }
  return std::nullopt;
}

}  // namespace

bool EbmlInput::Matches(uint64_t position, const uint8_t* pattern, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Each byte is checked anew because a pattern can straddle two blocks; the load may replace
    // the window, so windowStart is read only afterwards.
    if (!HoldsByte(position + i) || window[position + i - windowStart] != pattern[i]) return false;
  }
  return true;
}

std::optional<uint64_t> EbmlInput::FindForward(uint64_t low, uint64_t high, const uint8_t* pattern,
                                               size_t n) {
  Hold hold(*this);
  uint64_t p = low;
  while (p < high) {
    if (!HoldsByte(p)) {
      // Bytes the source cannot deliver hold no match; go on at the next block.
      p = (p / kBlockSize + 1) * kBlockSize;
      continue;
    }
    // The first bytes within what the cache holds, then the rest (which may lie beyond it).
    const uint64_t stop = std::min<uint64_t>(high, windowStart + blockValid);
    const uint8_t* from = window + (p - windowStart);
    const size_t size = static_cast<size_t>(stop - p);
    std::optional<size_t> hit;
    if (n >= 2) {
      hit = FirstPairIndex(from, size, pattern[0], pattern[1]);
      // The last place's second byte lies past the bytes searched.
      if (!hit && from[size - 1] == pattern[0]) hit = size - 1;
    } else if (const void* byte = std::memchr(from, pattern[0], size)) {
      hit = static_cast<size_t>(static_cast<const uint8_t*>(byte) - from);
    }
    if (!hit) {
      p = stop;
      continue;
    }
    const uint64_t candidate = p + *hit;
    if (Matches(candidate, pattern, n)) return candidate;
    p = candidate + 1;
  }
  return std::nullopt;
}

std::optional<uint64_t> EbmlInput::FindBackward(uint64_t low, uint64_t high, const uint8_t* pattern,
                                                size_t n) {
  Hold hold(*this);
  uint64_t p = high;  // the candidates left lie below p
  while (p > low) {
    const uint64_t last = p - 1;
    if (!HoldsByte(last)) {
      p = std::max(last / kBlockSize * kBlockSize, low);
      continue;
    }
    const uint64_t floor = std::max(low, windowStart);
    const uint8_t* from = window + (floor - windowStart);
    const size_t size = static_cast<size_t>(last - floor + 1);
    std::optional<size_t> hit;
    if (n >= 2) {
      // The last place's second byte lies past the bytes searched.
      hit = from[size - 1] == pattern[0] ? std::optional<size_t>(size - 1)
                                         : LastPairIndex(from, size, pattern[0], pattern[1]);
    } else {
      hit = LastIndexOf(from, size, pattern[0]);
    }
    if (!hit) {
      p = floor;
      continue;
    }
    const uint64_t candidate = floor + *hit;
    if (Matches(candidate, pattern, n)) return candidate;
    p = candidate;
  }
  return std::nullopt;
}
