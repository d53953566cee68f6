// The equal bits of 64 bytes, one instruction set each: bit i is set where
// byte i equals byte i + 1. Each reads the 65 bytes p[0] to p[64].
//
// Plain `inline`, not always: code that is not built for a set can still
// name its function, and the compiler inlines it once that code sits in a
// function that is (as the coders' loops do).
#ifndef INKBAND_ENCODE_EQUAL_BITS_H
#define INKBAND_ENCODE_EQUAL_BITS_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "context/instruction_set.h"

#if defined(INKBAND_X86_64)
#include <immintrin.h>
#endif

namespace inkband {

struct EqualBitsPlain {
  static inline uint64_t Of(const uint8_t *p) {
    uint64_t bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
      for (int j = 0; j < 8; ++j) {
        uint64_t x, y;
        std::memcpy(&x, p + 8 * j, 8);
        std::memcpy(&y, p + 8 * j + 1, 8);
        const uint64_t d = x ^ y;
        // The top bit of every zero byte of d, then those 8 bits gathered
        // into one byte.
        const uint64_t zero = ~(((d & kLow7) + kLow7) | d | kLow7);
        bits |= ((zero >> 7) * 0x0102040810204080ull >> 56) << (8 * j);
      }
    } else {
      for (int i = 0; i < 64; ++i) bits |= static_cast<uint64_t>(p[i] == p[i + 1]) << i;
    }
    return bits;
  }
};

#if defined(INKBAND_X86_64)
struct EqualBitsSse2 {
  static inline uint64_t Of(const uint8_t *p) {
    uint64_t bits = 0;
    for (int j = 0; j < 4; ++j) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * j));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * j + 1));
      bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))) << (16 * j);
    }
    return bits;
  }
};

struct EqualBitsAvx2 {
  INKBAND_TARGET_AVX2 static inline uint64_t Of(const uint8_t *p) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 33));
    const uint32_t low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a0, b0)));
    const uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a1, b1)));
    return static_cast<uint64_t>(high) << 32 | low;
  }
};

struct EqualBitsAvx512 {
  INKBAND_TARGET_AVX512 static inline uint64_t Of(const uint8_t *p) {
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_loadu_si512(p + 1));
  }
};
#endif

}  // namespace inkband

#endif
