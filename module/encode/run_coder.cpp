// The coder first marks, with vector compares, where each byte equals the
// next and where runs of three or more start. It then jumps from run to run
// with count-trailing-zeros and codes the bytes between two runs as whole
// literal chunks, deciding each chunk's end from two bits of the map. Past
// the vector pass, its work grows with the number of runs and chunks, not
// with the bytes.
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

// The start bits of a word of equal bits e, between the words before and after.
INKBAND_ALWAYS_INLINE uint64_t StartBits(uint64_t before, uint64_t e, uint64_t after) {
  return e & (e >> 1 | after << 63) & ~(e << 1 | before >> 63);
}

// The equal bits of `blocks` whole 64-byte blocks, each read with the byte
// after it, one word per block, and the start bits of all but the last
// block (they need the word after); one loop per instruction set.
void MapWordsPlain(const uint8_t *in, int32_t blocks, uint64_t *equal, uint64_t *starts) {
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
    if (k > 0) starts[k - 1] = StartBits(k > 1 ? equal[k - 2] : 0, equal[k - 1], bits);
  }
}

#if defined(INKBAND_X86_64)
void MapWordsSse2(const uint8_t *in, int32_t blocks, uint64_t *equal, uint64_t *starts) {
  uint64_t before = 0, previous = 0;
  for (int32_t k = 0; k < blocks; ++k) {
    const uint8_t *p = in + 64 * k;
    uint64_t bits = 0;
    for (int j = 0; j < 4; ++j) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * j));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * j + 1));
      bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))) << (16 * j);
    }
    equal[k] = bits;
    if (k > 0) starts[k - 1] = StartBits(before, previous, bits);
    before = previous;
    previous = bits;
  }
}

INKBAND_TARGET_AVX2 void MapWordsAvx2(const uint8_t *in, int32_t blocks, uint64_t *equal, uint64_t *starts) {
  uint64_t before = 0, previous = 0;
  for (int32_t k = 0; k < blocks; ++k) {
    const uint8_t *p = in + 64 * k;
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 33));
    const uint32_t low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a0, b0)));
    const uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a1, b1)));
    const uint64_t bits = static_cast<uint64_t>(high) << 32 | low;
    equal[k] = bits;
    if (k > 0) starts[k - 1] = StartBits(before, previous, bits);
    before = previous;
    previous = bits;
  }
}
#endif

using MapWordsFn = void (*)(const uint8_t *, int32_t, uint64_t *, uint64_t *);

MapWordsFn MapWordsOf(InstructionSet set) {
#if defined(INKBAND_X86_64)
  if (set == InstructionSet::Avx2) return MapWordsAvx2;
  if (set != InstructionSet::Plain) return MapWordsSse2;
#else
  (void)set;
#endif
  return MapWordsPlain;
}

// Fills both maps for n >= 1 bytes; answers the number of words.
int32_t BuildMaps(const uint8_t *in, int32_t n, RunMaps &maps, InstructionSet set) {
  const MapWordsFn mapWords = MapWordsOf(set);
  const int32_t words = (n + 63) / 64;
  const int32_t whole = words - 1;  // the blocks followed by at least one more input byte
  mapWords(in, whole, maps.equal, maps.starts);
  // The last block from a zero-padded copy, so nothing past in[n - 1] is read.
  uint8_t tail[65] = {};
  const int32_t base = 64 * whole;
  std::memcpy(tail, in + base, static_cast<size_t>(n - base));
  uint64_t unused;
  mapWords(tail, 1, maps.equal + whole, &unused);
  const int32_t valid = n - 1 - base;  // bits 0..valid - 1 compare two input bytes
  maps.equal[whole] &= (uint64_t{1} << valid) - 1;
  maps.equal[words] = 0;
  // The start bits the loops could not finish: of the last two words.
  for (int32_t k = whole > 0 ? whole - 1 : 0; k < words; ++k)
    maps.starts[k] = StartBits(k > 0 ? maps.equal[k - 1] : 0, maps.equal[k], maps.equal[k + 1]);
  maps.starts[words] = 0;
  return words;
}

inline bool Bit(const uint64_t *map, int32_t i) { return (map[i >> 6] >> (i & 63) & 1) != 0; }

// The last byte of the run that covers byte i: the first clear equal bit
// from i on (bit n - 1 is clear).
INKBAND_ALWAYS_INLINE int32_t RunEnd(const RunMaps &maps, int32_t i) {
  int32_t k = i >> 6;
  uint64_t w = ~maps.equal[k] & (~uint64_t{0} << (i & 63));
  while (w == 0) w = ~maps.equal[++k];
  return k * 64 + std::countr_zero(w);
}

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

// 64 bytes moved as two 32-byte vectors: one instruction each where the
// coder is built for AVX2, two halves elsewhere. Unoptimised MinGW builds
// copy with memcpy: GCC 12 cannot place 32-byte vector locals on the
// Windows stack there and stops with an internal error.
INKBAND_ALWAYS_INLINE void Copy64(uint8_t *dest, const uint8_t *src) {
#if defined(__GNUC__) && (defined(__OPTIMIZE__) || !defined(_WIN32))
  typedef uint8_t Bytes32 __attribute__((vector_size(32), aligned(1), may_alias));
  const Bytes32 a = *reinterpret_cast<const Bytes32 *>(src), b = *reinterpret_cast<const Bytes32 *>(src + 32);
  *reinterpret_cast<Bytes32 *>(dest) = a;
  *reinterpret_cast<Bytes32 *>(dest + 32) = b;
#else
  std::memcpy(dest, src, 64);
#endif
}

template <bool kWrite>
struct Output {
  uint8_t *dest;
  uint8_t *end;  // nothing is written here or behind
  int64_t size;  // 64-bit, so indexes need no widening
  // Whether k bytes from the current position may be written.
  INKBAND_ALWAYS_INLINE bool Room(int64_t k) const {
    if constexpr (kWrite) return end - (dest + size) >= k;
    return true;
  }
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
      CopyShort(dest + size + 1, src, length);
    }
    size += length + 1;
  }
  // A literal of 1 to 128 bytes, copied in one or two 64-byte moves that may
  // go past it. REQUIRES: Room(130); src[0] .. src[127] readable.
  INKBAND_ALWAYS_INLINE void LiteralInMoves(const uint8_t *src, int32_t length) {
    if constexpr (kWrite) {
      dest[size] = static_cast<uint8_t>(length - 1);
      Copy64(dest + size + 1, src);
      if (length > 64) Copy64(dest + size + 65, src + 64);
    }
    size += length + 1;
  }
  // The bytes between two runs when they are few, then a repeat of r <= 128
  // bytes b, with no branch: a repeat FF of the first two bytes when `pair`
  // is 1, a literal of the other bytes (none when there are none), the
  // repeat. 64 bytes are copied whatever the literal's length and the repeat
  // is written over what is left of them.
  // REQUIRES: length <= 64; Room(69); src[0] .. src[65] readable.
  INKBAND_ALWAYS_INLINE void FewThenRepeat(const uint8_t *src, int64_t length, int64_t pair, int64_t r, uint8_t b) {
    const int64_t lead = 2 * pair;
    const int64_t bytes = length - lead;
    const int64_t literal = bytes + (bytes != 0);
    if constexpr (kWrite) {
      uint8_t *o = dest + size;
      o[0] = 0xFF;  // written over when there is no pair
      o[1] = src[0];
      uint8_t *l = o + lead;
      l[0] = static_cast<uint8_t>(bytes - 1);
      Copy64(l + 1, src + lead);
      l[literal] = static_cast<uint8_t>(1 - r);
      l[literal + 1] = b;
    }
    size += lead + literal + 2;
  }
};

// Codes bytes pos..end - 1, which hold no run of three or more; `literal`
// is the first byte of the literal left open in front of them, or -1.
// kRoomy: see CodeWithMaps; then literals that have 128 readable input
// bytes behind their start are copied in whole 64-byte moves.
template <bool kRoomy, class Out>
INKBAND_ALWAYS_INLINE void CodeBetweenRuns(Out &out, const uint8_t *in, int32_t n, const uint64_t *equal,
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
    if (kRoomy && p + 128 <= n)
      out.LiteralInMoves(in + p, length);
    else
      out.Literal(in + p, length);
    p += length;
    open = length != 128;  // a pair ended it and opens the next literal
  }
}

// Bits i .. i + 56 of a map, bit i lowest, in one load.
INKBAND_ALWAYS_INLINE uint64_t Window(const uint64_t *map, int64_t i) {
  uint64_t bits;
  std::memcpy(&bits, reinterpret_cast<const uint8_t *>(map) + (i >> 3), sizeof bits);
  return bits >> (i & 7);
}

// kRoomy: the destination holds the largest codes of n bytes and kSlack
// more, so the moves that go past the codes need no check of their own.
constexpr int64_t kSlack = 130;

template <bool kWrite, bool kRoomy>
INKBAND_ALWAYS_INLINE int32_t CodeWithMaps(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n,
                                           const RunMaps &maps, int32_t words) {
  Output<kWrite> out{dest, destEnd, 0};
  int64_t pos = 0;
  int32_t literal = -1;
  const int64_t safe = n - 66;  // runs before it have 66 readable bytes from pos on
  // The runs of three or more in order, straight from the start bits: where
  // one run ends does not hold up finding the next.
  for (int64_t k = 0; k < words; ++k) {
    for (uint64_t w = maps.starts[k]; w != 0; w &= w - 1) {
      const int64_t run = k * 64 + std::countr_zero(w);
      const uint64_t gap = static_cast<uint64_t>(run - pos);
      const uint64_t atPos = Window(maps.equal, pos);
      const int64_t tail = std::countr_zero(~Window(maps.equal, run));  // the run's length less one, below 55
      // Most runs follow a few bytes, or none: with no literal open they
      // are a literal, or a repeat FF of a leading pair and a literal (a
      // second pair right behind would be a repeat too). Those take a
      // single, well predicted branch.
      const uint64_t pair = static_cast<uint64_t>(gap >= 2) & (atPos & 1);
      const uint64_t secondPair = static_cast<uint64_t>(gap >= 4) & (atPos >> 2 & 1);
      const uint64_t other = static_cast<uint64_t>(literal >= 0) | static_cast<uint64_t>(gap > 64) |
                             static_cast<uint64_t>(tail >= 55) | static_cast<uint64_t>(run >= safe) |
                             (pair & secondPair) | static_cast<uint64_t>(!kRoomy && !out.Room(69));
      if (other == 0) {
        out.FewThenRepeat(in + pos, static_cast<int64_t>(gap), static_cast<int64_t>(pair), tail + 1, in[run]);
        pos = run + tail + 1;
        continue;
      }
      const int32_t last = RunEnd(maps, static_cast<int32_t>(run));
      const uint8_t b = in[run];
      CodeBetweenRuns<kRoomy>(out, in, n, maps.equal, literal, static_cast<int32_t>(pos), static_cast<int32_t>(run));
      int32_t rest = last - static_cast<int32_t>(run) + 1;
      for (; rest > 128; rest -= 128) out.Pair(0x81, b);
      literal = rest == 1 ? last : -1;
      if (rest != 1) out.Pair(static_cast<uint8_t>(1 - rest), b);
      pos = last + 1;
    }
  }
  CodeBetweenRuns<kRoomy>(out, in, n, maps.equal, literal, static_cast<int32_t>(pos), n);
  return static_cast<int32_t>(out.size);
}

template <bool kWrite>
INKBAND_ALWAYS_INLINE int32_t Code(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n,
                                   InstructionSet set) {
  if (n <= 0) return 0;
  RunMaps maps;  // every word read is written first
  const int32_t words = BuildMaps(in, n, maps, set);
  if (!kWrite || destEnd - dest >= static_cast<int64_t>(n) + n / 126 + 1 + kSlack)
    return CodeWithMaps<kWrite, true>(dest, destEnd, in, n, maps, words);
  return CodeWithMaps<kWrite, false>(dest, destEnd, in, n, maps, words);
}

// The coder built once per instruction set, so that the wider sets also
// count bits and copy bytes with their own instructions.
template <bool kWrite>
int32_t CodePlain(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n) {
  return Code<kWrite>(dest, destEnd, in, n, InstructionSet::Plain);
}

#if defined(INKBAND_X86_64)
template <bool kWrite>
int32_t CodeSse2(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n) {
  return Code<kWrite>(dest, destEnd, in, n, InstructionSet::Sse2);
}

template <bool kWrite>
INKBAND_TARGET_AVX2 int32_t CodeAvx2(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n) {
  return Code<kWrite>(dest, destEnd, in, n, InstructionSet::Avx2);
}
#endif

template <bool kWrite>
int32_t Dispatch(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n, InstructionSet set) {
#if defined(INKBAND_X86_64)
  switch (set) {
    case InstructionSet::Avx2: return CodeAvx2<kWrite>(dest, destEnd, in, n);
    case InstructionSet::Sse2:
    case InstructionSet::Ssse3: return CodeSse2<kWrite>(dest, destEnd, in, n);
    default: break;
  }
#else
  (void)set;
#endif
  return CodePlain<kWrite>(dest, destEnd, in, n);
}

}  // namespace

uint16_t EncodeRuns(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n, InstructionSet set) {
  return static_cast<uint16_t>(Dispatch<true>(dest, destEnd, in, n, set));
}

int32_t EncodedRunsSize(const uint8_t *in, int32_t n, InstructionSet set) {
  return Dispatch<false>(nullptr, nullptr, in, n, set);
}

}  // namespace inkband
