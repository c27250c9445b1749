// The FilterData codec of filter registrations (layout in filter_mapper.h).
#include <cstring>

#include "platform/filter_mapper.h"

namespace vexa {

namespace {

// Converts filter registrations to and from one flat byte value. Encoding first brings both input
// versions into PinView form, then writes the fixed records with zero offsets while noting in a
// patch list what each offset must point at, and last appends the pool and fills the offsets in.
// Decoding walks the records in the same order and checks each read against the size. Both
// directions rely on the same Tag function and byte-size constants, so a layout change has to be
// made in both.
constexpr size_t kHeaderBytes = 16;
constexpr size_t kPinBytes = 24;
constexpr size_t kTypeBytes = 16;
constexpr size_t kMediumRefBytes = 4;

// The first character lands in the lowest byte, so Tag(0, 'p', 'i', '3') is stored as the text
// "0pi3". The index is cut to one byte after '0' is added: index 10 gives ':', and indexes 256
// apart give the same tag.
DWORD Tag(size_t index, char a, char b, char c) {
  return static_cast<DWORD>(static_cast<BYTE>('0' + index)) | static_cast<DWORD>(static_cast<BYTE>(a)) << 8 |
         static_cast<DWORD>(static_cast<BYTE>(b)) << 16 | static_cast<DWORD>(static_cast<BYTE>(c)) << 24;
}

void PutWord(std::vector<BYTE>* out, DWORD value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(value >> (8 * i)));
}

// Overwrites four bytes that must already exist; the callers pass positions where a zero word was
// written earlier.
void PutWordAt(std::vector<BYTE>* out, size_t at, DWORD value) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<BYTE>(value >> (8 * i));
}

// Appends the GUID to the pool (or finds it there) and gives its offset.
DWORD PoolGuid(std::vector<BYTE>* out, size_t poolStart, const GUID& guid) {
  for (size_t at = poolStart; at + sizeof(GUID) <= out->size(); at += sizeof(GUID)) {
    if (std::memcmp(out->data() + at, &guid, sizeof(GUID)) == 0) return static_cast<DWORD>(at);
  }
  // The size before the insert is where the new GUID will start.
  const size_t at = out->size();
  const auto* bytes = reinterpret_cast<const BYTE*>(&guid);
  out->insert(out->end(), bytes, bytes + sizeof(GUID));
  return static_cast<DWORD>(at);
}

// Common shape of version 1 and version 2 pins. The pointers borrow the caller's arrays, so a view
// is good only during the EncodeFilterData call.
struct PinView {
  DWORD flags;
  UINT instances;
  UINT nTypes;
  const REGPINTYPES* types;
  UINT nMediums;
  const REGPINMEDIUM* mediums;
  const CLSID* category;
};

bool ReadWord(const BYTE* data, size_t size, size_t at, DWORD* value) {
  // Testing the position first keeps size - at from wrapping. With size 10, position 7 leaves 3
  // bytes and fails.
  if (at > size || size - at < 4) return false;
  *value = static_cast<DWORD>(data[at]) | static_cast<DWORD>(data[at + 1]) << 8 |
           static_cast<DWORD>(data[at + 2]) << 16 | static_cast<DWORD>(data[at + 3]) << 24;
  return true;
}

bool ReadGuid(const BYTE* data, size_t size, DWORD offset, GUID* guid) {
  // Offset 0 is the header, where no GUID can lie, so it serves as the mark for an absent one.
  if (offset == 0) {
    *guid = GUID_NULL;
    return true;
  }
  // Only the range is checked: the offset may point anywhere in the value, at any alignment, hence
  // the memcpy.
  if (offset > size || size - offset < sizeof(GUID)) return false;
  std::memcpy(guid, data + offset, sizeof(GUID));
  return true;
}

}  // namespace

// The output is cleared before the input is checked, so an error return leaves it empty. A null
// array is accepted where its count is 0.
HRESULT EncodeFilterData(const REGFILTER2& rf2, std::vector<BYTE>* out) {
  CheckPointer(out, E_POINTER);
  out->clear();
  std::vector<PinView> pins;
  if (rf2.dwVersion == 1) {
    if (rf2.cPins != 0 && rf2.rgPins == nullptr) return E_POINTER;
    for (ULONG i = 0; i < rf2.cPins; ++i) {
      const REGFILTERPINS& p = rf2.rgPins[i];
      if (p.nMediaTypes != 0 && p.lpMediaType == nullptr) return E_POINTER;
      // Any nonzero BOOL sets its flag. Version 1 has no instances, mediums or category, so these
      // become 0 and null.
      const DWORD flags = (p.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                          (p.bOutput ? REG_PINFLAG_B_OUTPUT : 0) | (p.bZero ? REG_PINFLAG_B_ZERO : 0) |
                          (p.bMany ? REG_PINFLAG_B_MANY : 0);
      pins.push_back({flags, 0, p.nMediaTypes, p.lpMediaType, 0, nullptr, nullptr});
    }
  } else if (rf2.dwVersion == 2) {
    if (rf2.cPins2 != 0 && rf2.rgPins2 == nullptr) return E_POINTER;
    for (ULONG i = 0; i < rf2.cPins2; ++i) {
      const REGFILTERPINS2& p = rf2.rgPins2[i];
      if ((p.nMediaTypes != 0 && p.lpMediaType == nullptr) || (p.nMediums != 0 && p.lpMedium == nullptr))
        return E_POINTER;
      pins.push_back(
          {p.dwFlags, p.cInstances, p.nMediaTypes, p.lpMediaType, p.nMediums, p.lpMedium, p.clsPinCategory});
    }
  } else {
    return E_INVALIDARG;
  }

  // Size of everything before the pool. One pin with two types and one medium takes 16 + 24 + 32 +
  // 4 = 76 bytes, so its first pooled GUID gets offset 76.
  size_t fixedBytes = kHeaderBytes;
  for (const PinView& pin : pins)
    fixedBytes += kPinBytes + kTypeBytes * pin.nTypes + kMediumRefBytes * pin.nMediums;
  if (fixedBytes > 0x7FFFFFFF) return E_INVALIDARG;

  out->reserve(fixedBytes + 64);
  PutWord(out, 2);
  PutWord(out, rf2.dwMerit);
  PutWord(out, static_cast<DWORD>(pins.size()));
  PutWord(out, 0);
  // Fixed part first with the offsets left at 0; they are filled in as the pool grows.
  struct Patch {
    // Position of the zero word to fill in, kept as an index because the vector may move its
    // storage while it grows. Exactly one of the two pointers is set.
    size_t at;
    const GUID* guid;
    const REGPINMEDIUM* medium;
  };
  std::vector<Patch> patches;
  for (size_t i = 0; i < pins.size(); ++i) {
    const PinView& pin = pins[i];
    PutWord(out, Tag(i, 'p', 'i', '3'));
    PutWord(out, pin.flags);
    PutWord(out, pin.instances);
    PutWord(out, pin.nTypes);
    PutWord(out, pin.nMediums);
    // The patch is noted before the zero word is written, so that size() is still that word's
    // position. Without a patch the word stays 0, meaning none.
    if (pin.category != nullptr) patches.push_back({out->size(), pin.category, nullptr});
    PutWord(out, 0);
    for (UINT j = 0; j < pin.nTypes; ++j) {
      PutWord(out, Tag(j, 't', 'y', '3'));
      PutWord(out, 0);
      if (pin.types[j].clsMajorType != nullptr)
        patches.push_back({out->size(), pin.types[j].clsMajorType, nullptr});
      PutWord(out, 0);
      if (pin.types[j].clsMinorType != nullptr)
        patches.push_back({out->size(), pin.types[j].clsMinorType, nullptr});
      PutWord(out, 0);
    }
    for (UINT m = 0; m < pin.nMediums; ++m) {
      patches.push_back({out->size(), nullptr, &pin.mediums[m]});
      PutWord(out, 0);
    }
  }
  const size_t poolStart = out->size();
  // GUIDs first (shared), then the mediums, so that the GUID search stays within GUIDs.
  for (const Patch& patch : patches) {
    if (patch.guid != nullptr) PutWordAt(out, patch.at, PoolGuid(out, poolStart, *patch.guid));
  }
  // Mediums are not shared: two equal ones are stored twice.
  for (const Patch& patch : patches) {
    if (patch.medium == nullptr) continue;
    PutWordAt(out, patch.at, static_cast<DWORD>(out->size()));
    const auto* bytes = reinterpret_cast<const BYTE*>(patch.medium);
    out->insert(out->end(), bytes, bytes + sizeof(REGPINMEDIUM));
  }
  return S_OK;
}

// Builds the result in a local and moves it out at the end, so a failed decode leaves the caller's
// object unchanged.
bool DecodeFilterData(const BYTE* data, size_t size, FilterData* out) {
  if (data == nullptr || out == nullptr) return false;
  FilterData result;
  DWORD count = 0, reserved = 0;
  // Success of these reads proves that size is at least 16, so size - kHeaderBytes below cannot
  // wrap.
  if (!ReadWord(data, size, 0, &result.version) || !ReadWord(data, size, 4, &result.merit) ||
      !ReadWord(data, size, 8, &count) || !ReadWord(data, size, 12, &reserved))
    return false;
  if (result.version != 2) return false;
  // Every pin needs its fixed bytes: a count the data cannot hold is malformed.
  if (count > (size - kHeaderBytes) / kPinBytes) return false;
  size_t at = kHeaderBytes;
  for (DWORD i = 0; i < count; ++i) {
    DWORD tag, flags, instances, nTypes, nMediums, category;
    if (!ReadWord(data, size, at, &tag) || !ReadWord(data, size, at + 4, &flags) ||
        !ReadWord(data, size, at + 8, &instances) || !ReadWord(data, size, at + 12, &nTypes) ||
        !ReadWord(data, size, at + 16, &nMediums) || !ReadWord(data, size, at + 20, &category))
      return false;
    // The tag carries the pin's index, so a record out of sequence is rejected too.
    if (tag != Tag(i, 'p', 'i', '3')) return false;
    at += kPinBytes;
    // Dividing the bytes left avoids a product that could overflow. With 40 bytes left, two types
    // pass and three fail.
    if (nTypes > (size - at) / kTypeBytes) return false;
    RegisteredPin pin;
    pin.flags = flags;
    pin.instances = instances;
    if (!ReadGuid(data, size, category, &pin.category)) return false;
    for (DWORD j = 0; j < nTypes; ++j, at += kTypeBytes) {
      DWORD typeTag, zero, major, minor;
      if (!ReadWord(data, size, at, &typeTag) || !ReadWord(data, size, at + 4, &zero) ||
          !ReadWord(data, size, at + 8, &major) || !ReadWord(data, size, at + 12, &minor))
        return false;
      if (typeTag != Tag(j, 't', 'y', '3')) return false;
      RegisteredPinType type;
      if (!ReadGuid(data, size, major, &type.majorType) || !ReadGuid(data, size, minor, &type.subType))
        return false;
      pin.types.push_back(type);
    }
    if (nMediums > (size - at) / kMediumRefBytes) return false;
    for (DWORD m = 0; m < nMediums; ++m, at += kMediumRefBytes) {
      DWORD offset;
      if (!ReadWord(data, size, at, &offset)) return false;
      // Unlike a GUID, a medium cannot be absent once it is counted, so offset 0 is malformed
      // here.
      if (offset == 0 || offset > size || size - offset < sizeof(REGPINMEDIUM)) return false;
      REGPINMEDIUM medium;
      std::memcpy(&medium, data + offset, sizeof medium);
      pin.mediums.push_back(medium);
    }
    result.pins.push_back(std::move(pin));
  }
  *out = std::move(result);
  return true;
}

}  // namespace vexa
