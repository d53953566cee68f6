// The built-in separations of RGB rows into ink planes.
#include "separate_row.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <inkband/host/halftone.h>

#include "avx2.h"

#if INKBAND_HOST_AVX2
#include <immintrin.h>
#endif

namespace inkband::host {

namespace {

// Rounded 65536 / d and 255 * 65536 / d for d = 1 .. 255, so that the black
// generation divides by table look-ups.
constexpr std::array<uint32_t, 256> kInverse = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t d = 1; d < 256; ++d) table[d] = (65536 + d / 2) / d;
  return table;
}();
constexpr std::array<uint32_t, 256> kStretch = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t d = 1; d < 256; ++d) table[d] = (255 * 65536 + d / 2) / d;
  return table;
}();

void SeparateK(const uint8_t *rgb, size_t pixels, uint8_t *const *planes) {
  uint8_t *k = planes[0];
  for (size_t x = 0; x < pixels; ++x, rgb += 3) {
    // Rec. 601 luminance in fixed point, rounded.
    const int luma = (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000;
    k[x] = static_cast<uint8_t>(255 - luma);
  }
}

// Black k leaves (1 - k) of each primary; the colour inks then have to take
// (c - k) / (1 - k) for the product to come out at 1 - c.
void SeparateCmyk(const uint8_t *rgb, size_t pixels, uint8_t *const *planes) {
  for (size_t x = 0; x < pixels; ++x, rgb += 3) {
    const uint32_t c = 255u - rgb[0], m = 255u - rgb[1], y = 255u - rgb[2];
    const uint32_t least = std::min({c, m, y}), most = std::max({c, m, y});
    const uint32_t k = most == 0 ? 0 : std::min(least, (least * least * kInverse[most] + 32768) >> 16);
    const uint32_t stretch = kStretch[255 - k];  // 0 for full black, where the colours need nothing
    planes[0][x] = static_cast<uint8_t>(((c - k) * stretch + 32768) >> 16);
    planes[1][x] = static_cast<uint8_t>(((m - k) * stretch + 32768) >> 16);
    planes[2][x] = static_cast<uint8_t>(((y - k) * stretch + 32768) >> 16);
    planes[3][x] = static_cast<uint8_t>(k);
  }
}

void SeparateCmy(const uint8_t *rgb, size_t pixels, uint8_t *const *planes) {
  for (size_t x = 0; x < pixels; ++x, rgb += 3) {
    planes[0][x] = static_cast<uint8_t>(255 - rgb[0]);
    planes[1][x] = static_cast<uint8_t>(255 - rgb[1]);
    planes[2][x] = static_cast<uint8_t>(255 - rgb[2]);
  }
}

void SeparatePlain(ColourMode colour, const uint8_t *rgb, size_t pixels, uint8_t *const *planes) {
  switch (colour) {
    case ColourMode::K: return SeparateK(rgb, pixels, planes);
    case ColourMode::Cmyk: return SeparateCmyk(rgb, pixels, planes);
    case ColourMode::Cmy:
    case ColourMode::Six: return SeparateCmy(rgb, pixels, planes);
  }
}

#if INKBAND_HOST_AVX2
// The same separations eight pixels at a time, each value in a 32-bit lane,
// with the same integer results: in place of the table look-ups, quotients
// in single precision that come out exact.

// The shuffles that take the red, green or blue bytes of eight pixels out of
// their 24 bytes: pixels 0 to 4 from the first 16, 5 to 7 from the 16 from
// byte 8 on.
struct alignas(16) ChannelMasks {
  int8_t low[16], high[16];
};
constexpr ChannelMasks Masks(int channel) {
  ChannelMasks masks{};
  for (int pixel = 0; pixel < 16; ++pixel) {
    masks.low[pixel] = static_cast<int8_t>(pixel < 5 ? 3 * pixel + channel : -1);
    masks.high[pixel] = static_cast<int8_t>(pixel >= 5 && pixel < 8 ? 3 * pixel + channel - 8 : -1);
  }
  return masks;
}
constexpr ChannelMasks kChannelMasks[3] = {Masks(0), Masks(1), Masks(2)};

struct EightPixels {
  __m128i low, high;  // bytes 0 to 15 and 8 to 23
  INKBAND_AVX2 explicit EightPixels(const uint8_t *rgb)
      : low(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rgb))),
        high(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rgb + 8))) {}
  INKBAND_AVX2 bool White() const { return _mm_test_all_ones(_mm_and_si128(low, high)); }
  template <int Channel>
  INKBAND_AVX2 __m128i Bytes() const {  // in the low eight bytes
    const ChannelMasks &masks = kChannelMasks[Channel];
    return _mm_or_si128(_mm_shuffle_epi8(low, _mm_load_si128(reinterpret_cast<const __m128i *>(masks.low))),
                        _mm_shuffle_epi8(high, _mm_load_si128(reinterpret_cast<const __m128i *>(masks.high))));
  }
  template <int Channel>
  INKBAND_AVX2 __m256i Wide() const {
    return _mm256_cvtepu8_epi32(Bytes<Channel>());
  }
};

// floor(a / d) for a < 2^17 and d >= 1 from the approximate reciprocal of d,
// refined once (relative error below 2^-22): within one of the quotient,
// then corrected.
INKBAND_AVX2 inline __m256i Quotient(__m256i a, __m256i d) {
  const __m256 divisor = _mm256_cvtepi32_ps(d), guess = _mm256_rcp_ps(divisor);
  const __m256 reciprocal = _mm256_mul_ps(guess, _mm256_sub_ps(_mm256_set1_ps(2), _mm256_mul_ps(divisor, guess)));
  __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a), reciprocal));
  const __m256i rest = _mm256_sub_epi32(a, _mm256_mullo_epi32(q, d));
  q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_setzero_si256(), rest));  // one less
  return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(rest, _mm256_sub_epi32(d, _mm256_set1_epi32(1))));  // one more
}

// The integer part of a correctly rounded single-precision quotient or
// product, where it is exact for every value the separation meets (the
// tests try every colour).
INKBAND_AVX2 inline __m256i Divided(__m256i a, __m256i d) {
  return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(a), _mm256_cvtepi32_ps(d)));
}
INKBAND_AVX2 inline __m256i Times(__m256i a, float factor) {
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a), _mm256_set1_ps(factor)));
}

INKBAND_AVX2 inline void Store(uint8_t *to, __m256i values) {  // eight values of 0 to 255
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(to), _mm_packus_epi16(words, words));
}

INKBAND_AVX2 void SeparateKAvx2(const uint8_t *rgb, size_t pixels, uint8_t *const *planes) {
  uint8_t *const black = planes[0];  // a local, not reloaded after every store
  size_t x = 0;
  for (; x + 8 <= pixels; x += 8, rgb += 24) {
    const EightPixels eight(rgb);
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(eight.Wide<0>(), _mm256_set1_epi32(299)),
                         _mm256_mullo_epi32(eight.Wide<1>(), _mm256_set1_epi32(587))),
        _mm256_add_epi32(_mm256_mullo_epi32(eight.Wide<2>(), _mm256_set1_epi32(114)), _mm256_set1_epi32(500)));
    const __m256i luma = Times(sum, 0.001f);  // sum / 1000
    Store(black + x, _mm256_sub_epi32(_mm256_set1_epi32(255), luma));
  }
  uint8_t *rest[1] = {black + x};
  SeparateK(rgb, pixels - x, rest);
}

// ((amount - k) * stretch + 32768) >> 16
INKBAND_AVX2 inline __m256i Colour(__m256i amount, __m256i k, __m256i stretch) {
  return _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(amount, k), stretch), _mm256_set1_epi32(32768)), 16);
}

// The black of eight pixels.
INKBAND_AVX2 inline void BlackOfEight(const uint8_t *rgb, uint8_t *black) {
  const __m256i full = _mm256_set1_epi32(255);
  const EightPixels eight(rgb);
  const __m256i c = _mm256_sub_epi32(full, eight.Wide<0>()), m = _mm256_sub_epi32(full, eight.Wide<1>()),
                y = _mm256_sub_epi32(full, eight.Wide<2>());
  const __m256i least = _mm256_min_epi32(_mm256_min_epi32(c, m), y);
  const __m256i most = _mm256_max_epi32(_mm256_max_epi32(c, m), y);
  // kInverse[most]; with most 0, least is 0 too and so is black.
  const __m256i inverse = Quotient(_mm256_add_epi32(_mm256_set1_epi32(65536), _mm256_srli_epi32(most, 1)),
                                   _mm256_max_epi32(most, _mm256_set1_epi32(1)));
  const __m256i square = _mm256_mullo_epi32(least, least);
  Store(black, _mm256_min_epi32(least, _mm256_srli_epi32(
                                           _mm256_add_epi32(_mm256_mullo_epi32(square, inverse), _mm256_set1_epi32(32768)),
                                           16)));
}

// The colours of eight pixels, from their black.
INKBAND_AVX2 inline void ColoursOfEight(const uint8_t *rgb, const uint8_t *black, uint8_t *cyan, uint8_t *magenta,
                                        uint8_t *yellow) {
  const __m256i full = _mm256_set1_epi32(255);
  const EightPixels eight(rgb);
  const __m256i k = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(black)));
  // kStretch[255 - k], 0 for full black.
  const __m256i left = _mm256_sub_epi32(full, k);
  const __m256i stretch =
      _mm256_andnot_si256(_mm256_cmpeq_epi32(left, _mm256_setzero_si256()),
                          Divided(_mm256_add_epi32(_mm256_set1_epi32(255 * 65536), _mm256_srli_epi32(left, 1)),
                                  _mm256_max_epi32(left, _mm256_set1_epi32(1))));
  Store(cyan, Colour(_mm256_sub_epi32(full, eight.Wide<0>()), k, stretch));
  Store(magenta, Colour(_mm256_sub_epi32(full, eight.Wide<1>()), k, stretch));
  Store(yellow, Colour(_mm256_sub_epi32(full, eight.Wide<2>()), k, stretch));
}

// Black for a block of pixels first, then their colours, which wait for it
// through a division: in two passes, more groups of eight pixels are in
// flight at once. A block's groups of eight white pixels (most of a page)
// are found first; they take no ink, and only the others are converted.
INKBAND_AVX2 void SeparateCmykAvx2(const uint8_t *rgb, size_t pixels, uint8_t *const *planes) {
  constexpr size_t kBlock = 256;
  uint8_t *const cyan = planes[0], *const magenta = planes[1], *const yellow = planes[2], *const black = planes[3];
  size_t x = 0;
  for (; x + 8 <= pixels;) {
    const size_t groups = std::min(kBlock, pixels - x) / 8;
    uint32_t white = 0;  // bit g for group g
    for (size_t g = groups; g-- > 0;) white = white << 1 | uint32_t{EightPixels(rgb + 24 * g).White()};
    if (white == 0) {
      for (size_t g = 0; g < groups; ++g) BlackOfEight(rgb + 24 * g, black + x + 8 * g);
      for (size_t g = 0; g < groups; ++g) {
        const size_t at = x + 8 * g;
        ColoursOfEight(rgb + 24 * g, black + at, cyan + at, magenta + at, yellow + at);
      }
    } else {
      std::memset(cyan + x, 0, 8 * groups);
      std::memset(magenta + x, 0, 8 * groups);
      std::memset(yellow + x, 0, 8 * groups);
      std::memset(black + x, 0, 8 * groups);
      const uint32_t coloured = ~white & static_cast<uint32_t>((uint64_t{1} << groups) - 1);
      for (uint32_t left = coloured; left != 0; left &= left - 1) {
        const size_t g = static_cast<size_t>(std::countr_zero(left));
        BlackOfEight(rgb + 24 * g, black + x + 8 * g);
      }
      for (uint32_t left = coloured; left != 0; left &= left - 1) {
        const size_t g = static_cast<size_t>(std::countr_zero(left)), at = x + 8 * g;
        ColoursOfEight(rgb + 24 * g, black + at, cyan + at, magenta + at, yellow + at);
      }
    }
    x += 8 * groups;
    rgb += 24 * groups;
  }
  uint8_t *rest[4] = {cyan + x, magenta + x, yellow + x, black + x};
  SeparateCmyk(rgb, pixels - x, rest);
}

INKBAND_AVX2 void SeparateCmyAvx2(const uint8_t *rgb, size_t pixels, uint8_t *const *planes) {
  const __m128i full = _mm_set1_epi8(-1);
  uint8_t *const cyan = planes[0], *const magenta = planes[1], *const yellow = planes[2];
  size_t x = 0;
  for (; x + 8 <= pixels; x += 8, rgb += 24) {
    const EightPixels eight(rgb);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cyan + x), _mm_xor_si128(eight.Bytes<0>(), full));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(magenta + x), _mm_xor_si128(eight.Bytes<1>(), full));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(yellow + x), _mm_xor_si128(eight.Bytes<2>(), full));
  }
  uint8_t *rest[3] = {cyan + x, magenta + x, yellow + x};
  SeparateCmy(rgb, pixels - x, rest);
}

void SeparateAvx2(ColourMode colour, const uint8_t *rgb, size_t pixels, uint8_t *const *planes) {
  switch (colour) {
    case ColourMode::K: return SeparateKAvx2(rgb, pixels, planes);
    case ColourMode::Cmyk: return SeparateCmykAvx2(rgb, pixels, planes);
    case ColourMode::Cmy:
    case ColourMode::Six: return SeparateCmyAvx2(rgb, pixels, planes);
  }
}
#endif

}  // namespace

namespace detail {

void SeparateRow(ColourMode colour, const uint8_t *rgb, size_t pixels, uint8_t *const *planes) {
#if INKBAND_HOST_AVX2
  if (HasAvx2()) return SeparateAvx2(colour, rgb, pixels, planes);
#endif
  SeparatePlain(colour, rgb, pixels, planes);
}

}  // namespace detail

void RgbToInk(ColourMode colour, std::span<const uint8_t> rgb, std::span<std::vector<uint8_t>> ink) {
  uint8_t *planes[4] = {};
  for (size_t p = 0; p < ink.size() && p < 4; ++p) planes[p] = ink[p].data();
  detail::SeparateRow(colour, rgb.data(), rgb.size() / 3, planes);
}

}  // namespace inkband::host
