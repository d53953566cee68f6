// The built-in separations of RGB rows into ink planes.
#include "separate_row.h"

#include <algorithm>
#include <array>

#include <inkband/host/halftone.h>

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

}  // namespace

namespace detail {

void SeparateRow(ColourMode colour, const uint8_t *rgb, size_t pixels, uint8_t *const *planes) {
  switch (colour) {
    case ColourMode::K: return SeparateK(rgb, pixels, planes);
    case ColourMode::Cmyk: return SeparateCmyk(rgb, pixels, planes);
    case ColourMode::Cmy:
    case ColourMode::Six: return SeparateCmy(rgb, pixels, planes);
  }
}

}  // namespace detail

void RgbToInk(ColourMode colour, std::span<const uint8_t> rgb, std::span<std::vector<uint8_t>> ink) {
  uint8_t *planes[4] = {};
  for (size_t p = 0; p < ink.size() && p < 4; ++p) planes[p] = ink[p].data();
  detail::SeparateRow(colour, rgb.data(), rgb.size() / 3, planes);
}

}  // namespace inkband::host
