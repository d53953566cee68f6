// Byte moves of a few fixed sizes, which the compiler makes single
// instructions of, for the short copies of the run coder.
#ifndef INKBAND_ENCODE_BYTE_MOVES_H
#define INKBAND_ENCODE_BYTE_MOVES_H

#include <cstdint>
#include <cstring>

#include "context/instruction_set.h"

namespace inkband {

// Copies 1 to 128 bytes in a few fixed-size moves, the last one overlapping,
// without touching a byte outside the n.
INKBAND_ALWAYS_INLINE void CopyShort(uint8_t *dest, const uint8_t *src, int32_t n) {
  if (n >= 16) {
    for (int32_t i = 0; i + 16 < n; i += 16) std::memcpy(dest + i, src + i, 16);
    std::memcpy(dest + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(dest, src, 8);
    std::memcpy(dest + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dest, src, 4);
    std::memcpy(dest + n - 4, src + n - 4, 4);
  } else {
    dest[0] = src[0];
    dest[n / 2] = src[n / 2];
    dest[n - 1] = src[n - 1];
  }
}

// 64 bytes moved in two 32-byte halves: one instruction each where the
// coder is built for AVX2, two elsewhere.
INKBAND_ALWAYS_INLINE void Copy64(uint8_t *dest, const uint8_t *src) {
  std::memcpy(dest, src, 32);
  std::memcpy(dest + 32, src + 32, 32);
}

}  // namespace inkband

#endif
