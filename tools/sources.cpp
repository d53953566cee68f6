#include "sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace inkband::tools {
namespace {

// Averages blocks of across x down pixels.
std::vector<uint8_t> Reduce(const Picture &picture, int across, int down, int32_t &width, int32_t &height) {
  width = std::max(1, picture.width / across);
  height = std::max(1, picture.height / down);
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
  std::vector<uint64_t> sums(static_cast<size_t>(width) * 3);  // a block may be the whole picture
  for (int32_t y = 0; y < height; ++y) {
    std::ranges::fill(sums, 0);
    int count = 0;
    for (int32_t sy = y * down; sy < std::min(picture.height, (y + 1) * down); ++sy, ++count) {
      const uint8_t *row = picture.rgb.data() + static_cast<size_t>(sy) * picture.width * 3;
      for (int32_t x = 0; x < width; ++x) {
        for (int32_t sx = x * across; sx < std::min(picture.width, (x + 1) * across); ++sx) {
          for (int c = 0; c < 3; ++c) sums[3 * x + c] += row[3 * sx + c];
        }
      }
    }
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t n = static_cast<uint32_t>(count) * std::min(across, picture.width - x * across);
      for (int c = 0; c < 3; ++c) out[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint8_t>((sums[3 * x + c] + n / 2) / n);
    }
  }
  return out;
}

// The picture turned a quarter anticlockwise: its top row becomes the
// first column, read upwards.
std::vector<uint8_t> TurnAnticlockwise(const std::vector<uint8_t> &rgb, int32_t &width, int32_t &height) {
  std::vector<uint8_t> turned(rgb.size());
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *row = rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int32_t x = 0; x < width; ++x) {
      std::memcpy(&turned[(static_cast<size_t>(width - 1 - x) * height + y) * 3], row + 3 * static_cast<size_t>(x), 3);
    }
  }
  std::swap(width, height);
  return turned;
}

}  // namespace

PictureSource::PictureSource(Picture picture, const host::PageGeometry &page, bool fit, bool mayTurn) {
  // Printer pixels per picture pixel at its own size; fitted, only their
  // shape counts (a fax at 204 x 98 dpi has pixels about twice as high as wide).
  const double aspect = picture.dpiX > 0 && picture.dpiY > 0 ? picture.dpiX / picture.dpiY : 1.0;
  const double ownX = fit || picture.dpiX <= 0 ? 1.0 : page.dpi / picture.dpiX;
  const double ownY = fit ? aspect : picture.dpiY > 0 ? page.dpi / picture.dpiY : ownX;
  place_ = host::PlaceOnPage(picture.width * ownX, picture.height * ownY, page, fit, mayTurn);
  const double scaleX = ownX * place_.scale, scaleY = ownY * place_.scale;
  // Shrinking by more than two either way: average whole blocks first, then
  // interpolate. A block is at most the whole picture, however odd its resolution.
  auto block = [](double scale, int32_t pixels) {
    return static_cast<int>(std::clamp(std::floor(1.0 / scale), 1.0, static_cast<double>(std::max(1, pixels))));
  };
  const int across = block(scaleX, picture.width), down = block(scaleY, picture.height);
  if (across >= 2 || down >= 2) {
    rgb_ = Reduce(picture, across, down, width_, height_);
  } else {
    rgb_ = std::move(picture.rgb);
    width_ = picture.width;
    height_ = picture.height;
  }
  if (place_.turned) rgb_ = TurnAnticlockwise(rgb_, width_, height_);
  from_ = std::clamp(place_.left, 0, page.width);
  to_ = static_cast<int32_t>(std::clamp(int64_t{place_.left} + place_.width, int64_t{from_}, int64_t{page.width}));
  column_.resize(to_ - from_);
  weight_.resize(to_ - from_);
  for (int32_t x = from_; x < to_; ++x) {
    const double u = std::clamp((x - place_.left + 0.5) * width_ / place_.width - 0.5, 0.0, width_ - 1.0);
    column_[x - from_] = std::min(static_cast<int32_t>(u), width_ - 1);
    weight_[x - from_] = static_cast<uint16_t>(std::lround((u - column_[x - from_]) * 256));
  }
}

void PictureSource::Row(int32_t y, std::span<uint8_t> rgb) {
  std::ranges::fill(rgb, 255);
  const int32_t py = y - place_.top;
  if (py < 0 || py >= place_.height) return;
  const double v = std::clamp((py + 0.5) * height_ / place_.height - 0.5, 0.0, height_ - 1.0);
  const int32_t row0 = std::min(static_cast<int32_t>(v), height_ - 1);
  const int32_t row1 = std::min(row0 + 1, height_ - 1);
  const int wy = static_cast<int>(std::lround((v - row0) * 256));
  const uint8_t *r0 = rgb_.data() + static_cast<size_t>(row0) * width_ * 3;
  const uint8_t *r1 = rgb_.data() + static_cast<size_t>(row1) * width_ * 3;
  const int32_t to = std::min(to_, static_cast<int32_t>(rgb.size() / 3));
  for (int32_t x = from_; x < to; ++x) {
    const int32_t c0 = column_[x - from_], c1 = std::min(c0 + 1, width_ - 1);
    const int wx = weight_[x - from_];
    for (int c = 0; c < 3; ++c) {
      const int top = r0[3 * c0 + c] * (256 - wx) + r0[3 * c1 + c] * wx;
      const int bottom = r1[3 * c0 + c] * (256 - wx) + r1[3 * c1 + c] * wx;
      rgb[3 * static_cast<size_t>(x) + c] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
    }
  }
}

}  // namespace inkband::tools
