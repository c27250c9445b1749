/*
 * Picks one spot in a Matroska file and damages a copy of the file there. A walk over the
 * undamaged bytes first records where the Clusters and the SimpleBlock flags lie. A generator
 * started from the seed then chooses among those positions, so equal input and seed give equal
 * damage. Cluster indices in the result refer to that first walk, even where the damage moves
 * later bytes.
 */
#include "support/damage.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace vexa::test {

namespace {

// The length is returned with the value because callers add it to their position to reach the next
// field.
struct Vint {
  uint64_t value;
  uint32_t length;
};

// A variable-length integer at pos, with its marker bit kept (an ID) or cleared (a size).
Vint ReadVint(const Bytes& data, uint64_t pos, bool keepMarker) {
  if (pos >= data.size()) throw std::out_of_range("vint past the end");
  const uint8_t first = data[pos];
  // The count of leading zero bits in the first byte gives the length. For 40 02, bit 0x80 is
  // clear and 0x40 is set, so the length is 2 and the size read is 2.
  uint32_t length = 1;
  while (length <= 8 && (first & (0x80 >> (length - 1))) == 0) ++length;
  // A first byte of 0 has no marker bit and leaves the loop with length 9, so it throws here, as
  // does an integer cut off by the end of the data.
  if (length > 8 || pos + length > data.size()) throw std::out_of_range("bad vint");
  uint64_t value = keepMarker ? first : (first & (0xFF >> length));
  for (uint32_t i = 1; i < length; ++i) value = (value << 8) | data[pos + i];
  return {value, length};
}

// A size at pos rewritten with the same length.
void WriteSize(Bytes& data, uint64_t pos, uint32_t length, uint64_t value) {
  // Filled from the last byte backwards, with the marker bit added afterwards because the loop
  // overwrites the first byte. The value must stay below 2^(7*length) or it runs into the marker:
  // 240 in 2 bytes becomes 40 F0.
  for (uint32_t i = length; i-- > 0;) {
    data[pos + i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  data[pos] |= static_cast<uint8_t>(0x80 >> (length - 1));
}

}  // namespace

// Records the position of each Cluster's ID, in ascending order. A header that cannot be read
// throws std::out_of_range out of the walk.
FileLayout LayoutOf(const Bytes& data) {
  FileLayout layout;
  uint64_t pos = 0;
  const Vint ebmlId = ReadVint(data, pos, true);
  const Vint ebmlSize = ReadVint(data, pos + ebmlId.length, false);
  pos += ebmlId.length + ebmlSize.length + ebmlSize.value;
  const Vint segmentId = ReadVint(data, pos, true);
  const Vint segmentSize = ReadVint(data, pos + segmentId.length, false);
  // Just the Segment's header is stepped over, so the loop starts at its first child. The
  // Segment's size is not consulted: the walk runs to the end of the data.
  pos += segmentId.length + segmentSize.length;
  while (pos < data.size()) {
    const Vint id = ReadVint(data, pos, true);
    const Vint size = ReadVint(data, pos + id.length, false);
    const uint64_t start = pos + id.length + size.length;
    // A Cluster may declare more bytes than the file has; the clamp keeps the child loop inside
    // the data.
    const uint64_t end = std::min<uint64_t>(start + size.value, data.size());
    if (id.value == ids::kCluster) {
      layout.clusters.push_back(pos);
      layout.clusterEnds.push_back(end);
      for (uint64_t child = start; child < end;) {
        const Vint childId = ReadVint(data, child, true);
        const Vint childSize = ReadVint(data, child + childId.length, false);
        const uint64_t childData = child + childId.length + childSize.length;
        if (childId.value == ids::kSimpleBlock) {
          const Vint track = ReadVint(data, childData, false);
          // The track number is followed by two timecode bytes and then the flags. With a one-byte
          // track number the flags are at childData + 3.
          layout.simpleBlockFlags.push_back(childData + track.length + 2);
        }
        child = childData + childSize.value;
      }
    }
    pos = start + size.value;
  }
  return layout;
}

std::string DamageName(DamageKind kind) {
  switch (kind) {
    case DamageKind::kLacingBits:
      return "LacingBits";
    case DamageKind::kZeroed4K:
      return "Zeroed4K";
    case DamageKind::kClusterSizeTooLarge:
      return "ClusterSizeTooLarge";
    case DamageKind::kGarbageBetweenClusters:
      return "GarbageBetweenClusters";
  }
  // Reached by a value outside the enumerators.
  return "?";
}

DamagedFile Damage(const Bytes& file, DamageKind kind, uint32_t seed) {
  const FileLayout layout = LayoutOf(file);
  std::mt19937 random(seed);
  // Returns an index into positions, not a position. In a file of 1000 bytes the candidates lie
  // from 250 to 749; without any it throws, since the modulo below needs a nonempty list.
  const auto inMiddle = [&](const std::vector<uint64_t>& positions) {
    std::vector<size_t> middle;
    for (size_t i = 0; i < positions.size(); ++i) {
      if (positions[i] >= file.size() / 4 && positions[i] < file.size() * 3 / 4) middle.push_back(i);
    }
    if (middle.empty()) throw std::runtime_error("nothing in the middle of the file");
    return middle[random() % middle.size()];
  };
  // The last Cluster starting at or before pos, or -1 before the first. With Clusters at 100 and
  // 500, position 300 gives 0 and 500 gives 1. A position in an element after a Cluster still
  // counts as that Cluster's.
  const auto clusterOf = [&](uint64_t pos) {
    const auto it = std::upper_bound(layout.clusters.begin(), layout.clusters.end(), pos);
    return static_cast<int>(it - layout.clusters.begin()) - 1;
  };
  DamagedFile damaged;
  damaged.bytes = file;
  switch (kind) {
    case DamageKind::kLacingBits: {
      const uint64_t flags = layout.simpleBlockFlags[inMiddle(layout.simpleBlockFlags)];
      // Flipping both bits changes the lacing mode whatever it was: 0 and 3 swap, and so do 1 and
      // 2.
      damaged.bytes[flags] ^= 0x06;
      damaged.firstCluster = damaged.lastCluster = clusterOf(flags);
      damaged.what = "lacing bits flipped at " + std::to_string(flags);
      break;
    }
    case DamageKind::kZeroed4K: {
      // Starts in the middle half like the other kinds, but at an arbitrary byte, so it can hit
      // headers as well as frame data.
      const uint64_t at = file.size() / 4 + random() % (file.size() / 2);
      std::fill(damaged.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                damaged.bytes.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(at + 4096, file.size())), 0);
      // The zeroes may reach into the next Cluster.
      damaged.firstCluster = clusterOf(at);
      damaged.lastCluster = clusterOf(at + 4095);
      damaged.what = "4 KiB zeroed at " + std::to_string(at);
      break;
    }
    case DamageKind::kClusterSizeTooLarge: {
      const size_t c = inMiddle(layout.clusters);
      const uint64_t at = layout.clusters[c];
      const Vint id = ReadVint(file, at, true);
      const Vint size = ReadVint(file, at + id.length, false);
      // Rewriting the size at its old length keeps every byte after it in place; the Cluster
      // merely claims the 40 bytes that follow it.
      WriteSize(damaged.bytes, at + id.length, size.length, size.value + 40);
      damaged.firstCluster = damaged.lastCluster = static_cast<int>(c);
      damaged.what = "Cluster size 40 bytes too large at " + std::to_string(at);
      break;
    }
    case DamageKind::kGarbageBetweenClusters: {
      const size_t c = inMiddle(layout.clusters);
      Bytes noise(1000);
      for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
      // Everything from this Cluster on moves by 1000 bytes, but no existing byte is changed, so
      // firstCluster and lastCluster stay at -1.
      damaged.bytes.insert(damaged.bytes.begin() + static_cast<std::ptrdiff_t>(layout.clusters[c]), noise.begin(),
                           noise.end());
      damaged.what = "1000 bytes of noise before the Cluster at " + std::to_string(layout.clusters[c]);
      break;
    }
  }
  return damaged;
}

}  // namespace vexa::test
