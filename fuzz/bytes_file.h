// A byte source over the fuzzer's bytes, and a Cluster of unknown size over them, for the
// targets that read without a graph.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "demux/cluster.h"
#include "ebml/ifile.h"

namespace fuzz {

class BytesFile final : public iFile {
 public:
  BytesFile(const uint8_t* data, size_t size) : data(data), size(size) {}
  ULONG Read(BYTE* buffer, ULONG count) override {
    const size_t n = std::min<size_t>(count, size - position);
    if (n != 0) std::memcpy(buffer, data + position, n);
    position += n;
    return static_cast<ULONG>(n);
  }
  ULONG ReadAt(BYTE* buffer, ULONG count, LONGLONG position) override {
    if (position < 0 || static_cast<uint64_t>(position) >= size) return 0;
    const size_t n = std::min<size_t>(count, size - static_cast<size_t>(position));
    std::memcpy(buffer, data + position, n);
    return static_cast<ULONG>(n);
  }
  LONGLONG Length() override { return static_cast<LONGLONG>(size); }
  LONGLONG Seek(LONGLONG offset, DWORD origin) override {
    if (origin != 0 || offset < 0) return -1;
    position = std::min(static_cast<size_t>(offset), size);
    return 0;
  }
  LONGLONG Tell() override { return static_cast<LONGLONG>(position); }

 private:
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};

// Makes the state's Cluster one of unknown size, so that its data runs to the input's end.
inline void UnknownSizeCluster(ClusterReadState& state) {
  state.header.idBytes[0] = 0x1F;
  state.header.idBytes[1] = 0x43;
  state.header.idBytes[2] = 0xB6;
  state.header.idBytes[3] = 0x75;
  state.header.sizeBytes[0] = 0xFF;
}

}  // namespace fuzz
