// The coder first marks, with vector compares, where each byte equals the
// next and where runs of three or more start. It then jumps from run to run
// with count-trailing-zeros and codes the bytes between two runs as whole
// literal chunks, deciding each chunk's end from two bits of the map. Its
// work grows with the number of runs and chunks, not with the bytes.
//
// The rules it reproduces, for the bytes between two runs of three or more
// (no three equal bytes in a row there):
// - with no literal open, a pair of equal bytes is a repeat FF b;
// - otherwise bytes join the open literal; a literal ends at 128 bytes, or
//   at 126 or 127 bytes when a pair starts there (the pair opens the next
//   one). So a literal starting at p holds 126 bytes if a pair starts at
//   p + 126, else 127 if one starts at p + 127, else 128 (or what is left);
// - a run of three or more ends the open literal and becomes repeats of at
//   most 128; a remainder of one byte opens a literal.
#include "encode/run_coder.h"

#include <bit>
#include <cstring>

#if defined(INKBAND_X86_64)
#include <immintrin.h>
#endif

namespace inkband {
namespace {

constexpr int32_t kMapWords = kMaxRunBytes / 64 + 1;

// Bit i (word i / 64, bit i % 64) stands for input byte i. equal: byte i
// equals byte i + 1, clear from bit n - 1 on. starts: a run of three or
// more equal bytes starts at byte i. One zero word follows the last one.
struct RunMaps {
  uint64_t equal[kMapWords];
  uint64_t starts[kMapWords];
};

// The equal bits of `blocks` whole 64-byte blocks, each read with the byte
// after it, one word per block; one loop per instruction set.
void EqualWordsPlain(const uint8_t *in, int32_t blocks, uint64_t *equal) {
  for (int32_t k = 0; k < blocks; ++k) {
    const uint8_t *p = in + 64 * k;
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
    equal[k] = bits;
  }
}

#if defined(INKBAND_X86_64)
void EqualWordsSse2(const uint8_t *in, int32_t blocks, uint64_t *equal) {
  for (int32_t k = 0; k < blocks; ++k) {
    const uint8_t *p = in + 64 * k;
    uint64_t bits = 0;
    for (int j = 0; j < 4; ++j) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * j));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * j + 1));
      bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))) << (16 * j);
    }
    equal[k] = bits;
  }
}

INKBAND_TARGET_AVX2 void EqualWordsAvx2(const uint8_t *in, int32_t blocks, uint64_t *equal) {
  for (int32_t k = 0; k < blocks; ++k) {
    const uint8_t *p = in + 64 * k;
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 33));
    const uint32_t low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a0, b0)));
    const uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a1, b1)));
    equal[k] = static_cast<uint64_t>(high) << 32 | low;
  }
}
#endif

using EqualWordsFn = void (*)(const uint8_t *, int32_t, uint64_t *);

EqualWordsFn EqualWordsOf(InstructionSet set) {
#if defined(INKBAND_X86_64)
  if (set == InstructionSet::Avx2) return EqualWordsAvx2;
  if (set != InstructionSet::Plain) return EqualWordsSse2;
#else
  (void)set;
#endif
  return EqualWordsPlain;
}

// Fills both maps for n >= 1 bytes; answers the number of words.
int32_t BuildMaps(const uint8_t *in, int32_t n, RunMaps &maps, InstructionSet set) {
  const EqualWordsFn equalWords = EqualWordsOf(set);
  const int32_t words = (n + 63) / 64;
  const int32_t whole = words - 1;  // the blocks followed by at least one more input byte
  equalWords(in, whole, maps.equal);
  // The last block from a zero-padded copy, so nothing past in[n - 1] is read.
  uint8_t tail[65] = {};
  const int32_t base = 64 * whole;
  std::memcpy(tail, in + base, static_cast<size_t>(n - base));
  equalWords(tail, 1, maps.equal + whole);
  const int32_t valid = n - 1 - base;  // bits 0..valid - 1 compare two input bytes
  maps.equal[whole] &= (uint64_t{1} << valid) - 1;
  maps.equal[words] = 0;
  uint64_t before = 0;  // top bit of the previous word
  for (int32_t k = 0; k < words; ++k) {
    const uint64_t e = maps.equal[k];
    const uint64_t next = e >> 1 | maps.equal[k + 1] << 63;
    const uint64_t previous = e << 1 | before;
    maps.starts[k] = e & next & ~previous;
    before = e >> 63;
  }
  maps.starts[words] = 0;
  return words;
}

inline bool Bit(const uint64_t *map, int32_t i) { return (map[i >> 6] >> (i & 63) & 1) != 0; }

// The first run of three or more starting at or after pos, or n.
INKBAND_ALWAYS_INLINE int32_t NextRun(const RunMaps &maps, int32_t pos, int32_t words, int32_t n) {
  int32_t k = pos >> 6;
  uint64_t w = maps.starts[k] & (~uint64_t{0} << (pos & 63));
  while (w == 0) {
    if (++k >= words) return n;
    w = maps.starts[k];
  }
  return k * 64 + std::countr_zero(w);
}

// The last byte of the run that covers byte i: the first clear equal bit
// from i on (bit n - 1 is clear).
INKBAND_ALWAYS_INLINE int32_t RunEnd(const RunMaps &maps, int32_t i) {
  int32_t k = i >> 6;
  uint64_t w = ~maps.equal[k] & (~uint64_t{0} << (i & 63));
  while (w == 0) w = ~maps.equal[++k];
  return k * 64 + std::countr_zero(w);
}

template <bool kWrite>
struct Output {
  uint8_t *dest;
  int32_t size;
  INKBAND_ALWAYS_INLINE void Pair(uint8_t control, uint8_t b) {
    if constexpr (kWrite) {
      dest[size] = control;
      dest[size + 1] = b;
    }
    size += 2;
  }
  INKBAND_ALWAYS_INLINE void Literal(const uint8_t *src, int32_t length) {
    if constexpr (kWrite) {
      dest[size] = static_cast<uint8_t>(length - 1);
      std::memcpy(dest + size + 1, src, static_cast<size_t>(length));
    }
    size += length + 1;
  }
};

// Codes bytes pos..end - 1, which hold no run of three or more; `literal`
// is the first byte of the literal left open in front of them, or -1.
template <class Out>
INKBAND_ALWAYS_INLINE void CodeBetweenRuns(Out &out, const uint8_t *in, const uint64_t *equal,
                                           int32_t literal, int32_t pos, int32_t end) {
  bool open = literal >= 0;
  int32_t p = open ? literal : pos;
  for (;;) {
    if (!open) {
      while (p < end && Bit(equal, p)) {  // a pair with no literal open
        out.Pair(0xFF, in[p]);
        p += 2;
      }
    }
    if (p >= end) return;
    int32_t length = end - p;
    if (length >= 128) length = Bit(equal, p + 126) ? 126 : Bit(equal, p + 127) ? 127 : 128;
    out.Literal(in + p, length);
    p += length;
    open = length != 128;  // a pair ended it and opens the next literal
  }
}

template <bool kWrite>
int32_t Code(uint8_t *dest, const uint8_t *in, int32_t n, InstructionSet set) {
  if (n <= 0) return 0;
  RunMaps maps;  // every word read is written first
  const int32_t words = BuildMaps(in, n, maps, set);
  Output<kWrite> out{dest, 0};
  int32_t pos = 0;
  int32_t literal = -1;
  for (;;) {
    const int32_t run = NextRun(maps, pos, words, n);
    CodeBetweenRuns(out, in, maps.equal, literal, pos, run);
    if (run == n) return out.size;
    const int32_t last = RunEnd(maps, run);
    const uint8_t b = in[run];
    int32_t r = last - run + 1;
    for (; r > 128; r -= 128) out.Pair(0x81, b);
    if (r >= 2) {
      out.Pair(static_cast<uint8_t>(1 - r), b);
      literal = -1;
    } else {
      literal = last;
    }
    pos = last + 1;
  }
}

}  // namespace

uint16_t EncodeRuns(uint8_t *dest, const uint8_t *in, int32_t n, InstructionSet set) {
  return static_cast<uint16_t>(Code<true>(dest, in, n, set));
}

int32_t EncodedRunsSize(const uint8_t *in, int32_t n, InstructionSet set) {
  return Code<false>(nullptr, in, n, set);
}

}  // namespace inkband
