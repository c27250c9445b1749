/*
 * Builds byte vectors for test frames by joining parts, framing units with start codes or lengths,
 * and compressing with zlib.
 */
#include "support/frame_bytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace vexa::test {

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> StartCoded(std::initializer_list<std::vector<uint8_t>> units) {
  std::vector<uint8_t> frame;
  for (const std::vector<uint8_t>& u : units) {
    frame.insert(frame.end(), {0, 0, 0, 1});
    frame.insert(frame.end(), u.begin(), u.end());
  }
  return frame;
}

std::vector<uint8_t> LengthPrefixed(const std::vector<uint8_t>& unit) {
  const size_t n = unit.size();
  // The most significant byte comes first: a unit of 258 bytes gets 00 00 01 02. The length must
  // fit in 32 bits.
  std::vector<uint8_t> out = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                              static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
  // compressBound gives the worst-case size, so the buffer is large enough; compress2 then
  // replaces size with the length really written, and the resize trims the rest.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

}  // namespace vexa::test
