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
#include "fuzz_targets.h"

namespace {

// A byte source over the fuzzer's bytes.
class BytesFile final : public iFile {
 public:
  BytesFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  ULONG Read(BYTE* buffer, ULONG count) override {
    const size_t n = std::min<size_t>(count, size_ - position_);
    if (n != 0) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return static_cast<ULONG>(n);
  }
  ULONG ReadAt(BYTE* buffer, ULONG count, LONGLONG position) override {
    if (position < 0 || static_cast<uint64_t>(position) >= size_) return 0;
    const size_t n = std::min<size_t>(count, size_ - static_cast<size_t>(position));
    std::memcpy(buffer, data_ + position, n);
    return static_cast<ULONG>(n);
  }
  ULONG Write(const BYTE*, ULONG) override { return 0; }
  LONGLONG Length() override { return static_cast<LONGLONG>(size_); }
  LONGLONG Seek(LONGLONG offset, DWORD origin) override {
    if (origin != 0 || offset < 0) return -1;
    position_ = std::min(static_cast<size_t>(offset), size_);
    return 0;
  }
  LONGLONG Tell() override { return static_cast<LONGLONG>(position_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace

int FuzzBlocks(const uint8_t* data, size_t size) {
  BytesFile file(data, size);
  EbmlInput input;
  if (!input.OpenInput(&file)) return 0;
  FrameList frames;
  ClusterReadState state(frames);
  // A Cluster of unknown size whose data is the input.
  state.header.idBytes[0] = 0x1F;
  state.header.idBytes[1] = 0x43;
  state.header.idBytes[2] = 0xB6;
  state.header.idBytes[3] = 0x75;
  state.header.sizeBytes[0] = 0xFF;
  LoadCluster(input, state);
  for (const FrameEntry& frame : frames) {
    if (frame.framePosition > size || frame.frameSize > size - frame.framePosition) __builtin_trap();
  }
  input.CloseInput();
  return 0;
}

VEXA_FUZZ_ENTRY(FuzzBlocks)
