// Fuzz target: the bytes as the children of a Cluster of unknown size, read as the worker reads
// a Cluster: SimpleBlocks, BlockGroups and their Blocks in every lacing mode. No graph, no
// opening: thousands of inputs a second. Every frame described must lie inside the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "demux/cluster.h"
#include "ebml/ebml_input.h"
#include "ebml/ifile.h"
#include "bytes_file.h"
#include "fuzz_targets.h"

using fuzz::BytesFile;

int FuzzBlocks(const uint8_t* data, size_t size) {
  BytesFile file(data, size);
  EbmlInput input;
  if (!input.OpenInput(&file)) return 0;
  FrameList frames;
  ClusterReadState state(frames);
  fuzz::UnknownSizeCluster(state);
  LoadCluster(input, state);
  for (const FrameEntry& frame : frames) {
    if (frame.framePosition > size || frame.frameSize > size - frame.framePosition) __builtin_trap();
  }
  input.CloseInput();
  return 0;
}

VEXA_FUZZ_ENTRY(FuzzBlocks)
