#include "ebml/ebml_input.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

// Float and UID values are kept in the host's byte order, which the records assume is
// little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {
constexpr LONGLONG kSeekFailed = -1;
}

// Scoped lock over the owner's hooks.
class EbmlInput::Guard {
 public:
  explicit Guard(EbmlInput& input) : input_(input) { input_.Lock(); }
  ~Guard() { input_.Unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  EbmlInput& input_;
};

void EbmlInput::Lock() {
  if (lockHooks && lockHooks->lock) lockHooks->lock(lockHooks->user);
}

void EbmlInput::Unlock() {
  if (lockHooks && lockHooks->unlock) lockHooks->unlock(lockHooks->user);
}

void EbmlInput::Reset() {
  cachedBlock = kNoBlock;
  blockValid = 0;
  blockBuffer.reset();
  blockSize = 0;
  cursor = 0;
  byteSource = nullptr;
}

bool EbmlInput::OpenInput(iFile* source, const LockHooks* hooks) {
  // Not under the old hooks: their owner may be gone. Opening precedes any shared use.
  Reset();
  lockHooks.reset();
  if (hooks != nullptr) lockHooks = *hooks;
  Guard guard(*this);
  blockBuffer.reset(new (std::nothrow) uint8_t[kBlockSize]);
  if (!blockBuffer) return false;
  blockSize = kBlockSize;
  blockValid = 0;
  cachedBlock = kNoBlock;
  byteSource = source;
  return true;
}

void EbmlInput::CloseInput() {
  Guard guard(*this);
  Reset();
}

std::optional<uint8_t> EbmlInput::ReadByte(uint64_t position) {
  Guard guard(*this);
  if (blockSize == 0 || byteSource == nullptr) return std::nullopt;
  const uint64_t block = position / blockSize;
  if (block != cachedBlock) {
    blockValid = 0;
    if (byteSource->Seek(static_cast<LONGLONG>(block * blockSize), 0) != kSeekFailed)
      blockValid = byteSource->Read(blockBuffer.get(), blockSize);
    if (blockValid == 0) {
      cachedBlock = kNoBlock;
      return std::nullopt;
    }
    cachedBlock = block;
  }
  const uint64_t offset = position % blockSize;
  if (offset >= blockValid) return std::nullopt;
  cursor = position;
  return blockBuffer[offset];
}

uint8_t EbmlInput::NextByte() {
  Guard guard(*this);
  const std::optional<uint8_t> byte = ReadByte(cursor);
  ++cursor;
  return byte.value_or(0);
}

void EbmlInput::TakeBytes(uint8_t* out, uint64_t n) {
  while (n > 0) {
    Guard guard(*this);
    // ReadByte loads the cursor's block; the rest of what it delivered is copied in one go.
    const std::optional<uint8_t> first = ReadByte(cursor);
    uint64_t run;
    if (first) {
      const uint64_t offset = cursor % blockSize;
      run = std::min<uint64_t>(n, blockValid - offset);
      std::memcpy(out, blockBuffer.get() + offset, run);
    } else {
      // Missing bytes read as 0. A block that could not be loaded is not asked for again for
      // each of its bytes: the rest of it within this read is zero too.
      run = 1;
      if (blockSize != 0 && cachedBlock == kNoBlock)
        run = std::min<uint64_t>(n, blockSize - cursor % blockSize);
      std::memset(out, 0, run);
    }
    out += run;
    cursor += run;
    n -= run;
  }
}

bool EbmlInput::AtEnd() {
  Guard guard(*this);
  return cursor >= Length();
}

uint64_t EbmlInput::Length() {
  Guard guard(*this);
  if (byteSource == nullptr) return 0;
  const LONGLONG length = byteSource->Length();
  return length > 0 ? static_cast<uint64_t>(length) : 0;
}

bool EbmlInput::ReadHeader(ElementHeader& header) {
  header.Clear();
  if (AtEnd()) return false;
  const uint64_t start = GetCursor();

  if (AtEnd()) return false;
  header.idBytes[0] = NextByte();
  const uint32_t idLength = vintLength[header.idBytes[0]];
  if (idLength > 4) return false;
  for (uint32_t i = 1; i < idLength; ++i) header.idBytes[i] = NextByte();

  if (AtEnd()) return false;
  header.sizeBytes[0] = NextByte();
  const uint32_t sizeLength = vintLength[header.sizeBytes[0]];
  if (sizeLength > 8) return false;
  for (uint32_t i = 1; i < sizeLength; ++i) header.sizeBytes[i] = NextByte();

  header.position = start;
  return true;
}

bool EbmlInput::ReadVint(uint64_t& value, uint32_t* length) {
  value = 0;
  const uint8_t first = NextByte();
  const uint32_t n = vintLength[first];
  if (length != nullptr) *length = n;
  if (n > 8) return false;
  value = first & (0xFFu >> n);
  for (uint32_t i = 1; i < n; ++i) value = (value << 8) | NextByte();
  return true;
}

bool EbmlInput::ReadUInt(UIntElement& element) {
  element.value = 0;
  const uint64_t n = element.header.DataSize();
  if (n == 0 || n > 8) return false;
  uint64_t value = 0;
  for (uint64_t i = 0; i < n; ++i) value = (value << 8) | NextByte();
  element.value = value;
  return true;
}

bool EbmlInput::ReadSInt(SIntElement& element) {
  element.value = 0;
  const uint64_t n = element.header.DataSize();
  if (n == 0 || n > 8) return false;
  uint64_t value = 0;
  for (uint64_t i = 0; i < n; ++i) value = (value << 8) | NextByte();
  // Sign-extend from the top bit of the most significant stored byte.
  if (n < 8 && (value >> (8 * n - 1)) != 0) value |= ~uint64_t{0} << (8 * n);
  element.value = static_cast<int64_t>(value);
  return true;
}

bool EbmlInput::ReadFloat(FloatElement& element) {
  std::memset(element.value, 0, sizeof element.value);
  const uint64_t n = element.header.DataSize();
  if (n != 4 && n != 8) return false;
  for (uint64_t i = 0; i < n; ++i) element.value[n - 1 - i] = NextByte();
  return true;
}

bool EbmlInput::ReadUid(UidElement& element) {
  std::memset(element.value, 0, sizeof element.value);
  if (element.header.DataSize() != 16) return false;
  uint8_t bytes[16];
  TakeBytes(bytes, sizeof bytes);
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) element.value[i] = bytes[kOrder[i]];
  return true;
}

bool EbmlInput::HoldsAtCursor(uint64_t n) {
  Guard guard(*this);
  const uint64_t length = Length();
  return cursor <= length && n <= length - cursor;
}

bool EbmlInput::ReadString(StringElement& element) {
  element.value.clear();
  const uint64_t n = element.header.DataSize();
  if (!HoldsAtCursor(n)) return false;
  element.value.resize(static_cast<size_t>(n));
  TakeBytes(reinterpret_cast<uint8_t*>(element.value.data()), n);
  return true;
}

bool EbmlInput::ReadBinary(BinaryElement& element) {
  element.value.clear();
  const uint64_t n = element.header.DataSize();
  if (!HoldsAtCursor(n)) return false;
  element.value.resize(static_cast<size_t>(n));
  TakeBytes(element.value.data(), n);
  return true;
}

void EbmlInput::SkipData(const ElementHeader& header) {
  Guard guard(*this);
  cursor += header.DataSize();
}

uint64_t EbmlInput::GetCursor() {
  Guard guard(*this);
  return cursor;
}

void EbmlInput::SetCursor(uint64_t position) {
  Guard guard(*this);
  cursor = position;
}

ULONG EbmlInput::ReadAt(void* buffer, ULONG count, uint64_t position) {
  Guard guard(*this);
  if (byteSource == nullptr) return 0;
  if (byteSource->Seek(static_cast<LONGLONG>(position), 0) == kSeekFailed) return 0;
  const ULONG delivered = byteSource->Read(static_cast<BYTE*>(buffer), count);
  if (byteSource->Seek(static_cast<LONGLONG>(cursor), 0) == kSeekFailed) return 0;
  return delivered;
}
