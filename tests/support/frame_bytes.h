// Frame payloads for hand-built fixtures: byte strings joined, NAL units in start-code form and
// with a 4-byte length in front, and zlib data as a compressed track stores it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vexa::test {

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts);

// Each unit after a 4-byte start code (00 00 00 01).
std::vector<uint8_t> StartCoded(std::initializer_list<std::vector<uint8_t>> units);
// The unit after its length as a 4-byte big-endian number.
std::vector<uint8_t> LengthPrefixed(const std::vector<uint8_t>& unit);

// The bytes compressed by zlib at its best level (the test fails when zlib does).
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data);

}  // namespace vexa::test
