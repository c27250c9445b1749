// MD5 (RFC 1321), for fingerprinting the bytes of delivered samples so that tests can compare
// them with what ffmpeg or mkvextract report. Not for anything that needs a secure hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa {

class Md5 {
 public:
  using Digest = std::array<uint8_t, 16>;

  Md5();
  void Update(const void* data, size_t size);
  // The digest of everything given so far; the object is then reset for a new message.
  Digest Final();

  // The digest of one buffer, and its usual text form (32 lower-case hex digits).
  static Digest Of(const void* data, size_t size);
  static std::string Hex(const Digest& digest);
  static std::string HexOf(const void* data, size_t size) { return Hex(Of(data, size)); }

 private:
  void Reset();
  void Transform(const uint8_t block[64]);

  uint32_t state[4];
  uint64_t length;  // bytes given so far
  uint8_t buffer[64];
};

}  // namespace vexa
