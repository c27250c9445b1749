// Damage done to real files, for the tests that compare what survives with what ffprobe still
// reads: one small damage in one place, chosen from the middle of the file by a seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ebml_writer.h"

namespace vexa::test {

// Where a file's Clusters and SimpleBlocks lie, by a walk over its EBML (the EBML header, the
// Segment's children, each Cluster's children).
struct FileLayout {
  std::vector<uint64_t> clusters;        // each Cluster's first byte
  std::vector<uint64_t> clusterEnds;     // and the byte after its end
  std::vector<uint64_t> simpleBlockFlags;  // the flags byte of each SimpleBlock
};
FileLayout LayoutOf(const Bytes& file);

enum class DamageKind {
  kLacingBits,           // the two lacing bits of one SimpleBlock flipped
  kZeroed4K,             // 4 KiB zeroed at one place
  kClusterSizeTooLarge,  // a Cluster's size 40 bytes larger: it runs into the next
  kGarbageBetweenClusters,  // 1000 bytes of noise inserted before a Cluster
};
std::string DamageName(DamageKind kind);

struct DamagedFile {
  Bytes bytes;
  // The Clusters (indices into the undamaged file's layout, first to last) whose frames the
  // damage may cost; first -1 when it may cost none.
  int firstCluster = -1;
  int lastCluster = -1;
  std::string what;  // "lacing bits flipped at 123456"
};
// The damage of this kind chosen by seed from the middle half of the file.
DamagedFile Damage(const Bytes& file, DamageKind kind, uint32_t seed);

}  // namespace vexa::test
