#include <inkband/host/halftone.h>

#include <algorithm>

namespace inkband::host {

void RgbToInk(ColourMode colour, std::span<const uint8_t> rgb, std::span<std::vector<uint8_t>> ink) {
  const size_t width = rgb.size() / 3;
  for (size_t x = 0; x < width; ++x) {
    const int c = 255 - rgb[3 * x], m = 255 - rgb[3 * x + 1], y = 255 - rgb[3 * x + 2];
    switch (colour) {
      case ColourMode::K: {
        // Rec. 601 luminance in fixed point, rounded.
        const int luma = (299 * rgb[3 * x] + 587 * rgb[3 * x + 1] + 114 * rgb[3 * x + 2] + 500) / 1000;
        ink[0][x] = static_cast<uint8_t>(255 - luma);
        break;
      }
      case ColourMode::Cmyk: {
        const int k = std::min({c, m, y});
        ink[0][x] = static_cast<uint8_t>(c - k);
        ink[1][x] = static_cast<uint8_t>(m - k);
        ink[2][x] = static_cast<uint8_t>(y - k);
        ink[3][x] = static_cast<uint8_t>(k);
        break;
      }
      case ColourMode::Cmy:
      case ColourMode::Six:
        ink[0][x] = static_cast<uint8_t>(c);
        ink[1][x] = static_cast<uint8_t>(m);
        ink[2][x] = static_cast<uint8_t>(y);
        break;
    }
  }
}

namespace {
constexpr int32_t kFull = 255 * 16;  // full cover in 1/16 steps
constexpr int kGuard = 2;
}  // namespace

ErrorDiffusion::ErrorDiffusion(int32_t width, int levels)
    : width_(width), levels_(levels), current_(width + 2 * kGuard), next_(width + 2 * kGuard) {
  for (int level = 0; level < levels; ++level) {
    levelValue_.push_back(levels > 1 ? (kFull * level + (levels - 1) / 2) / (levels - 1) : 0);
  }
}

void ErrorDiffusion::Reset() {
  std::ranges::fill(current_, 0);
  std::ranges::fill(next_, 0);
  reverse_ = false;
}

bool ErrorDiffusion::Row(std::span<const uint8_t> ink, std::span<uint8_t> packed) {
  std::ranges::fill(packed, 0);
  std::ranges::fill(next_, 0);
  const int top = levels_ - 1;
  const int step = reverse_ ? -1 : 1;
  uint8_t inked = 0;
  int32_t *const current = current_.data() + kGuard;
  int32_t *const next = next_.data() + kGuard;
  for (int32_t i = 0; i < width_; ++i) {
    const int32_t x = reverse_ ? width_ - 1 - i : i;
    const int amount = ink[x];
    int level;
    int32_t error = 0;
    if (amount == 0 || top <= 0) {
      level = 0;
    } else if (amount == 255) {
      level = top;
    } else {
      // Error sums carry 16ths of an ink step; limit them so that a long run
      // cannot build up a debt that shows far away.
      const int32_t value = std::clamp(amount * 16 + (current[x] + 8) / 16, -kFull / 2, kFull + kFull / 2);
      level = value <= 0 ? 0 : std::min(top, (value * top + kFull / 2) / kFull);
      error = value - levelValue_[level];
    }
    if (error != 0) {
      current[x + step] += error * 7;
      next[x - step] += error * 3;
      next[x] += error * 5;
      next[x + step] += error * 1;
    }
    const uint8_t nibble = static_cast<uint8_t>(level);
    packed[x / 2] |= (x & 1) ? nibble : static_cast<uint8_t>(nibble << 4);
    inked |= nibble;
  }
  current_.swap(next_);
  reverse_ = !reverse_;
  return inked != 0;
}

}  // namespace inkband::host
