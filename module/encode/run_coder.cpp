// The coder first builds bitmaps of the line, one bit per byte: with vector
// compares, where each byte equals the next; from those, in plain 64-bit
// arithmetic, the heads, the bytes where a code unit starts. A unit begins
// at its head and ends where the next head is, d bytes further on, and is
// either
// - a literal of the d bytes, control byte d - 1, or
// - a repeat of the head's byte, control byte 1 - d: a run of three or more
//   equal bytes, or a pair with no literal open.
// So the codes are: for every head its control byte, then the bytes kept,
// the whole of a literal and the one byte of a repeat. Both can be written
// without looking at the rules again: unit by unit, jumping from head to
// head (any instruction set), or 64 input bytes at a time: with AVX-512 in
// byte compress and expand, with AVX2 or SSSE3 in byte shuffles of four
// input bytes' codes at a time. (Lines of random bytes, which hold few
// units, are coded from the equal bits alone, or as they are read: see
// CodeSparse and CodeLiteralBlocks.)
//
// Where the heads lie (gap: the bytes between two runs of three or more,
// which hold only single bytes and pairs):
// - every run of three or more starts a repeat and ends an open literal;
// - in a gap, with no literal open, each pair is a repeat FF b; the first
//   single byte opens a literal, which every byte up to the gap's end joins.
// So the heads of a gap are its leading pairs and its first single byte.
//
// That holds while units stay short. A literal of 128 bytes or more meets
// the 126/127/128-byte chunk limits, after which a pair may be a repeat
// again, and a run longer than 128 bytes splits into repeats of 128 and may
// leave one byte that opens a literal. Such units are coded by the rules
// themselves (CodeBetweenRuns) up to the next run of three or more, where
// the heads are right again. (A literal of up to 127 bytes never meets the
// limits: a pair that would start a new literal arrives only once 126 are
// held, and then more than 127 follow.)
#include "encode/run_coder.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "encode/byte_moves.h"
#include "encode/equal_bits.h"

#if defined(INKBAND_X86_64)
#include <immintrin.h>
#endif

namespace inkband {
namespace {

inline bool Bit(const uint64_t *map, int64_t i) { return (map[i >> 6] >> (i & 63) & 1) != 0; }

// The first set bit of `map` from bit i on; the map must have one.
INKBAND_ALWAYS_INLINE int64_t NextBit(const uint64_t *map, int64_t i) {
  int64_t k = i >> 6;
  uint64_t w = map[k] & (~uint64_t{0} << (i & 63));
  while (w == 0) w = map[++k];
  return k * 64 + std::countr_zero(w);
}

template <bool kWrite>
struct Output {
  uint8_t *dest;
  int64_t size;  // 64-bit, so indexes need no widening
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
  // go past it. REQUIRES: 129 bytes of room; src[0] .. src[127] readable.
  INKBAND_ALWAYS_INLINE void LiteralInMoves(const uint8_t *src, int32_t length) {
    if constexpr (kWrite) {
      dest[size] = static_cast<uint8_t>(length - 1);
      std::memcpy(dest + size + 1, src, 64);
      if (length > 64) std::memcpy(dest + size + 65, src + 64, 64);
    }
    size += length + 1;
  }
};

// Asks for the 128 bytes from `at` on to be fetched into the second-level
// cache, never faulting. Two cache lines: where a literal starts inside one,
// the next literal asks for the third (asking for a line twice measured
// slower).
INKBAND_ALWAYS_INLINE void Fetch128(const uint8_t *at) {
#if defined(__GNUC__)
  __builtin_prefetch(at, 0, 2);
  __builtin_prefetch(at + 64, 0, 2);
#else
  (void)at;
#endif
}

// Roomy: the destination holds the largest codes of n bytes and kSlack
// more, so the moves that go past the codes need no check of their own.
// Otherwise every byte written is one of the codes.
constexpr int64_t kSlack = 130;

// Codes bytes pos..end - 1, which hold no run of three or more, by the rules
// themselves; `literal` is the first byte of the literal left open in front
// of them, or -1. With no literal open a pair is a repeat FF b; bytes join
// the open literal, which ends at 128 bytes, or at 126 or 127 when a pair
// starts there (the pair opens the next one). So a literal starting at p
// holds 126 bytes if a pair starts at p + 126, else 127 if one starts at
// p + 127, else 128 (or what is left). `ahead`, when not null, is the next
// line's byte at in[0]: each literal's bytes there are fetched ahead.
template <bool kRoomy, class Out>
INKBAND_ALWAYS_INLINE void CodeBetweenRuns(Out &out, const uint8_t *in, int32_t n, const uint64_t *equal, int32_t literal, int32_t pos,
                     int32_t end, const uint8_t *ahead = nullptr) {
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
    if (ahead != nullptr) Fetch128(ahead + p);
    if (kRoomy && p + 128 <= n)
      out.LiteralInMoves(in + p, length);
    else
      out.Literal(in + p, length);
    p += length;
    open = length != 128;  // a pair ended it and opens the next literal
  }
}

// Where the unit by unit coding stands: the codes so far, and the next
// head to code.
struct Resume {
  int64_t size;
  int64_t head;
};

// The longest literal and repeat a unit may be for the heads to be right
// (see the opening comment).
constexpr int64_t kLongestLiteral = 127;
constexpr int64_t kLongestRepeat = 128;

// Codes the unit at `head`, d bytes long, behind `size` bytes of codes, in
// the general way: exact copies near the ends of input and room, longer
// literals in several moves, and what the rules themselves must decide for
// the longest units, which then code the bytes up to the next run of three
// or more as well. Answers where to go on.
template <bool kWrite, bool kRoomy>
Resume CodeOtherUnit(uint8_t *dest, int64_t size, const uint8_t *in, int32_t n, const RunMaps &maps,
                     int32_t head, int32_t d) {
  Output<kWrite> out{dest, size};
  const bool repeat = Bit(maps.equal(), head);
  if (d <= (repeat ? kLongestRepeat : kLongestLiteral)) {
    if (repeat)
      out.Pair(static_cast<uint8_t>(1 - d), in[head]);
    else if (kRoomy && head + 128 <= n)
      out.LiteralInMoves(in + head, d);
    else
      out.Literal(in + head, d);
    return {out.size, head + d};
  }
  int32_t from = head, open = -1, until = head + d;
  if (repeat) {
    const uint8_t b = in[head];
    int32_t rest = d;
    for (; rest > 128; rest -= 128) out.Pair(0x81, b);
    if (rest != 1) {
      out.Pair(static_cast<uint8_t>(1 - rest), b);
      return {out.size, head + d};
    }
    open = head + d - 1;
    from = head + d;
    until = from < n ? static_cast<int32_t>(NextBit(maps.starts, from)) : n;
  }
  CodeBetweenRuns<kRoomy>(out, in, n, maps.equal(), open, from, until);
  return {out.size, until};
}

// Lines with few equal neighbours (random bytes, grainy pictures) are coded
// from the equal bits alone, by the rules, from one run of three or more to
// the next: nearly all of such a line lies in literals of 126 to 128 bytes,
// which the heads would only split up again.

// Takes a line for one of those when at most one byte in kSparseShare
// equals the next.
constexpr int32_t kSparseShare = 32;

// The first byte from i on that starts a run of three or more, or n.
INKBAND_ALWAYS_INLINE int32_t NextRunStart(const uint64_t *equal, int32_t i, int32_t n) {
  const int64_t last = (n - 1) >> 6;  // the words beyond hold no equal bits
  uint64_t from = ~uint64_t{0} << (i & 63);
  for (int64_t k = i >> 6; k <= last; ++k, from = ~uint64_t{0}) {
    const uint64_t e = equal[k];
    const uint64_t triple = e & (e >> 1 | equal[k + 1] << 63);
    const uint64_t starts = triple & ~(e << 1 | equal[k - 1] >> 63) & from;
    if (starts != 0) return static_cast<int32_t>(k * 64 + std::countr_zero(starts));
  }
  return n;
}

// One past the run of equal bytes that starts at s.
INKBAND_ALWAYS_INLINE int32_t RunEnd(const uint64_t *equal, int32_t s) {
  int64_t k = s >> 6;
  uint64_t w = ~equal[k] & (~uint64_t{0} << (s & 63));
  while (w == 0) w = ~equal[++k];  // the equal bit of byte n - 1 is clear
  return static_cast<int32_t>(k * 64 + std::countr_zero(w) + 1);
}

// Codes the n bytes run by run, as CodeOtherUnit codes the longest units,
// fetching the next line's bytes at `ahead` (if not null) as it goes;
// `open`: a literal is open at byte 0.
template <bool kRoomy, class Out>
INKBAND_ALWAYS_INLINE void CodeSparse(Out &out, const uint8_t *in, int32_t n, const uint64_t *equal,
                                      const uint8_t *ahead, bool open) {
  int32_t p = 0, literal = open ? 0 : -1;
  for (;;) {
    const int32_t start = NextRunStart(equal, p, n);
    CodeBetweenRuns<kRoomy>(out, in, n, equal, literal, p, start, ahead);
    if (start >= n) return;
    const int32_t end = RunEnd(equal, start);
    const uint8_t b = in[start];
    int32_t rest = end - start;
    for (; rest > 128; rest -= 128) out.Pair(0x81, b);
    literal = -1;
    if (rest != 1)
      out.Pair(static_cast<uint8_t>(1 - rest), b);
    else
      literal = end - 1;  // the run's last byte opens a literal
    p = end;
  }
}

// The heads of a few words, flattened for the unit by unit coding; the
// arrays hold whole groups of kGroup.
constexpr int32_t kBatchWords = 4;
constexpr int32_t kGroup = 16;
constexpr int32_t kBatchHeads = 64 * kBatchWords;
struct HeadBatch {
  int32_t count;  // heads in `at`, then the head behind them
  uint16_t at[kBatchHeads + 1 + kGroup];
  uint16_t repeat[kBatchHeads + kGroup];  // 1: a repeat's head (its byte equals the next)
  // A unit of one move: its control byte, and its size in bits 8 to 15;
  // 0: a unit for CodeOtherUnit.
  uint16_t code[kBatchHeads + kGroup];
};

// The heads from `head` to the end of the batch's words, and the head
// behind them. REQUIRES: head < n is a head.
INKBAND_ALWAYS_INLINE void FlattenHeads(const RunMaps &maps, int32_t n, int64_t head, HeadBatch &batch) {
  const int64_t first = head >> 6, last = n >> 6;  // `last` holds bit n
  const int64_t end = first + kBatchWords <= last ? first + kBatchWords : last + 1;
  int32_t c = 0;
  for (int64_t k = first; k < end; ++k) {
    uint64_t w = maps.heads[k] & (k == first ? ~uint64_t{0} << (head & 63) : ~uint64_t{0});
    const uint64_t e = maps.equal()[k];
    for (; w != 0; w &= w - 1) {
      const int tail = std::countr_zero(w);
      batch.at[c] = static_cast<uint16_t>(k * 64 + tail);
      batch.repeat[c] = static_cast<uint16_t>(e >> tail & 1);
      ++c;
    }
  }
  if (end > last) {
    c -= 1;  // the last is the head at n
  } else {
    batch.at[c] = static_cast<uint16_t>(NextBit(maps.heads, end * 64));
  }
  batch.count = c;
  // Zeros behind, for the rest of the last group.
  std::memset(batch.at + c + 1, 0, kGroup * sizeof batch.at[0]);
  std::memset(batch.repeat + c, 0, kGroup * sizeof batch.repeat[0]);
}

// The codes of the batch's units that take one move: literals of up to 32
// bytes and repeats of up to 128 with 32 bytes of input to move. Plain
// arithmetic over whole groups, which the compiler turns into vector code
// for the wider sets.
INKBAND_ALWAYS_INLINE void PlanUnits(HeadBatch &batch, int64_t safe) {
  const uint16_t safeAt = static_cast<uint16_t>(safe < 0 ? 0 : safe);
  const uint16_t none = safe < 0 ? 0 : 1;
  for (int32_t g = 0; g < batch.count; g += kGroup)
    for (int32_t j = g; j < g + kGroup; ++j) {
      const uint16_t less = static_cast<uint16_t>(batch.at[j + 1] - batch.at[j] - 1);
      // A literal: control d - 1 and the d bytes; a repeat: control 1 - d
      // and the byte, `repeat` negating d - 1.
      const uint16_t repeat = static_cast<uint16_t>(0 - batch.repeat[j]);
      const uint16_t control = static_cast<uint16_t>(((less ^ repeat) - repeat) & 0xFF);
      const uint16_t size = static_cast<uint16_t>((less & ~repeat) + 2);
      const uint16_t longest = static_cast<uint16_t>((repeat & 96) + 32);  // 128 or 32 bytes
      const uint16_t oneMove = static_cast<uint16_t>((less < longest) & (batch.at[j] <= safeAt) & none);
      batch.code[j] = static_cast<uint16_t>((control | size << 8) & (0 - oneMove));
    }
  batch.code[batch.count] = 0;  // ends the coding loop
}

// Codes every unit from the one at `head` on, behind `size` bytes of
// codes; answers the size of all of them.
//
// A batch of heads at a time: their positions, then their codes, then the
// codes written. Most units are literals of up to 32 bytes or repeats of up
// to 128: each is written as its control byte and one 32-byte move,
// whatever its kind, and no branch depends on it. The others go to
// CodeOtherUnit.
template <bool kWrite, bool kRoomy, InstructionSet kSet>
INKBAND_ALWAYS_INLINE int64_t CodeUnits(uint8_t *dest, int64_t size, const uint8_t *in, int32_t n,
                                        const RunMaps &maps, int64_t head) {
  const int64_t safe = kRoomy ? static_cast<int64_t>(n) - 32 : -1;
  HeadBatch batch;
  while (head < n) {
    FlattenHeads(maps, n, head, batch);
    PlanUnits(batch, safe);
    int32_t j = 0;
    for (;; ++j) {
      const uint16_t code = batch.code[j];
      if (code == 0) break;
      if constexpr (kWrite) {
        dest[size] = static_cast<uint8_t>(code);
        Copy32<kSet>(dest + size + 1, in + batch.at[j]);
      }
      size += code >> 8;
    }
    head = batch.at[j];
    if (j == batch.count || head >= n) continue;
    const Resume r = CodeOtherUnit<kWrite, kRoomy>(dest, size, in, n, maps, static_cast<int32_t>(head),
                                                   batch.at[j + 1] - static_cast<int32_t>(head));
    size = r.size;
    head = r.head;
  }
  return size;
}

#if defined(INKBAND_X86_64)
// The word coders. Code codes one word of input, x, at `dest`: for each
// head in `heads` its control byte, then the byte if it is in `kept`. `next`
// is where the unit of the word's last head ends (counted from the word's
// first byte, below 256); every unit is short. It writes 128 bytes, of which
// the codes are the first, and answers how many. (Plain `inline`: CodeWords
// names them, built for no set; its words go by reference, as vectors may
// not go by value there.)

// With byte compress and expand.
struct WordsAvx512 {
  using Word = __m512i;

  INKBAND_TARGET_AVX512 static inline void Load(Word &x, const uint8_t *at) { x = _mm512_loadu_si512(at); }

  // The 1 to 63 bytes at `at`, zeros behind, reading no byte past them.
  INKBAND_TARGET_AVX512 static inline void LoadPart(Word &x, const uint8_t *at, int32_t bytes) {
    x = _mm512_maskz_loadu_epi8((uint64_t{1} << bytes) - 1, at);
  }

  INKBAND_TARGET_AVX512 static inline int64_t Code(uint8_t *dest, const Word &x, uint64_t heads, uint64_t kept,
                                                   uint64_t equal, uint32_t next) {
    // Byte i of lanes: i. Of pairs: lane i and byte i of x in turns, for the
    // low and high 32 lanes.
    alignas(64) static constexpr uint8_t kLanes[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    alignas(64) static constexpr uint8_t kPairsLow[64] = {
        0,  64, 1,  65, 2,  66, 3,  67, 4,  68, 5,  69, 6,  70, 7,  71, 8,  72, 9,  73, 10, 74,
        11, 75, 12, 76, 13, 77, 14, 78, 15, 79, 16, 80, 17, 81, 18, 82, 19, 83, 20, 84, 21, 85,
        22, 86, 23, 87, 24, 88, 25, 89, 26, 90, 27, 91, 28, 92, 29, 93, 30, 94, 31, 95};
    const __m512i lanes = _mm512_load_si512(kLanes);
    const __m512i pairsLow = _mm512_load_si512(kPairsLow);
    const __m512i pairsHigh = _mm512_add_epi8(pairsLow, _mm512_set1_epi8(32));
    // Into each head's lane, where the next head is (the last head: `next`):
    // the heads' lanes but the first, in order and followed by `next`, put
    // back into the heads' lanes.
    const __m512i following = _mm512_maskz_expand_epi8(
        heads, _mm512_mask_compress_epi8(_mm512_set1_epi8(static_cast<char>(next)), heads & (heads - 1), lanes));
    // A unit is d = following - lane bytes long. Control d - 1 for a literal,
    // 1 - d for a repeat: the heads whose byte equals the next.
    const __m512i lanesOne = _mm512_add_epi8(lanes, _mm512_set1_epi8(1));
    __m512i control = _mm512_sub_epi8(following, lanesOne);
    control = _mm512_mask_sub_epi8(control, heads & equal, lanesOne, following);
    // Each lane's control byte and input byte in turns, 128 in all, and the
    // bits of those written: control bytes of heads, input bytes kept.
    const __m512i low = _mm512_permutex2var_epi8(control, pairsLow, x);
    const __m512i high = _mm512_permutex2var_epi8(control, pairsHigh, x);
    constexpr uint64_t kEven = 0x5555555555555555ull, kOdd = ~kEven;
    const uint64_t lowBits = _pdep_u64(heads, kEven) | _pdep_u64(kept, kOdd);
    const uint64_t highBits = _pdep_u64(heads >> 32, kEven) | _pdep_u64(kept >> 32, kOdd);
    _mm512_storeu_si512(dest, _mm512_maskz_compress_epi8(lowBits, low));
    const int64_t lowSize = std::popcount(lowBits);
    _mm512_storeu_si512(dest + lowSize, _mm512_maskz_compress_epi8(highBits, high));
    return lowSize + std::popcount(highBits);
  }

  // The bytes of the word x in `kept`, at dest; writes 64 bytes, of which
  // those are the first; answers how many.
  INKBAND_TARGET_AVX512 static inline int64_t Kept(uint8_t *dest, const Word &x, uint64_t kept) {
    _mm512_storeu_si512(dest, _mm512_maskz_compress_epi8(kept, x));
    return std::popcount(kept);
  }
};

// The shuffles that keep, of four lanes' control and input bytes in turns,
// the bytes written: control bytes of heads (bits 0 to 3 of the index),
// input bytes kept (bits 4 to 7), in order. For the low and high 8 bytes of
// a register of eight lanes.
struct QuarterOrders {
  uint8_t at[2][256][8];
};

constexpr QuarterOrders MakeQuarterOrders() {
  QuarterOrders orders{};
  for (int half = 0; half < 2; ++half)
    for (int index = 0; index < 256; ++index) {
      int j = 0;
      for (int i = 0; i < 4; ++i) {
        if ((index >> i & 1) != 0) orders.at[half][index][j++] = static_cast<uint8_t>(8 * half + 2 * i);
        if ((index >> (4 + i) & 1) != 0) orders.at[half][index][j++] = static_cast<uint8_t>(8 * half + 2 * i + 1);
      }
    }
  return orders;
}

alignas(64) constexpr QuarterOrders kQuarterOrders = MakeQuarterOrders();

// The bits set in each quarter index, for sets without a popcount
// instruction.
struct QuarterCounts {
  uint8_t at[256];
};

constexpr QuarterCounts MakeQuarterCounts() {
  QuarterCounts counts{};
  for (int index = 0; index < 256; ++index)
    counts.at[index] = static_cast<uint8_t>(std::popcount(static_cast<uint32_t>(index)));
  return counts;
}

alignas(64) constexpr QuarterCounts kQuarterCounts = MakeQuarterCounts();

// The written bytes of one quarter, four lanes, at dest + size: `order`
// picks them from `pairs`; answers the size behind them. Counts bits in
// kQuarterCounts if `kCountTable`.
template <bool kCountTable>
INKBAND_TARGET_SSSE3 inline int64_t StoreQuarter(uint8_t *dest, int64_t size, __m128i pairs, int half,
                                                 uint64_t index) {
  const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kQuarterOrders.at[half][index]));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(dest + size), _mm_shuffle_epi8(pairs, order));
  return size + (kCountTable ? kQuarterCounts.at[index] : std::popcount(index));
}

// The written bytes of a word's 64 lanes at dest, four lanes at a time:
// groups[g] holds lanes 8g to 8g + 7's control and input bytes in turns.
// Writes 128 bytes, of which the codes are the first; answers how many.
template <bool kCountTable>
INKBAND_TARGET_SSSE3 inline int64_t StoreQuarters(uint8_t *dest, const __m128i (&groups)[8], uint64_t heads,
                                                  uint64_t kept) {
  // The table indexes, byte g for lanes 8g to 8g + 3 (first) and 8g + 4 to
  // 8g + 7 (second).
  constexpr uint64_t kLowNibbles = 0x0F0F0F0F0F0F0F0Full;
  const uint64_t first = (heads & kLowNibbles) | (kept & kLowNibbles) << 4;
  const uint64_t second = (heads >> 4 & kLowNibbles) | (kept & ~kLowNibbles);
  int64_t size = 0;
#pragma GCC unroll 8
  for (int g = 0; g < 8; ++g) {
    size = StoreQuarter<kCountTable>(dest, size, groups[g], 0, first >> (8 * g) & 0xFF);
    size = StoreQuarter<kCountTable>(dest, size, groups[g], 1, second >> (8 * g) & 0xFF);
  }
  return size;
}

// With 32-byte registers: where the next head is, from a running minimum
// over the lanes; the written bytes kept by byte shuffles from a table,
// four lanes at a time.
struct WordsAvx2 {
  struct Word {
    __m256i low, high;  // bytes 0 to 31, 32 to 63
  };

  INKBAND_TARGET_AVX2 static inline void Load(Word &x, const uint8_t *at) {
    x.low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    x.high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32));
  }

  INKBAND_TARGET_AVX2 static inline void LoadPart(Word &x, const uint8_t *at, int32_t bytes) {
    uint8_t part[64] = {};
    CopyShort(part, at, bytes);
    Load(x, part);
  }

  // Byte i of `low` and `high` (lanes 0 to 31, 32 to 63) where bit i of the
  // 64 bits is set (kSet) or clear: 0xFF, else 0.
  template <bool kSet>
  INKBAND_TARGET_AVX2 static inline void Bytes(uint64_t bits, __m256i &low, __m256i &high) {
    const __m256i spreadLow = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2,
                                               2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i spreadHigh = _mm256_add_epi8(spreadLow, _mm256_set1_epi8(4));
    const __m256i bit = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201ull));
    const __m256i all = _mm256_set1_epi64x(static_cast<int64_t>(bits));
    const __m256i match = kSet ? bit : _mm256_setzero_si256();
    low = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(all, spreadLow), bit), match);
    high = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(all, spreadHigh), bit), match);
  }

  // Each lane of r the least of itself and the lanes up to kBytes further
  // on in its 16 bytes, 255 past them.
  template <int kBytes>
  INKBAND_TARGET_AVX2 static inline __m256i Least(__m256i r) {
    return _mm256_min_epu8(r, _mm256_alignr_epi8(_mm256_set1_epi8(-1), r, kBytes));
  }

  // The least of each lane and those after it in its 16 bytes.
  INKBAND_TARGET_AVX2 static inline __m256i LeastOnward(__m256i r) { return Least<8>(Least<4>(Least<2>(Least<1>(r)))); }

  INKBAND_TARGET_AVX2 static inline int64_t Code(uint8_t *dest, const Word &x, uint64_t heads, uint64_t kept,
                                                 uint64_t equal, uint32_t next) {
    const __m256i lanesLow = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                              20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i lanesHigh = _mm256_add_epi8(lanesLow, _mm256_set1_epi8(32));
    // A head's lane holds its number, any other 255; then each lane the
    // first head from it on in its 16 lanes (a block).
    __m256i low, high;
    Bytes<false>(heads, low, high);
    low = LeastOnward(_mm256_or_si256(low, lanesLow));
    high = LeastOnward(_mm256_or_si256(high, lanesHigh));
    // The first head of each later block, or `next`: for blocks 0 and 1 in
    // the halves of beyondLow, 2 and 3 in those of beyondHigh.
    const __m256i firstLow = _mm256_shuffle_epi8(low, _mm256_setzero_si256());  // blocks 0, 1
    const __m256i firstHigh = _mm256_shuffle_epi8(high, _mm256_setzero_si256());  // blocks 2, 3
    const __m256i last = _mm256_set1_epi8(static_cast<char>(next));
    const __m256i beyondHigh = _mm256_min_epu8(_mm256_permute2x128_si256(firstHigh, last, 0x21), last);
    const __m256i fromTwo = _mm256_min_epu8(firstHigh, beyondHigh);  // low half: blocks 2, 3 and `next`
    const __m256i beyondLow = _mm256_min_epu8(_mm256_permute2x128_si256(firstLow, fromTwo, 0x21),
                                              _mm256_permute2x128_si256(fromTwo, fromTwo, 0x00));
    // Into each lane the lane of the next head after it: the lane after it
    // in its block, or the block's beyond.
    low = _mm256_min_epu8(_mm256_alignr_epi8(_mm256_set1_epi8(-1), low, 1), beyondLow);
    high = _mm256_min_epu8(_mm256_alignr_epi8(_mm256_set1_epi8(-1), high, 1), beyondHigh);
    // A unit is d = following - lane bytes long. Control d - 1 for a
    // literal, 1 - d for a repeat (negated where the byte equals the next).
    const __m256i one = _mm256_set1_epi8(1);
    __m256i repeatLow, repeatHigh;
    Bytes<true>(equal, repeatLow, repeatHigh);
    low = _mm256_sub_epi8(low, _mm256_add_epi8(lanesLow, one));
    high = _mm256_sub_epi8(high, _mm256_add_epi8(lanesHigh, one));
    low = _mm256_sub_epi8(_mm256_xor_si256(low, repeatLow), repeatLow);
    high = _mm256_sub_epi8(_mm256_xor_si256(high, repeatHigh), repeatHigh);
    // Control and input bytes in turns, eight lanes to a 16-byte register:
    // lanes 0-7 and 16-23 in the first, 8-15 and 24-31 in the second.
    const __m256i pairs0 = _mm256_unpacklo_epi8(low, x.low), pairs1 = _mm256_unpackhi_epi8(low, x.low);
    const __m256i pairs2 = _mm256_unpacklo_epi8(high, x.high), pairs3 = _mm256_unpackhi_epi8(high, x.high);
    const __m128i groups[8] = {_mm256_castsi256_si128(pairs0),      _mm256_castsi256_si128(pairs1),
                               _mm256_extracti128_si256(pairs0, 1), _mm256_extracti128_si256(pairs1, 1),
                               _mm256_castsi256_si128(pairs2),      _mm256_castsi256_si128(pairs3),
                               _mm256_extracti128_si256(pairs2, 1), _mm256_extracti128_si256(pairs3, 1)};
    return StoreQuarters<false>(dest, groups, heads, kept);
  }

  // Inside a unit begun before, the kept bytes are the word's first ones
  // (a literal's), or none (a repeat's).
  INKBAND_TARGET_AVX2 static inline int64_t Kept(uint8_t *dest, const Word &x, uint64_t kept) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dest), x.low);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dest + 32), x.high);
    return std::popcount(kept);
  }
};

// As WordsAvx2, in 16-byte registers. The set may lack a popcount
// instruction, so the quarters' bits are counted in a table.
struct WordsSsse3 {
  struct Word {
    __m128i at[4];  // bytes 16b to 16b + 15 in at[b]
  };

  INKBAND_TARGET_SSSE3 static inline void Load(Word &x, const uint8_t *at) {
    for (int b = 0; b < 4; ++b) x.at[b] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16 * b));
  }

  INKBAND_TARGET_SSSE3 static inline void LoadPart(Word &x, const uint8_t *at, int32_t bytes) {
    uint8_t part[64] = {};
    CopyShort(part, at, bytes);
    Load(x, part);
  }

  // Byte i of block b (lanes 16b to 16b + 15) where bit 16b + i of the 64
  // bits in `all`'s low 8 bytes is set (kSet) or clear: 0xFF, else 0.
  template <bool kSet>
  INKBAND_TARGET_SSSE3 static inline __m128i Bytes(__m128i all, int b) {
    const __m128i spread = _mm_add_epi8(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1),
                                        _mm_set1_epi8(static_cast<char>(2 * b)));
    const __m128i bit = _mm_set1_epi64x(static_cast<int64_t>(0x8040201008040201ull));
    const __m128i match = kSet ? bit : _mm_setzero_si128();
    return _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(all, spread), bit), match);
  }

  // Each lane of r the least of itself and the lanes up to kBytes further
  // on, 255 past them.
  template <int kBytes>
  INKBAND_TARGET_SSSE3 static inline __m128i Least(__m128i r) {
    return _mm_min_epu8(r, _mm_alignr_epi8(_mm_set1_epi8(-1), r, kBytes));
  }

  // The least of each lane and those after it.
  INKBAND_TARGET_SSSE3 static inline __m128i LeastOnward(__m128i r) {
    return Least<8>(Least<4>(Least<2>(Least<1>(r))));
  }

  INKBAND_TARGET_SSSE3 static inline int64_t Code(uint8_t *dest, const Word &x, uint64_t heads, uint64_t kept,
                                                  uint64_t equal, uint32_t next) {
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i one = _mm_set1_epi8(1);
    const __m128i headBits = _mm_cvtsi64_si128(static_cast<int64_t>(heads));
    const __m128i equalBits = _mm_cvtsi64_si128(static_cast<int64_t>(equal));
    // A head's lane holds its number, any other 255; then each lane the
    // first head from it on in its block.
    __m128i onward[4];
#pragma GCC unroll 4
    for (int b = 0; b < 4; ++b)
      onward[b] = LeastOnward(
          _mm_or_si128(Bytes<false>(headBits, b), _mm_add_epi8(lanes, _mm_set1_epi8(static_cast<char>(16 * b)))));
    // From the last block back: `beyond` holds the first head behind the
    // block, or `next`; lane 0 of onward[b] the block's own first head, or
    // 255.
    __m128i beyond = _mm_set1_epi8(static_cast<char>(next));
    __m128i groups[8];
#pragma GCC unroll 4
    for (int b = 3; b >= 0; --b) {
      const __m128i at = _mm_add_epi8(lanes, _mm_set1_epi8(static_cast<char>(16 * b)));
      // Into each lane the lane of the next head after it: the lane after
      // it in its block, or `beyond`.
      __m128i r = _mm_min_epu8(_mm_alignr_epi8(_mm_set1_epi8(-1), onward[b], 1), beyond);
      beyond = _mm_min_epu8(_mm_shuffle_epi8(onward[b], _mm_setzero_si128()), beyond);
      // A unit is d = following - lane bytes long. Control d - 1 for a
      // literal, 1 - d for a repeat (negated where the byte equals the next).
      const __m128i repeat = Bytes<true>(equalBits, b);
      r = _mm_sub_epi8(r, _mm_add_epi8(at, one));
      r = _mm_sub_epi8(_mm_xor_si128(r, repeat), repeat);
      groups[2 * b] = _mm_unpacklo_epi8(r, x.at[b]);
      groups[2 * b + 1] = _mm_unpackhi_epi8(r, x.at[b]);
    }
    return StoreQuarters<true>(dest, groups, heads, kept);
  }

  INKBAND_TARGET_SSSE3 static inline int64_t Kept(uint8_t *dest, const Word &x, uint64_t kept) {
    for (int b = 0; b < 4; ++b) _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + 16 * b), x.at[b]);
    return std::popcount(kept);
  }
};

// Codes the n bytes from the one at `head` on, behind `size` bytes of codes,
// word by word where their units are short (the last partial word too), and
// the longest units on their own; answers the size of all the codes.
// REQUIRES: a roomy destination.
template <class Words>
INKBAND_ALWAYS_INLINE int32_t CodeWords(uint8_t *dest, int64_t size, const uint8_t *in, int32_t n,
                                        const RunMaps &maps, int64_t head) {
  const int64_t whole = n / 64;  // words with all 64 bytes in the input
  int64_t end = 0;
  while (head >> 6 < whole) {
    // From `head` on, a word at a time; bytes in front of it were coded.
    int64_t k = head >> 6;
    uint64_t from = ~uint64_t{0} << (head & 63);
    for (; k < whole; ++k, from = ~uint64_t{0}) {
      typename Words::Word x;
      Words::Load(x, in + 64 * k);
      uint64_t heads = maps.heads[k] & from, kept = maps.kept[k] & from;
      // Only the last head's unit can be long: it ends at the first head of
      // a later word.
      int64_t last = 64, after = 64;
      if (heads != 0) {
        last = 63 - std::countl_zero(heads);
        const uint64_t following = maps.heads[k + 1];
        after = following != 0 ? 64 + std::countr_zero(following) : NextBit(maps.heads, 64 * (k + 1)) - 64 * k;
        const int64_t repeat = static_cast<int64_t>(maps.equal()[k] >> last & 1);
        if (after - last > kLongestLiteral + repeat * (kLongestRepeat - kLongestLiteral)) [[unlikely]] {
          // The word up to that head, then its unit on its own.
          const uint64_t before = (uint64_t{1} << last) - 1;
          heads &= before;
          kept &= before;
          end = 64 * k + after;
          after = last;
        }
      }
      if (heads != 0)
        size += Words::Code(dest + size, x, heads, kept, maps.equal()[k], static_cast<uint32_t>(after));
      else  // inside a unit begun before: a literal's bytes, or none
        size += Words::Kept(dest + size, x, kept);
      if (after < 64) break;  // at a long unit, which ends at `end`
    }
    if (k >= whole) {
      head = 64 * whole;  // every byte in front of the last partial word is coded
      break;
    }
    // A long unit at the word's last head.
    head = 64 * k + (63 - std::countl_zero(maps.heads[k]));
    const Resume r = CodeOtherUnit<true, true>(dest, size, in, n, maps, static_cast<int32_t>(head),
                                               static_cast<int32_t>(end - head));
    size = r.size;
    head = r.head;
  }
  if (head >= n) return static_cast<int32_t>(size);
  // The last partial word from `head` on, read without a byte past
  // in[n - 1]. Its units end at n, so they are short.
  const int64_t p = 64 * whole;
  const uint64_t inside = (uint64_t{1} << (n - p)) - 1;
  const uint64_t from = inside & ~uint64_t{0} << (head - p);
  typename Words::Word x;
  Words::LoadPart(x, in + p, static_cast<int32_t>(n - p));
  const uint64_t heads = maps.heads[whole] & from, kept = maps.kept[whole] & from;
  if (heads != 0)
    size += Words::Code(dest + size, x, heads, kept, maps.equal()[whole], static_cast<uint32_t>(n - p));
  else  // the rest of a literal begun before
    size += Words::Kept(dest + size, x, kept);
  return static_cast<int32_t>(size);
}

#endif

// Lines of random bytes are coded as they are read, 128 bytes at a time:
// while a block holds no run of three or more, it is one literal of 126 to
// 128 bytes (or a pair in front of one), and its bytes are copied from the
// registers just compared. So such a line is read once, not once for its
// maps and again for its codes.

// Codes blocks from byte 0 on while 129 bytes are left (a block's equal
// bits need the byte after it) and none holds three equal bytes, fetching
// the next line's bytes at `ahead` (if not null) as it goes, and then the
// line's last bytes where they allow (below); answers where it stopped
// (n when it coded the whole line), with `open` telling whether a literal
// is open there. The
// literal rules are CodeBetweenRuns's. Only a run starting at a block's
// byte 127 goes unseen: the literal is cut there at 127 bytes all the same,
// and the next block sees the run (a literal open at a run is empty).
// REQUIRES: a roomy destination.
template <class Bits, class Out>
INKBAND_ALWAYS_INLINE int32_t CodeLiteralBlocks(Out &out, const uint8_t *in, int32_t n, bool &open,
                                                const uint8_t *ahead) {
  int32_t p = 0;
  while (p + 129 <= n) {
    const uint64_t low = Bits::Of(in + p), high = Bits::Of(in + p + 64);
    if (((low & (low >> 1 | high << 63)) | (high & high >> 1)) != 0) break;
    if (!open && (low & 1) != 0) {  // a pair with no literal open
      out.Pair(0xFF, in[p]);
      p += 2;
      continue;
    }
    // A branch, not arithmetic on the bytes just loaded: the next block's
    // address then does not wait for this block to arrive from memory, and
    // the processor keeps several blocks' loads on their way.
    int32_t length = 128;
    if ((high >> 62) != 0) [[unlikely]] {
      length = (high >> 62 & 1) != 0 ? 126 : 127;
    }
    if (ahead != nullptr) Fetch128(ahead + p);
    out.LiteralInMoves(in + p, length);
    p += length;
    open = length != 128;
  }
  // The line's last bytes, fewer than a literal's 126: with no pair in
  // front and no three equal bytes among them, they are one literal, and
  // the line needs no maps. Their equal bits (the last byte's clear) come
  // from the line's last 130 bytes, read where they lie, or for a shorter
  // line from a copy whose byte behind them differs from their last.
  const int32_t rest = n - p;
  if (rest <= 0 || rest >= 126) return p;
  uint64_t low, high;
  if (n >= 130) {
    // Bits 0 to 128 of the window from byte n - 130 on, shifted down to
    // byte p: 5 to 129 places. (Loading a copy just written waits for its
    // stores to reach the cache.)
    const uint8_t *window = in + n - 130;
    const uint64_t w0 = Bits::Of(window), w1 = Bits::Of(window + 64);  // bytes n - 130 to n - 3
    const uint64_t w2 = in[n - 2] == in[n - 1] ? 1 : 0;
    const int32_t shift = 130 - rest;
    if (shift < 64) {
      low = w0 >> shift | w1 << (64 - shift);
      high = w1 >> shift | w2 << (64 - shift);
    } else if (shift < 128) {
      low = shift == 64 ? w1 : w1 >> (shift - 64) | w2 << (128 - shift);
      high = w2 >> (shift - 64);
    } else {
      low = w2 >> (shift - 128);
      high = 0;
    }
  } else {
    alignas(64) uint8_t copy[192] = {};
    std::memcpy(copy, in + p, static_cast<size_t>(rest));
    copy[rest] = static_cast<uint8_t>(~copy[rest - 1]);
    low = Bits::Of(copy);
    high = rest > 64 ? Bits::Of(copy + 64) : 0;
  }
  low &= rest >= 64 ? ~uint64_t{0} : (uint64_t{1} << rest) - 1;
  high &= rest > 64 ? (uint64_t{1} << (rest - 64)) - 1 : 0;
  if (((low & (low >> 1 | high << 63)) | (high & high >> 1)) != 0 || (!open && (low & 1) != 0)) return p;
  if (ahead != nullptr) Fetch128(ahead + p);
  out.Literal(in + p, rest);
  open = true;
  return n;
}

#if defined(INKBAND_X86_64)
template <InstructionSet kSet>
using EqualBits = std::conditional_t<
    kSet == InstructionSet::Avx512, EqualBitsAvx512,
    std::conditional_t<kSet == InstructionSet::Avx2, EqualBitsAvx2,
                       std::conditional_t<kSet == InstructionSet::Plain, EqualBitsPlain, EqualBitsSse2>>>;
#else
template <InstructionSet kSet>
using EqualBits = EqualBitsPlain;
#endif

// Codes the bytes of the `total`-byte line from `from` on, behind `size`
// bytes of codes at `dest`, with a literal open there if `open`; answers the
// size of all the codes, and in `ahead` whether the line had few equal
// neighbours.
template <bool kWrite, InstructionSet kSet>
INKBAND_ALWAYS_INLINE int32_t CodeMapped(uint8_t *dest, int64_t size, uint8_t *destEnd, const uint8_t *line,
                                         int32_t total, int32_t from, bool open, LookAhead *ahead) {
  const uint8_t *const in = line + from;
  const int32_t n = total - from;
  RunMaps maps;  // every word read is written first
  MapEqualBytes(in, n, maps, kSet);
  const bool roomy = !kWrite || destEnd - (dest + size) >= static_cast<int64_t>(n) + n / 126 + 1 + kSlack;
  int32_t equalBytes = 0;
  // Counted until the line is known not to be one of those.
  for (int32_t k = 0; k < (n + 63) / 64 && equalBytes * kSparseShare <= total; ++k)
    equalBytes += std::popcount(maps.equal()[k]);
  if (ahead != nullptr) ahead->sparse = equalBytes * kSparseShare <= total;
  Output<kWrite> out{dest, size};
  if (equalBytes * kSparseShare <= n) {
    const uint8_t *next = ahead != nullptr && ahead->next != nullptr ? ahead->next + from : nullptr;
    if (roomy)
      CodeSparse<true>(out, in, n, maps.equal(), next, open);
    else
      CodeSparse<false>(out, in, n, maps.equal(), next, open);
    return static_cast<int32_t>(out.size);
  }
  // An open literal is coded by the rules up to the first run of three or
  // more, where the heads are right.
  int64_t head = 0;
  if (open) {
    head = NextRunStart(maps.equal(), 0, n);
    if (roomy)
      CodeBetweenRuns<true>(out, in, n, maps.equal(), 0, 0, static_cast<int32_t>(head));
    else
      CodeBetweenRuns<false>(out, in, n, maps.equal(), 0, 0, static_cast<int32_t>(head));
    if (head >= n) return static_cast<int32_t>(out.size);
  }
  FindRunHeads(maps, n, kSet);
#if defined(INKBAND_X86_64)
  if constexpr (kWrite && kSet == InstructionSet::Avx512)
    if (roomy) return CodeWords<WordsAvx512>(dest, out.size, in, n, maps, head);
  if constexpr (kWrite && kSet == InstructionSet::Avx2)
    if (roomy) return CodeWords<WordsAvx2>(dest, out.size, in, n, maps, head);
  if constexpr (kWrite && kSet == InstructionSet::Ssse3)
    if (roomy) return CodeWords<WordsSsse3>(dest, out.size, in, n, maps, head);
#endif
  if (roomy) return static_cast<int32_t>(CodeUnits<kWrite, true, kSet>(dest, out.size, in, n, maps, head));
  return static_cast<int32_t>(CodeUnits<kWrite, false, kSet>(dest, out.size, in, n, maps, head));
}

// Lines whose plane's last line had few equal neighbours (all of them when
// there is no `ahead` to tell) go through the blocks first; where those
// stop, the rest of the line is mapped and coded on its own.
template <bool kWrite, InstructionSet kSet>
INKBAND_ALWAYS_INLINE int32_t Code(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n, LookAhead *ahead) {
  if (n <= 0) return 0;
  const bool roomy = !kWrite || destEnd - dest >= static_cast<int64_t>(n) + n / 126 + 1 + kSlack;
  Output<kWrite> out{dest, 0};
  int32_t p = 0;
  bool open = false;
  if (roomy && (ahead == nullptr || ahead->sparse))
    p = CodeLiteralBlocks<EqualBits<kSet>>(out, in, n, open, ahead != nullptr ? ahead->next : nullptr);
  if (p < n) return CodeMapped<kWrite, kSet>(dest, out.size, destEnd, in, n, p, open, ahead);
  if (ahead != nullptr) ahead->sparse = true;
  return static_cast<int32_t>(out.size);
}

// The coder built once per instruction set, so that the wider sets also
// count bits and copy bytes with their own instructions.
template <bool kWrite>
int32_t CodePlain(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n, LookAhead *ahead) {
  return Code<kWrite, InstructionSet::Plain>(dest, destEnd, in, n, ahead);
}

#if defined(INKBAND_X86_64)
template <bool kWrite>
int32_t CodeSse2(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n, LookAhead *ahead) {
  return Code<kWrite, InstructionSet::Sse2>(dest, destEnd, in, n, ahead);
}

// Flattened: GCC would keep the word coder out of line, called from two
// places, and pass each word through memory.
template <bool kWrite>
[[gnu::flatten]] INKBAND_TARGET_SSSE3 int32_t CodeSsse3(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n,
                                                        LookAhead *ahead) {
  return Code<kWrite, InstructionSet::Ssse3>(dest, destEnd, in, n, ahead);
}

template <bool kWrite>
[[gnu::flatten]] INKBAND_TARGET_AVX2 int32_t CodeAvx2(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n, LookAhead *ahead) {
  return Code<kWrite, InstructionSet::Avx2>(dest, destEnd, in, n, ahead);
}

template <bool kWrite>
INKBAND_TARGET_AVX512 int32_t CodeAvx512(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n, LookAhead *ahead) {
  return Code<kWrite, InstructionSet::Avx512>(dest, destEnd, in, n, ahead);
}
#endif

template <bool kWrite>
int32_t Dispatch(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n, InstructionSet set,
                 LookAhead *ahead) {
#if defined(INKBAND_X86_64)
  switch (set) {
    case InstructionSet::Avx512: return CodeAvx512<kWrite>(dest, destEnd, in, n, ahead);
    case InstructionSet::Avx2: return CodeAvx2<kWrite>(dest, destEnd, in, n, ahead);
    case InstructionSet::Ssse3: return CodeSsse3<kWrite>(dest, destEnd, in, n, ahead);
    case InstructionSet::Sse2: return CodeSse2<kWrite>(dest, destEnd, in, n, ahead);
    default: break;
  }
#else
  (void)set;
#endif
  return CodePlain<kWrite>(dest, destEnd, in, n, ahead);
}

}  // namespace

uint16_t EncodeRuns(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n, InstructionSet set,
                    LookAhead *ahead) {
  return static_cast<uint16_t>(Dispatch<true>(dest, destEnd, in, n, set, ahead));
}

int32_t EncodedRunsSize(const uint8_t *in, int32_t n, InstructionSet set) {
  return Dispatch<false>(nullptr, nullptr, in, n, set, nullptr);
}

}  // namespace inkband
