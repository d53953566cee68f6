// Zero-byte scans over a line: whole blocks compared at once, the last
// partial one in a load that ends at the range's end, so no byte outside the
// range is read.
#include "raster/ink_scan.h"

#include <bit>
#include <cstring>

#include "context/instruction_set.h"

#if defined(INKBAND_X86_64)
#include <emmintrin.h>
#endif

namespace inkband {
namespace {

#if defined(INKBAND_X86_64)
// Bit k set when byte k of the 16 at p is not zero.
inline uint32_t NonZero16(const uint8_t *p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFF;
}

// Whether any of the 64 bytes at p is not zero.
inline bool AnyNonZero64(const uint8_t *p) {
  const __m128i *v = reinterpret_cast<const __m128i *>(p);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                   _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}
#else
// Bit k set when byte k of the 8 at p is not zero.
inline uint32_t NonZero8(const uint8_t *p) {
  uint32_t bits = 0;
  for (int k = 0; k < 8; ++k) bits |= static_cast<uint32_t>(p[k] != 0) << k;
  return bits;
}
inline bool AnyNonZero8(const uint8_t *p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word != 0;
}
#endif

}  // namespace

int32_t FirstNonZeroByte(const uint8_t *data, int32_t from, int32_t to) {
  int32_t i = from;
#if defined(INKBAND_X86_64)
  while (i + 64 <= to && !AnyNonZero64(data + i)) i += 64;
  for (; i + 16 <= to; i += 16)
    if (const uint32_t m = NonZero16(data + i)) return i + std::countr_zero(m);
  if (i < to && to - from >= 16) {
    // The last bytes in one load that ends at `to`, leaving out those already seen.
    const int32_t at = to - 16;
    const uint32_t m = NonZero16(data + at) >> (i - at);
    return m != 0 ? i + std::countr_zero(m) : to;
  }
#else
  for (; i + 8 <= to; i += 8)
    if (AnyNonZero8(data + i)) return i + std::countr_zero(NonZero8(data + i));
#endif
  while (i < to && data[i] == 0) ++i;
  return i;
}

int32_t LastNonZeroByte(const uint8_t *data, int32_t from, int32_t to) {
  int32_t j = to;  // bytes from j on are known to be zero
#if defined(INKBAND_X86_64)
  while (j - 64 >= from && !AnyNonZero64(data + j - 64)) j -= 64;
  for (; j - 16 >= from; j -= 16)
    if (const uint32_t m = NonZero16(data + j - 16)) return j - 16 + 31 - std::countl_zero(m);
  if (j > from && to - from >= 16) {
    // The first bytes in one load that starts at `from`, leaving out those already seen.
    const uint32_t m = NonZero16(data + from) & ((1u << (j - from)) - 1);
    return m != 0 ? from + 31 - std::countl_zero(m) : from - 1;
  }
#else
  for (; j - 8 >= from; j -= 8)
    if (AnyNonZero8(data + j - 8)) return j - 8 + 31 - std::countl_zero(NonZero8(data + j - 8));
#endif
  while (j > from && data[j - 1] == 0) --j;
  return j - 1;
}

}  // namespace inkband
