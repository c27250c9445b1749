/*
 * Turns values into EBML bytes and appends them to a growing buffer. Free functions encode single
 * values and block payloads, and the writer's methods put an ID and a size in front of them.
 * Nested masters sit on a stack: opening one reserves its size field, closing it overwrites that
 * field in place. Bytes already written therefore never move, and offsets taken along the way stay
 * right. Values that do not fit throw before they are appended.
 */
#include "support/ebml_writer.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace vexa::test {
namespace {

[[noreturn]] void Misuse(const std::string& what) { throw std::invalid_argument("EbmlWriter: " + what); }

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// Largest value a size-style integer of this length holds without reading as unknown.
uint64_t MaxKnown(int length) { return (uint64_t{1} << (7 * length)) - 2; }

}  // namespace

Bytes EncodeId(uint32_t id) {
  // Without a nonzero byte the length search below would have nothing to stop at. The ID already
  // contains its marker bit, so its bytes go out unchanged.
  if (id == 0) Misuse("ID 0");
  int length = 4;
  while ((id >> (8 * (length - 1))) == 0) --length;
  Bytes out;
  for (int i = length - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(id >> (8 * i)));
  return out;
}

Bytes EncodeSize(uint64_t value, int length) {
  // The all-ones pattern is avoided here: 126 still fits one byte as FE, while 127 would read as
  // unknown and becomes 40 7F.
  if (length == 0) {
    length = 1;
    while (length < 8 && value > MaxKnown(length)) ++length;
    if (value > MaxKnown(8)) Misuse("size " + std::to_string(value) + " too large");
  }
  if (length < 1 || length > 8) Misuse("size length " + std::to_string(length));
  // An explicit length also admits the all-ones value, which UnknownSize relies on: 2^14 - 1 in 2
  // bytes gives 7F FF.
  if (value >= (uint64_t{1} << (7 * length)))
    Misuse("size " + std::to_string(value) + " does not fit " + std::to_string(length) + " bytes");
  Bytes out(static_cast<size_t>(length));
  for (int i = length - 1; i >= 0; --i, value >>= 8)
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
  // The range check above leaves this bit and those before it clear, so adding the marker cannot
  // alter the value.
  out[0] |= static_cast<uint8_t>(0x80u >> (length - 1));
  return out;
}

Bytes UnknownSize(int length) {
  if (length < 1 || length > 8) Misuse("size length " + std::to_string(length));
  return EncodeSize((uint64_t{1} << (7 * length)) - 1, length);
}

Bytes EncodeSignedVint(int64_t value, int length) {
  // The bias makes the stored number nonnegative. One byte has bias 63 and covers -63 to 63: a
  // difference of -3 is stored as 60, byte BC. A difference of 64 needs two bytes, with bias 8191.
  // The largest stored number stays one below all ones.
  auto bias = [](int l) { return (int64_t{1} << (7 * l - 1)) - 1; };
  if (length == 0) {
    length = 1;
    while (length < 8 && (value > bias(length) || value < -bias(length))) ++length;
  }
  if (length < 1 || length > 8 || value > bias(length) || value < -bias(length))
    Misuse("signed lace difference " + std::to_string(value) + " does not fit");
  return EncodeSize(static_cast<uint64_t>(value + bias(length)), length);
}

Bytes UIntBytes(uint64_t value, int width) {
  if (width < 0) {
    width = 1;
    while (width < 8 && (value >> (8 * width)) != 0) ++width;
  }
  // Widths of 8 and more hold any value and skip the shift, which would be undefined at 64 bits.
  // Width 0 passes for the value 0 alone and gives empty data.
  if (width < 8 && (value >> (8 * width)) != 0) Misuse("unsigned value does not fit its width");
  Bytes out(static_cast<size_t>(width), 0);
  for (int i = width - 1; i >= 0 && value != 0; --i, value >>= 8)
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
  return out;
}

Bytes SIntBytes(int64_t value, int width) {
  auto fits = [value](int w) {
    // From 8 bytes on every value fits, and the shift below would leave the 64-bit range. Smaller
    // widths keep room for the sign: 200 does not fit one byte, which ends at 127, and becomes 00
    // C8.
    if (w >= 8) return true;
    const int64_t limit = int64_t{1} << (8 * w - 1);
    return value >= -limit && value < limit;
  };
  if (width < 0) {
    width = 1;
    while (!fits(width)) ++width;
  }
  // Width 0 is judged apart because fits would shift by -1 for it.
  if (width == 0 ? value != 0 : !fits(width)) Misuse("signed value does not fit its width");
  // Filled with the sign first; the loop then writes at most the low 8 bytes, so a 9-byte -1 keeps
  // its leading FF.
  Bytes out(static_cast<size_t>(width), value < 0 ? 0xFF : 0x00);
  uint64_t bits = static_cast<uint64_t>(value);
  for (int i = width - 1, n = 0; i >= 0 && n < 8; --i, ++n, bits >>= 8)
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(bits);
  return out;
}

Bytes FloatBytes(double value, int width) {
  Bytes out;
  if (width == 4) {
    // Narrowing rounds values that single precision cannot hold exactly.
    const float single = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &single, sizeof bits);
    // Shifting the bit pattern out from the top gives big-endian bytes whatever the host's byte
    // order.
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  } else if (width == 8) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  } else {
    Misuse("float width " + std::to_string(width));
  }
  return out;
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes out(n);
  // The i * 11 term repeats every 256 bytes; i >> 8 sets those stretches apart. With seed 0, byte
  // 0 is 0 and byte 256 is 1.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed * 37 + i * 11 + (i >> 8));
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) Append(out, part);
  return out;
}

namespace {

// Track number, timecode, flags and lace header.
Bytes BlockHead(const Block& block) {
  Bytes out = EncodeSize(block.track, block.trackLength);
  // The unsigned form carries the two's complement bits of a negative timecode: -2 is written FF
  // FE.
  const uint16_t timecode = static_cast<uint16_t>(block.timecode);
  out.push_back(static_cast<uint8_t>(timecode >> 8));
  out.push_back(static_cast<uint8_t>(timecode));
  // The lacing mode occupies bits 1 and 2, so kEbml (3) becomes 0x06.
  uint8_t flags = static_cast<uint8_t>(static_cast<int>(block.lacing) << 1);
  if (block.keyframe) flags |= 0x80;
  if (block.invisible) flags |= 0x08;
  if (block.discardable) flags |= 0x01;
  out.push_back(flags);
  if (block.lacing == Lacing::kNone) {
    if (block.frames.size() != 1) Misuse("an unlaced block holds exactly one frame");
    return out;
  }
  if (block.frames.size() < 2 || block.frames.size() > 256) Misuse("a laced block holds 2 to 256 frames");
  // One less than the number of frames, used twice: as the count byte, where 256 frames still fit
  // as 255, and as the number of sizes to store. The last frame's size is not stored, because it
  // is what remains of the block.
  const size_t n = block.frames.size() - 1;
  out.push_back(static_cast<uint8_t>(n));
  switch (block.lacing) {
    case Lacing::kXiph:
      for (size_t i = 0; i < n; ++i) {
        size_t size = block.frames[i].size();
        // A size is a run of 255s ended by a smaller byte: 600 gives 255, 255, 90. A multiple of
        // 255 needs a closing 0, so 510 gives 255, 255, 0.
        for (; size >= 255; size -= 255) out.push_back(255);
        out.push_back(static_cast<uint8_t>(size));
      }
      break;
    case Lacing::kFixed:
      // No sizes are stored in this mode; a reader divides the remaining bytes evenly, so the last
      // frame is checked too.
      for (const Bytes& frame : block.frames)
        if (frame.size() != block.frames[0].size()) Misuse("fixed lacing needs frames of equal size");
      break;
    case Lacing::kEbml:
      // The first size is stored whole and later ones as differences from the frame before. Frames
      // of 100, 97 and 120 bytes give E4 and BC; the 120 is left out.
      Append(out, EncodeSize(block.frames[0].size()));
      for (size_t i = 1; i < n; ++i)
        Append(out, EncodeSignedVint(static_cast<int64_t>(block.frames[i].size()) -
                                     static_cast<int64_t>(block.frames[i - 1].size())));
      break;
    case Lacing::kNone:
      break;
  }
  return out;
}

}  // namespace

Bytes BlockPayload(const Block& block) {
  Bytes out = BlockHead(block);
  for (const Bytes& frame : block.frames) Append(out, frame);
  return out;
}

std::vector<uint64_t> FrameOffsets(const Block& block) {
  std::vector<uint64_t> offsets;
  // Frames start right after the head, so building the head again gives the same offsets
  // BlockPayload produces. An empty frame shares its offset with the next one.
  uint64_t offset = BlockHead(block).size();
  for (const Bytes& frame : block.frames) {
    offsets.push_back(offset);
    offset += frame.size();
  }
  return offsets;
}

EbmlWriter& EbmlWriter::Raw(const Bytes& bytes) {
  Append(written, bytes);
  return *this;
}

EbmlWriter& EbmlWriter::Raw(std::initializer_list<uint8_t> bytes) {
  written.insert(written.end(), bytes.begin(), bytes.end());
  return *this;
}

EbmlWriter& EbmlWriter::Header(uint32_t id, uint64_t dataSize, int sizeLength) {
  Append(written, EncodeId(id));
  Append(written, EncodeSize(dataSize, sizeLength));
  return *this;
}

EbmlWriter& EbmlWriter::UnknownHeader(uint32_t id, int sizeLength) {
  Append(written, EncodeId(id));
  Append(written, UnknownSize(sizeLength));
  return *this;
}

EbmlWriter& EbmlWriter::Element(uint32_t id, const Bytes& data, int sizeLength) {
  Header(id, data.size(), sizeLength);
  return Raw(data);
}

EbmlWriter& EbmlWriter::UInt(uint32_t id, uint64_t value, int width) {
  return Element(id, UIntBytes(value, width));
}

EbmlWriter& EbmlWriter::SInt(uint32_t id, int64_t value, int width) {
  return Element(id, SIntBytes(value, width));
}

EbmlWriter& EbmlWriter::Float(uint32_t id, double value, int width) {
  return Element(id, FloatBytes(value, width));
}

EbmlWriter& EbmlWriter::String(uint32_t id, std::string_view value) {
  return Element(id, Bytes(value.begin(), value.end()));
}

EbmlWriter& EbmlWriter::Binary(uint32_t id, const Bytes& value) { return Element(id, value); }

EbmlWriter& EbmlWriter::Uid(uint32_t id, const Bytes& value) { return Element(id, value); }

EbmlWriter& EbmlWriter::Void(uint64_t dataSize, int sizeLength) {
  return Element(ids::kVoid, Bytes(static_cast<size_t>(dataSize), 0), sizeLength);
}

EbmlWriter& EbmlWriter::Crc32(uint32_t value) {
  return Element(ids::kCrc32, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

EbmlWriter& EbmlWriter::Master(uint32_t id, const EbmlWriter& children, const MasterOptions& options) {
  // A master still open among the children would keep its placeholder size for good, since its
  // Close could no longer reach the copied bytes.
  if (children.Depth() != 0) Misuse("children of a master still have an open master");
  if (options.unknownSize) {
    UnknownHeader(id, options.sizeLength == 0 ? 1 : options.sizeLength);
  } else {
    // A declared size changes the number in the header alone; all the children's bytes still
    // follow.
    Header(id, options.declaredSize.value_or(children.Data().size()), options.sizeLength);
  }
  return Raw(children.Data());
}

EbmlWriter& EbmlWriter::Open(uint32_t id, const MasterOptions& options) {
  Append(written, EncodeId(id));
  OpenMaster master;
  // Taken between the ID and the size field, so that Close knows where to write the size.
  master.sizeOffset = written.size();
  master.unknownSize = options.unknownSize;
  master.declaredSize = options.declaredSize;
  // The final size is not known yet, so 8 bytes are reserved by default. An unknown size needs no
  // patching and takes 1.
  master.sizeLength = options.sizeLength != 0 ? options.sizeLength : (options.unknownSize ? 1 : 8);
  Append(written, options.unknownSize ? UnknownSize(master.sizeLength) : EncodeSize(0, master.sizeLength));
  master.dataOffset = written.size();
  open.push_back(master);
  return *this;
}

EbmlWriter& EbmlWriter::Close() {
  if (open.empty()) Misuse("Close without Open");
  const OpenMaster master = open.back();
  open.pop_back();
  if (master.unknownSize) return *this;
  const Bytes size =
      EncodeSize(master.declaredSize.value_or(written.size() - master.dataOffset), master.sizeLength);
  std::copy(size.begin(), size.end(), written.begin() + static_cast<std::ptrdiff_t>(master.sizeOffset));
  return *this;
}

void EbmlWriter::WriteBlock(uint32_t id, const Block& block) {
  const Bytes payload = BlockPayload(block);
  Header(id, payload.size());
  // Taken after the header, so adding the offsets within the payload gives positions in the whole
  // buffer.
  const uint64_t dataOffset = Tell();
  Raw(payload);
  lastFrames.clear();
  const std::vector<uint64_t> offsets = FrameOffsets(block);
  for (size_t i = 0; i < offsets.size(); ++i)
    lastFrames.push_back({dataOffset + offsets[i], block.frames[i].size()});
}

EbmlWriter& EbmlWriter::SimpleBlock(const Block& block) {
  WriteBlock(ids::kSimpleBlock, block);
  return *this;
}

EbmlWriter& EbmlWriter::BlockGroup(const Block& block, const BlockGroupOptions& options) {
  // Open reserves the group's size field at full length, so patching it at Close leaves the frame
  // positions just recorded valid.
  Open(ids::kBlockGroup);
  WriteBlock(ids::kBlock, block);
  if (options.duration) UInt(ids::kBlockDuration, *options.duration);
  for (int64_t reference : options.references) SInt(ids::kReferenceBlock, reference);
  return Close();
}

EbmlWriter& EbmlWriter::EbmlHeader(std::string_view docType, uint64_t docTypeVersion,
                                   uint64_t docTypeReadVersion) {
  // Built in a separate writer so that the size is known when the header is written and takes its
  // shortest form.
  EbmlWriter children;
  children.UInt(ids::kEbmlVersion, 1)
      .UInt(ids::kEbmlReadVersion, 1)
      .UInt(ids::kEbmlMaxIdLength, 4)
      .UInt(ids::kEbmlMaxSizeLength, 8)
      .String(ids::kDocType, docType)
      .UInt(ids::kDocTypeVersion, docTypeVersion)
      .UInt(ids::kDocTypeReadVersion, docTypeReadVersion);
  return Master(ids::kEbml, children);
}

EbmlWriter& EbmlWriter::OpenSegment(const MasterOptions& options) { return Open(ids::kSegment, options); }

EbmlWriter& EbmlWriter::OpenCluster(uint64_t timecode, const MasterOptions& options) {
  // The Cluster stays open for the caller to add blocks and then Close it.
  return Open(ids::kCluster, options).UInt(ids::kTimecode, timecode);
}

}  // namespace vexa::test
