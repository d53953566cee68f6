// Byte moves of a few fixed sizes, which the compiler makes single
// instructions of, for the short copies of the run coder.
#ifndef INKBAND_ENCODE_BYTE_MOVES_H
#define INKBAND_ENCODE_BYTE_MOVES_H

#include <cstdint>
#include <cstring>

#include "context/instruction_set.h"

namespace inkband {

// Copies 1 to 128 bytes in two fixed-size moves that overlap, without
// touching a byte outside the n. (No loop: the compiler would turn one into
// a call of memcpy.)
INKBAND_ALWAYS_INLINE void CopyShort(uint8_t *dest, const uint8_t *src, int32_t n) {
  if (n >= 64) {
    std::memcpy(dest, src, 64);
    std::memcpy(dest + n - 64, src + n - 64, 64);
  } else if (n >= 32) {
    std::memcpy(dest, src, 32);
    std::memcpy(dest + n - 32, src + n - 32, 32);
  } else if (n >= 16) {
    std::memcpy(dest, src, 16);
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

// 32 bytes in two 16-byte moves, or in one where the code is built for
// `kSet` AVX2 or wider. (GCC moves a memcpy of 32 bytes in halves even
// there; its 32-byte vectors outside such code go through the stack.)
template <InstructionSet kSet>
INKBAND_ALWAYS_INLINE void Copy32(uint8_t *dest, const uint8_t *src) {
#if defined(INKBAND_X86_64)
  if constexpr (kSet >= InstructionSet::Avx2) {
    typedef uint8_t Bytes32 __attribute__((vector_size(32), aligned(1), may_alias));
    *reinterpret_cast<Bytes32 *>(dest) = *reinterpret_cast<const Bytes32 *>(src);
    return;
  }
#endif
  std::memcpy(dest, src, 32);
}

}  // namespace inkband

#endif
