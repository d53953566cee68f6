#include "sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace inkband::tools {
namespace {

using Taps = PictureSource::Taps;

// How a line of `from` pixels is averaged into `to` <= from: pixel i covers
// [i * from / to, (i + 1) * from / to) of them and takes each by the part of
// it that it covers, so every pixel counts as much as every other.
Taps AreaTaps(int32_t from, int32_t to) {
  const double step = static_cast<double>(from) / to;
  auto covered = [&](int32_t i, double &a, double &b) {
    a = i * step;
    b = i + 1 == to ? from : (i + 1) * step;
    const int32_t first = std::min(static_cast<int32_t>(a), from - 1);
    return std::pair{first, std::clamp(static_cast<int32_t>(std::ceil(b)) - 1, first, from - 1)};
  };
  Taps taps;
  double a, b;
  for (int32_t i = 0; i < to; ++i) {
    const auto [first, last] = covered(i, a, b);
    taps.count = std::max(taps.count, last - first + 1);
  }
  taps.first.resize(to);
  taps.weight.resize(static_cast<size_t>(to) * taps.count);
  for (int32_t i = 0; i < to; ++i) {
    const auto [first, last] = covered(i, a, b);
    taps.first[i] = std::min(first, from - taps.count);
    float *weight = &taps.weight[static_cast<size_t>(i) * taps.count];
    for (int32_t k = first; k <= last; ++k) {
      weight[k - taps.first[i]] = static_cast<float>((std::min<double>(k + 1, b) - std::max<double>(k, a)) / (b - a));
    }
  }
  return taps;
}

// Pixels x0 to x1 of row y of the picture averaged down by `down` and
// `across`: down its columns first (those the pixels cover, into `sums`,
// 3 values a column), then along the row.
void AverageRow(const Picture &picture, const Taps &down, const Taps &across, int32_t y, int32_t x0, int32_t x1,
                std::vector<float> &sums, uint8_t *out) {
  const size_t line = static_cast<size_t>(picture.width) * 3;
  const size_t from = 3 * static_cast<size_t>(across.first[x0]);
  const size_t to = 3 * (static_cast<size_t>(across.first[x1 - 1]) + across.count);
  sums.resize(line);
  const uint8_t *rows[64];  // the rows of a pixel, as many at a time
  const float *w = &down.weight[static_cast<size_t>(y) * down.count];
  for (int32_t start = 0; start < down.count; start += 64) {
    const int32_t n = std::min(down.count - start, 64);
    for (int32_t k = 0; k < n; ++k) rows[k] = picture.rgb.data() + (static_cast<size_t>(down.first[y]) + start + k) * line;
    // Summed 16 values at a time in a local array, which the compiler keeps in vector registers.
    constexpr size_t kChunk = 16;
    size_t i = from;
    for (; i + kChunk <= to; i += kChunk) {
      float chunk[kChunk];
      if (start == 0) {
        for (size_t j = 0; j < kChunk; ++j) chunk[j] = w[0] * rows[0][i + j];
      } else {
        std::memcpy(chunk, &sums[i], sizeof chunk);
        for (size_t j = 0; j < kChunk; ++j) chunk[j] += w[start] * rows[0][i + j];
      }
      for (int32_t k = 1; k < n; ++k) {
        for (size_t j = 0; j < kChunk; ++j) chunk[j] += w[start + k] * rows[k][i + j];
      }
      std::memcpy(&sums[i], chunk, sizeof chunk);
    }
    for (; i < to; ++i) {
      float sum = start == 0 ? 0 : sums[i];
      for (int32_t k = 0; k < n; ++k) sum += w[start + k] * rows[k][i];
      sums[i] = sum;
    }
  }
  for (int32_t x = x0; x < x1; ++x, out += 3) {
    const float *column = &sums[3 * static_cast<size_t>(across.first[x])];
    const float *weight = &across.weight[static_cast<size_t>(x) * across.count];
    float r = 0, g = 0, b = 0;
    for (int32_t k = 0; k < across.count; ++k) {
      r += weight[k] * column[3 * k];
      g += weight[k] * column[3 * k + 1];
      b += weight[k] * column[3 * k + 2];
    }
    // The weights come to 1 within float rounding: a mean of 255 stays below 256.
    out[0] = static_cast<uint8_t>(std::min(static_cast<int>(r + 0.5f), 255));
    out[1] = static_cast<uint8_t>(std::min(static_cast<int>(g + 0.5f), 255));
    out[2] = static_cast<uint8_t>(std::min(static_cast<int>(b + 0.5f), 255));
  }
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
  from_ = std::clamp(place_.left, 0, page.width);
  to_ = static_cast<int32_t>(std::clamp(int64_t{place_.left} + place_.width, int64_t{from_}, int64_t{page.width}));
  // Shrunk either way, the picture is averaged down to its placed size that
  // way, so that every pixel counts and fine patterns print as the grey they
  // make, without moiré; enlarged, it is interpolated. Shrunk both ways and
  // not turned, each row is averaged as it is asked for (keeping the picture
  // alone in memory, and the work beside the halftoning); otherwise the
  // picture is averaged down first, then turned.
  const int32_t placedX = place_.turned ? place_.height : place_.width;
  const int32_t placedY = place_.turned ? place_.width : place_.height;
  if (!place_.turned && placedX < picture.width && placedY < picture.height) {
    across_ = AreaTaps(picture.width, placedX);
    down_ = AreaTaps(picture.height, placedY);
    picture_ = std::move(picture);
    return;
  }
  width_ = std::min(picture.width, placedX);
  height_ = std::min(picture.height, placedY);
  if (width_ < picture.width || height_ < picture.height) {
    const Taps across = AreaTaps(picture.width, width_), down = AreaTaps(picture.height, height_);
    rgb_.resize(static_cast<size_t>(width_) * height_ * 3);
    std::vector<float> sums;
    for (int32_t y = 0; y < height_; ++y) {
      AverageRow(picture, down, across, y, 0, width_, sums, &rgb_[static_cast<size_t>(y) * width_ * 3]);
    }
    std::vector<uint8_t>().swap(picture.rgb);
  } else {
    rgb_ = std::move(picture.rgb);
  }
  if (place_.turned) rgb_ = TurnAnticlockwise(rgb_, width_, height_);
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
  const int32_t to = std::min(to_, static_cast<int32_t>(rgb.size() / 3));
  if (to <= from_) return;
  if (!across_.first.empty()) {
    // A buffer of each thread's own: rows may be asked for on several threads.
    thread_local std::vector<float> sums;
    AverageRow(picture_, down_, across_, py, from_ - place_.left, to - place_.left, sums,
               &rgb[3 * static_cast<size_t>(from_)]);
    return;
  }
  const double v = std::clamp((py + 0.5) * height_ / place_.height - 0.5, 0.0, height_ - 1.0);
  const int32_t row0 = std::min(static_cast<int32_t>(v), height_ - 1);
  const int32_t row1 = std::min(row0 + 1, height_ - 1);
  const int wy = static_cast<int>(std::lround((v - row0) * 256));
  const uint8_t *r0 = rgb_.data() + static_cast<size_t>(row0) * width_ * 3;
  const uint8_t *r1 = rgb_.data() + static_cast<size_t>(row1) * width_ * 3;
  if (width_ == place_.width && height_ == place_.height) {  // at its placed size: its pixels are the page's
    std::memcpy(&rgb[3 * static_cast<size_t>(from_)], r0 + 3 * static_cast<size_t>(column_[0]),
                3 * static_cast<size_t>(to - from_));
    return;
  }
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
