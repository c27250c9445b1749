// Little- and big-endian fields of format blocks and bitstreams, read and written byte by byte
// so that no access depends on alignment.
#pragma once

#include <cstddef>
#include <cstdint>

inline void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
// Reverses the bytes of each whole sample of width bytes; a partial sample at the end stays.
inline void ReverseSampleBytes(uint8_t* data, size_t length, size_t width) {
  for (size_t at = 0; width > 1 && length - at >= width; at += width) {
    for (size_t i = 0, j = width - 1; i < j; ++i, --j) {
      const uint8_t byte = data[at + i];
      data[at + i] = data[at + j];
      data[at + j] = byte;
    }
  }
}

inline uint32_t GetLE16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}
inline uint32_t GetBE16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]);
}
