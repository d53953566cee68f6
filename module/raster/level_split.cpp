// The level split of a line's bytes: output bytes from .. to - 1 come from a
// table per nibble, and no byte outside from .. to - 1 is read or written.
#include "raster/level_split.h"

#include <bit>

#if defined(INKBAND_X86_64)
#include <immintrin.h>
#endif

namespace inkband {
namespace {

// A level table per nibble: 16 entries, those of 8 and more 0.
struct NibbleTable {
  uint8_t low[16];   // the value for a pixel in the low nibble
  uint8_t high[16];  // the same, shifted into the high nibble
};

NibbleTable MakeNibbleTable(const uint8_t (&levels)[8]) {
  NibbleTable t{};
  for (int v = 0; v < 8; ++v) {
    t.low[v] = static_cast<uint8_t>(levels[v] & 0x0F);
    t.high[v] = static_cast<uint8_t>(t.low[v] << 4);
  }
  return t;
}

inline uint8_t SplitByte(const NibbleTable &t, uint8_t x) { return t.high[x >> 4] | t.low[x & 0x0F]; }

// Notes byte k's value v; a conditional move, not a branch.
inline void Note(WrittenInk &ink, int32_t k, uint8_t v) {
  ink.first = (v != 0 && ink.first < 0) ? k : ink.first;
  ink.last = v != 0 ? k : ink.last;
}

// Notes the non-zero bytes of a block at k, one bit per byte.
inline void NoteBits(WrittenInk &ink, int32_t k, uint64_t nonZero) {
  if (nonZero == 0) return;
  if (ink.first < 0) ink.first = k + std::countr_zero(nonZero);
  ink.last = k + 63 - std::countl_zero(nonZero);
}

void SplitPlain(const uint8_t *in, int32_t from, int32_t to, const NibbleTable &ta, const NibbleTable &tb,
                uint8_t *a, uint8_t *b, WrittenInk &inkA, WrittenInk &inkB) {
  for (int32_t k = from; k < to; ++k) {
    const uint8_t va = SplitByte(ta, in[k]), vb = SplitByte(tb, in[k]);
    a[k] = va;
    b[k] = vb;
    Note(inkA, k, va);
    Note(inkB, k, vb);
  }
}

#if defined(INKBAND_X86_64)
INKBAND_TARGET_SSSE3 void SplitSsse3(const uint8_t *in, int32_t from, int32_t to, const NibbleTable &ta,
                                     const NibbleTable &tb, uint8_t *a, uint8_t *b, WrittenInk &inkA,
                                     WrittenInk &inkB) {
  if (to - from < 16) return SplitPlain(in, from, to, ta, tb, a, b, inkA, inkB);
  const __m128i lowA = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ta.low));
  const __m128i highA = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ta.high));
  const __m128i lowB = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tb.low));
  const __m128i highB = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tb.high));
  const __m128i nibble = _mm_set1_epi8(0x0F), zero = _mm_setzero_si128();
  // Blocks of 16; the last one ends at `to`, going over bytes again.
  for (int32_t next = from;; next += 16) {
    const int32_t k = next + 16 <= to ? next : to - 16;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
    const __m128i lo = _mm_and_si128(x, nibble), hi = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    const __m128i va = _mm_or_si128(_mm_shuffle_epi8(lowA, lo), _mm_shuffle_epi8(highA, hi));
    const __m128i vb = _mm_or_si128(_mm_shuffle_epi8(lowB, lo), _mm_shuffle_epi8(highB, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(a + k), va);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(b + k), vb);
    NoteBits(inkA, k, ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(va, zero))) & 0xFFFF);
    NoteBits(inkB, k, ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(vb, zero))) & 0xFFFF);
    if (k + 16 == to) break;
  }
}

INKBAND_TARGET_AVX2 void SplitAvx2(const uint8_t *in, int32_t from, int32_t to, const NibbleTable &ta,
                                   const NibbleTable &tb, uint8_t *a, uint8_t *b, WrittenInk &inkA,
                                   WrittenInk &inkB) {
  if (to - from < 32) return SplitSsse3(in, from, to, ta, tb, a, b, inkA, inkB);
  const __m256i lowA = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ta.low)));
  const __m256i highA = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ta.high)));
  const __m256i lowB = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(tb.low)));
  const __m256i highB = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(tb.high)));
  const __m256i nibble = _mm256_set1_epi8(0x0F), zero = _mm256_setzero_si256();
  // Blocks of 32; the last one ends at `to`, going over bytes again.
  for (int32_t next = from;; next += 32) {
    const int32_t k = next + 32 <= to ? next : to - 32;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + k));
    const __m256i lo = _mm256_and_si256(x, nibble), hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    const __m256i va = _mm256_or_si256(_mm256_shuffle_epi8(lowA, lo), _mm256_shuffle_epi8(highA, hi));
    const __m256i vb = _mm256_or_si256(_mm256_shuffle_epi8(lowB, lo), _mm256_shuffle_epi8(highB, hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(a + k), va);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(b + k), vb);
    NoteBits(inkA, k, ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(va, zero))));
    NoteBits(inkB, k, ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(vb, zero))));
    if (k + 32 == to) break;
  }
}

// A table of 16 bytes in each of the four 128-bit lanes. (The masked form:
// GCC 12 warns of the unmasked one's undefined source.)
INKBAND_TARGET_AVX512 INKBAND_ALWAYS_INLINE __m512i Broadcast512(const uint8_t (&table)[16]) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i *>(table)));
}

INKBAND_TARGET_AVX512 void SplitAvx512(const uint8_t *in, int32_t from, int32_t to, const NibbleTable &ta,
                                       const NibbleTable &tb, uint8_t *a, uint8_t *b, WrittenInk &inkA,
                                       WrittenInk &inkB) {
  if (to - from < 64) return SplitAvx2(in, from, to, ta, tb, a, b, inkA, inkB);
  const __m512i lowA = Broadcast512(ta.low), highA = Broadcast512(ta.high);
  const __m512i lowB = Broadcast512(tb.low), highB = Broadcast512(tb.high);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  // Blocks of 64; the last one ends at `to`, going over bytes again.
  for (int32_t next = from;; next += 64) {
    const int32_t k = next + 64 <= to ? next : to - 64;
    const __m512i x = _mm512_loadu_si512(in + k);
    const __m512i lo = _mm512_and_si512(x, nibble);
    const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble);
    const __m512i va = _mm512_or_si512(_mm512_shuffle_epi8(lowA, lo), _mm512_shuffle_epi8(highA, hi));
    const __m512i vb = _mm512_or_si512(_mm512_shuffle_epi8(lowB, lo), _mm512_shuffle_epi8(highB, hi));
    _mm512_storeu_si512(a + k, va);
    _mm512_storeu_si512(b + k, vb);
    NoteBits(inkA, k, _mm512_test_epi8_mask(va, va));
    NoteBits(inkB, k, _mm512_test_epi8_mask(vb, vb));
    if (k + 64 == to) break;
  }
}
#endif

void SplitWhole(InstructionSet set, const uint8_t *in, int32_t from, int32_t to, const NibbleTable &ta,
                const NibbleTable &tb, uint8_t *a, uint8_t *b, WrittenInk &inkA, WrittenInk &inkB) {
#if defined(INKBAND_X86_64)
  if (set == InstructionSet::Avx512) return SplitAvx512(in, from, to, ta, tb, a, b, inkA, inkB);
  if (set == InstructionSet::Avx2) return SplitAvx2(in, from, to, ta, tb, a, b, inkA, inkB);
  if (set == InstructionSet::Ssse3) return SplitSsse3(in, from, to, ta, tb, a, b, inkA, inkB);
#else
  (void)set;
#endif
  SplitPlain(in, from, to, ta, tb, a, b, inkA, inkB);
}

}  // namespace

void SplitLevels(InstructionSet set, const uint8_t *in, int32_t from, int32_t to, uint8_t firstMask,
                 uint8_t lastMask, const uint8_t (&tableA)[8], const uint8_t (&tableB)[8], uint8_t *a,
                 uint8_t *b, WrittenInk &inkA, WrittenInk &inkB) {
  const NibbleTable ta = MakeNibbleTable(tableA), tb = MakeNibbleTable(tableB);
  // The two edge bytes on their own, masked; the bytes between them whole.
  const int32_t last = to - 1;
  const uint8_t head = static_cast<uint8_t>(in[from] & firstMask & (from == last ? lastMask : 0xFF));
  a[from] = SplitByte(ta, head);
  b[from] = SplitByte(tb, head);
  Note(inkA, from, a[from]);
  Note(inkB, from, b[from]);
  if (from == last) return;
  if (last - from > 1) SplitWhole(set, in, from + 1, last, ta, tb, a, b, inkA, inkB);
  const uint8_t tail = static_cast<uint8_t>(in[last] & lastMask);
  a[last] = SplitByte(ta, tail);
  b[last] = SplitByte(tb, tail);
  Note(inkA, last, a[last]);
  Note(inkB, last, b[last]);
}

}  // namespace inkband
