// Arithmetic on tick counts and offsets taken from the file, which are unchecked: products and
// sums saturate rather than wrap around into small, plausible-looking values.
#pragma once

#include <cstdint>
#include <limits>

inline uint64_t MulSat(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

inline uint64_t AddSat(uint64_t a, uint64_t b) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}
