// Builds EBML bytes for test fixtures, so that a fixture reads as what it means: element
// headers with chosen ID and size lengths, unknown sizes, values of each kind, nested masters
// with patched (or deliberately wrong) sizes, SimpleBlocks and BlockGroups in every lacing mode,
// Void and CRC-32 elements, an EBML header and Segment/Cluster skeletons. Malformed input that
// the builders cannot express goes in with Raw.
//
// Misuse (a value that does not fit the chosen width, Close without Open, unequal frames for
// fixed lacing) throws std::invalid_argument: it is a bug in the fixture.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "schema/element_ids.h"

namespace vexa::test {

using Bytes = std::vector<uint8_t>;

// The element IDs, as the schema names them.
namespace ids = ::matroska_ids;

// The ID's significant bytes, big-endian (0xAE -> AE, 0x1A45DFA3 -> 1A 45 DF A3).
Bytes EncodeId(uint32_t id);
// A size-style variable-length integer. length 0 picks the shortest that does not read as an
// unknown size; an explicit length 1-8 may hold any value below 2^(7*length).
Bytes EncodeSize(uint64_t value, int length = 0);
// The all-ones size of the given length (0xFF; 0x7F 0xFF; ...; 0x01 and seven 0xFF).
Bytes UnknownSize(int length = 1);
// A signed difference as EBML lacing stores it: value + 2^(7*length-1) - 1 as a size-style
// integer; length 0 picks the shortest.
Bytes EncodeSignedVint(int64_t value, int length = 0);
// Big-endian values. width -1 picks the shortest (1 byte for 0); any other width pads with
// leading zero (or, for a negative SInt, 0xFF) bytes, so 0 and 9 bytes are possible too.
Bytes UIntBytes(uint64_t value, int width = -1);
Bytes SIntBytes(int64_t value, int width = -1);
// width 4 (single precision) or 8.
Bytes FloatBytes(double value, int width = 8);
// n bytes of recognisable content that differ with seed, for frame data.
Bytes Pattern(size_t n, uint8_t seed = 0);
Bytes Concat(std::initializer_list<Bytes> parts);

enum class Lacing { kNone = 0, kXiph = 1, kFixed = 2, kEbml = 3 };

// One SimpleBlock or Block. Lacing sizes are derived from the frames (at least two for a laced
// block); fixed lacing needs frames of equal size.
struct Block {
  uint64_t track = 1;
  int16_t timecode = 0;
  bool keyframe = false;     // 0x80
  bool invisible = false;    // 0x08
  bool discardable = false;  // 0x01
  Lacing lacing = Lacing::kNone;
  std::vector<Bytes> frames;
  int trackLength = 0;  // length of the track number's integer; 0 for the shortest
};

// The data of a SimpleBlock or Block element: track number, timecode, flags, lace header, frames.
Bytes BlockPayload(const Block& block);
// Offset of each frame's first byte within BlockPayload(block).
std::vector<uint64_t> FrameOffsets(const Block& block);

struct BlockGroupOptions {
  std::optional<uint64_t> duration;  // BlockDuration
  std::vector<int64_t> references;   // one ReferenceBlock each, in order
};

struct MasterOptions {
  // Length of the size field. 0: the shortest for Master, 8 for Open (whose size is patched
  // at Close).
  int sizeLength = 0;
  bool unknownSize = false;              // all-ones size of sizeLength (1 when 0)
  std::optional<uint64_t> declaredSize;  // written instead of the real size

  static MasterOptions WithSizeLength(int length) {
    MasterOptions options;
    options.sizeLength = length;
    return options;
  }
  static MasterOptions Unknown(int length = 1) {
    MasterOptions options;
    options.sizeLength = length;
    options.unknownSize = true;
    return options;
  }
  static MasterOptions Declared(uint64_t size, int length = 0) {
    MasterOptions options;
    options.sizeLength = length;
    options.declaredSize = size;
    return options;
  }
};

// Where a frame of the last block written lies, relative to the start of the writer's bytes.
struct FrameSpan {
  uint64_t offset;
  uint64_t size;
};

class EbmlWriter {
 public:
  EbmlWriter& Raw(const Bytes& bytes);
  EbmlWriter& Raw(std::initializer_list<uint8_t> bytes);

  // A header alone: ID bytes and a size field (length 0: shortest).
  EbmlWriter& Header(uint32_t id, uint64_t dataSize, int sizeLength = 0);
  EbmlWriter& UnknownHeader(uint32_t id, int sizeLength = 1);
  // Header and data.
  EbmlWriter& Element(uint32_t id, const Bytes& data, int sizeLength = 0);

  EbmlWriter& UInt(uint32_t id, uint64_t value, int width = -1);
  EbmlWriter& SInt(uint32_t id, int64_t value, int width = -1);
  EbmlWriter& Float(uint32_t id, double value, int width = 8);
  EbmlWriter& String(uint32_t id, std::string_view value);
  EbmlWriter& Binary(uint32_t id, const Bytes& value);
  // The bytes in file order (16 for a well-formed UID).
  EbmlWriter& Uid(uint32_t id, const Bytes& value);
  // A Void element with dataSize zero bytes of data.
  EbmlWriter& Void(uint64_t dataSize, int sizeLength = 0);
  // A CRC-32 element: 4 bytes, little-endian, as Matroska stores it (never verified here).
  EbmlWriter& Crc32(uint32_t value = 0);

  // A master element around children built separately.
  EbmlWriter& Master(uint32_t id, const EbmlWriter& children, const MasterOptions& options = {});
  // A master element whose children follow until the matching Close; the header is written
  // now, so offsets taken with Tell stay valid, and its size is patched at Close.
  EbmlWriter& Open(uint32_t id, const MasterOptions& options = {});
  EbmlWriter& Close();

  EbmlWriter& SimpleBlock(const Block& block);
  EbmlWriter& BlockGroup(const Block& block, const BlockGroupOptions& options = {});

  // EBMLVersion 1, EBMLReadVersion 1, EBMLMaxIDLength 4, EBMLMaxSizeLength 8 and the DocType.
  EbmlWriter& EbmlHeader(std::string_view docType = "matroska", uint64_t docTypeVersion = 4,
                         uint64_t docTypeReadVersion = 2);
  EbmlWriter& OpenSegment(const MasterOptions& options = {});
  // Opens a Cluster and writes its Timecode.
  EbmlWriter& OpenCluster(uint64_t timecode, const MasterOptions& options = {});

  // Offset at which the next element starts.
  uint64_t Tell() const { return written.size(); }
  size_t Depth() const { return open.size(); }
  // The frames of the last SimpleBlock or BlockGroup written.
  const std::vector<FrameSpan>& LastFrames() const { return lastFrames; }
  // The bytes so far (masters still open have their placeholder sizes).
  const Bytes& Data() const { return written; }

 private:
  struct OpenMaster {
    uint64_t sizeOffset;
    uint64_t dataOffset;
    int sizeLength;
    bool unknownSize;
    std::optional<uint64_t> declaredSize;
  };
  void WriteBlock(uint32_t id, const Block& block);

  Bytes written;
  std::vector<OpenMaster> open;
  std::vector<FrameSpan> lastFrames;
};

}  // namespace vexa::test
