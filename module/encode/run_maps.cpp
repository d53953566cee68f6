// The run coder's bitmaps in two passes over the line: equal bits from
// vector compares of each byte with the next, 64 at a time; then the heads,
// kept bytes and run starts from the equal bits in 64-bit arithmetic, a
// word at a time in plain code, four or eight words at a time in vectors.
// The plain loop (FindHeadsPlain) is the reference of the vector ones.
#include "encode/run_maps.h"

#include <bit>
#include <cstring>

#include "encode/byte_moves.h"
#include "encode/equal_bits.h"

#if defined(INKBAND_X86_64)
#include <immintrin.h>
#endif

namespace inkband {
namespace {

// The equal bits of `blocks` whole 64-byte blocks, each read with the byte
// after it, one word per block.
template <class Bits>
INKBAND_ALWAYS_INLINE void MapWords(const uint8_t *in, int32_t blocks, uint64_t *equal) {
  for (int32_t k = 0; k < blocks; ++k) equal[k] = Bits::Of(in + 64 * k);
}

void MapWordsPlain(const uint8_t *in, int32_t blocks, uint64_t *equal) {
  MapWords<EqualBitsPlain>(in, blocks, equal);
}

#if defined(INKBAND_X86_64)
void MapWordsSse2(const uint8_t *in, int32_t blocks, uint64_t *equal) { MapWords<EqualBitsSse2>(in, blocks, equal); }

INKBAND_TARGET_AVX2 void MapWordsAvx2(const uint8_t *in, int32_t blocks, uint64_t *equal) {
  MapWords<EqualBitsAvx2>(in, blocks, equal);
}

// Eight words at a time in one store: FindHeadsAvx512 loads them as one,
// which the processor can then take from its store (not from eight).
INKBAND_TARGET_AVX512 void MapWordsAvx512(const uint8_t *in, int32_t blocks, uint64_t *equal) {
  int32_t k = 0;
  for (; k + 8 <= blocks; k += 8) {
    const uint8_t *p = in + 64 * k;
    const __m512i words = _mm512_set_epi64(
        static_cast<int64_t>(EqualBitsAvx512::Of(p + 448)), static_cast<int64_t>(EqualBitsAvx512::Of(p + 384)),
        static_cast<int64_t>(EqualBitsAvx512::Of(p + 320)), static_cast<int64_t>(EqualBitsAvx512::Of(p + 256)),
        static_cast<int64_t>(EqualBitsAvx512::Of(p + 192)), static_cast<int64_t>(EqualBitsAvx512::Of(p + 128)),
        static_cast<int64_t>(EqualBitsAvx512::Of(p + 64)), static_cast<int64_t>(EqualBitsAvx512::Of(p)));
    _mm512_storeu_si512(equal + k, words);
  }
  for (; k < blocks; ++k) equal[k] = EqualBitsAvx512::Of(in + 64 * k);
}
#endif

// The heads, kept bytes and run starts of words 0 .. words - 1 from their
// equal bits (the words around them zero). Beyond `words` it may write
// words that mean nothing.
void FindHeadsPlain(RunMaps &maps, int32_t words) {
  const uint64_t *equal = maps.equal();
  // Whether the byte in front of the word is in a run of three or more;
  // byte 0 counts as following one, so a gap starts there.
  uint64_t runBefore = 1;
  uint64_t carry = 0;  // a gap's leading pairs going on into this word
  for (int32_t k = 0; k < words; ++k) {
    const uint64_t e = equal[k], before = equal[k - 1];
    // Byte i begins three equal bytes, in this word and the one before;
    // byte i is in a run of three or more; byte i - 1 equals byte i.
    const uint64_t triple = e & (e >> 1 | equal[k + 1] << 63);
    const uint64_t tripleBefore = before & (before >> 1 | e << 63);
    const uint64_t run = triple | triple << 1 | triple << 2 | tripleBefore >> 62 | tripleBefore >> 63;
    const uint64_t equalToPrevious = e << 1 | before >> 63;
    const uint64_t gap = ~run;
    const uint64_t paired = gap & (e | equalToPrevious);  // both bytes of each pair of a gap
    const uint64_t single = gap & ~paired;
    const uint64_t gapStart = gap & (run << 1 | runBefore);
    // Adding a gap's start bit carries through its leading paired bytes and
    // stops at its first single byte (or at the gap's end): the bits that
    // change are the leading pairs and that byte.
    const uint64_t sum = paired + gapStart;
    const uint64_t total = sum + carry;
    carry = static_cast<uint64_t>(sum < paired) | static_cast<uint64_t>(total < sum);
    const uint64_t lead = paired ^ total;
    const uint64_t leadingPairs = lead & paired;
    const uint64_t starts = triple & ~equalToPrevious;
    const uint64_t heads = starts | (leadingPairs & e) | (lead & single);
    maps.starts[k] = starts;
    maps.heads[k] = heads;
    maps.kept[k] = heads | (gap & ~leadingPairs);
    runBefore = run >> 63;
  }
}

// The carry into each of up to eight words of a sum that goes on from word
// to word, bit k for word k, and the carry out of the last in `carry`:
// word k carries out when it `overflows`, or when it is all ones and a
// carry comes in. (One binary addition: generate g, propagate p, carries
// into the bits of (g | p) + g + carry.)
INKBAND_ALWAYS_INLINE uint32_t CarriesIn(uint32_t overflows, uint32_t allOnes, uint32_t &carry, int words) {
  const uint32_t g = overflows, p = allOnes & ~overflows;
  const uint32_t sum = (g | p) + g + carry;
  carry = sum >> words & 1;
  return sum ^ (g | p) ^ g;
}

#if defined(INKBAND_X86_64)
// FindHeadsPlain four or eight words at a time, in the same expressions:
// Words is a vector of words, whose operators act on each. The carries of
// the sums go from word to word through CarriesIn.
// (They are read and written with memcpy: the words are 8-byte aligned.)
typedef uint64_t Words4 __attribute__((vector_size(32)));
typedef uint64_t Words8 __attribute__((vector_size(64)));

// The bits of the words at k up to the sums whose carries go on; `first`
// has the bit of the byte in front of byte 0 in the first word.
template <class Words>
struct GapBits {
  Words e, triple, equalToPrevious, gap, paired, single, sum;
};

// `e` holds the words at k, `after` those at k + 1, `before` those at k - 1.
template <class Words>
INKBAND_ALWAYS_INLINE void FindGaps(const Words &e, const Words &after, const Words &before, const Words &first,
                                    GapBits<Words> &g) {
  g.e = e;
  g.triple = g.e & (g.e >> 1 | after << 63);
  const Words tripleBefore = before & (before >> 1 | g.e << 63);
  const Words run = g.triple | g.triple << 1 | g.triple << 2 | tripleBefore >> 62 | tripleBefore >> 63;
  // The top bit of the run bits of the word before (only its own triples
  // reach that far).
  const Words runBefore = (tripleBefore | tripleBefore << 1 | tripleBefore << 2) >> 63 | first;
  g.equalToPrevious = g.e << 1 | before >> 63;
  g.gap = ~run;
  g.paired = g.gap & (g.e | g.equalToPrevious);
  g.single = g.gap & ~g.paired;
  g.sum = g.paired + (g.gap & (run << 1 | runBefore));
}

// The heads, kept bytes and run starts of the words at k, with the carry
// into each word's sum.
template <class Words>
INKBAND_ALWAYS_INLINE void StoreHeads(RunMaps &maps, int32_t k, const GapBits<Words> &g, const Words &carryIn) {
  const Words lead = g.paired ^ (g.sum + carryIn);
  const Words leadingPairs = lead & g.paired;
  const Words starts = g.triple & ~g.equalToPrevious;
  const Words heads = starts | (leadingPairs & g.e) | (lead & g.single);
  const Words kept = heads | (g.gap & ~leadingPairs);
  std::memcpy(maps.starts + k, &starts, sizeof starts);
  std::memcpy(maps.heads + k, &heads, sizeof heads);
  std::memcpy(maps.kept + k, &kept, sizeof kept);
}

INKBAND_TARGET_AVX2 void FindHeadsAvx2(RunMaps &maps, int32_t words) {
  Words4 first = {1, 0, 0, 0};
  uint32_t carry = 0;
  for (int32_t k = 0; k < words; k += 4, first = Words4{}) {
    GapBits<Words4> g;
    Words4 e, after, before;
    std::memcpy(&e, maps.equal() + k, sizeof e);
    std::memcpy(&after, maps.equal() + k + 1, sizeof after);
    std::memcpy(&before, maps.equal() + k - 1, sizeof before);
    FindGaps(e, after, before, first, g);
    const uint32_t overflows = static_cast<uint32_t>(_mm256_movemask_pd(reinterpret_cast<__m256d>(g.sum < g.paired)));
    const uint32_t full = static_cast<uint32_t>(_mm256_movemask_pd(reinterpret_cast<__m256d>(g.sum == ~Words4{})));
    const uint64_t carries = CarriesIn(overflows, full, carry, 4);
    StoreHeads(maps, k, g, Words4{carries, carries >> 1, carries >> 2, carries >> 3} & 1);
  }
}

INKBAND_TARGET_AVX512 void FindHeadsAvx512(RunMaps &maps, int32_t words) {
  Words8 first = {1, 0, 0, 0, 0, 0, 0, 0};
  uint32_t carry = 0;
  for (int32_t k = 0; k < words; k += 8, first = Words8{}) {
    GapBits<Words8> g;
    // The words at k as MapWordsAvx512 stored them; their neighbours from
    // them and the one word on either side. (The masked forms: GCC 12 warns
    // of the unmasked ones' undefined source.)
    const uint64_t *equal = maps.equal();
    const __m512i e = _mm512_loadu_si512(equal + k);
    const __m512i after = _mm512_maskz_alignr_epi64(0xFF, _mm512_set1_epi64(static_cast<int64_t>(equal[k + 8])), e, 1);
    const __m512i before = _mm512_maskz_alignr_epi64(0xFF, e, _mm512_set1_epi64(static_cast<int64_t>(equal[k - 1])), 7);
    FindGaps(reinterpret_cast<Words8>(e), reinterpret_cast<Words8>(after), reinterpret_cast<Words8>(before),
             first, g);
    const __m512i sum = reinterpret_cast<__m512i>(g.sum);
    const uint32_t carries = CarriesIn(_mm512_cmplt_epu64_mask(sum, reinterpret_cast<__m512i>(g.paired)),
                                       _mm512_cmpeq_epi64_mask(sum, _mm512_set1_epi64(-1)), carry, 8);
    StoreHeads(maps, k, g, reinterpret_cast<Words8>(_mm512_maskz_set1_epi64(static_cast<__mmask8>(carries), 1)));
  }
}
#endif

}  // namespace

void MapEqualBytes(const uint8_t *in, int32_t n, RunMaps &maps, InstructionSet set) {
  const int32_t words = (n + 63) / 64;
  const int32_t whole = words - 1;  // the blocks followed by at least one more input byte
  uint64_t *equal = maps.equal();
  // The last block from a zero-padded copy, so nothing past in[n - 1] is read.
  uint8_t tail[65] = {};
  const int32_t base = 64 * whole;
  CopyShort(tail, in + base, n - base);
#if defined(INKBAND_X86_64)
  if (set == InstructionSet::Avx512) {
    MapWordsAvx512(in, whole, equal);
    MapWordsAvx512(tail, 1, equal + whole);
  } else if (set == InstructionSet::Avx2) {
    MapWordsAvx2(in, whole, equal);
    MapWordsAvx2(tail, 1, equal + whole);
  } else if (set != InstructionSet::Plain) {
    MapWordsSse2(in, whole, equal);
    MapWordsSse2(tail, 1, equal + whole);
  } else
#endif
  {
    MapWordsPlain(in, whole, equal);
    MapWordsPlain(tail, 1, equal + whole);
  }
  equal[whole] &= (uint64_t{1} << (n - 1 - base)) - 1;
  equal[-1] = 0;
  for (int32_t k = words; k < words + RunMaps::kSpare; ++k) equal[k] = 0;
}

void FindRunHeads(RunMaps &maps, int32_t n, InstructionSet set) {
  const int32_t words = (n + 63) / 64;
#if defined(INKBAND_X86_64)
  if (set == InstructionSet::Avx512)
    FindHeadsAvx512(maps, words);
  else if (set == InstructionSet::Avx2)
    FindHeadsAvx2(maps, words);
  else
#endif
    FindHeadsPlain(maps, words);
  maps.heads[words] = maps.kept[words] = maps.starts[words] = 0;
  maps.heads[n >> 6] |= uint64_t{1} << (n & 63);
  maps.starts[n >> 6] |= uint64_t{1} << (n & 63);
}

}  // namespace inkband
