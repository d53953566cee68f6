#include <inkband/host/halftone.h>
#include <inkband/host/ink_model.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <vector>

namespace inkband::host {
namespace {

// The diffusion written plainly, pixel by pixel with every error sum in
// memory: what ErrorDiffusion must give, byte for byte.
class PlainDiffusion {
 public:
  PlainDiffusion(int32_t width, int levels) : width_(width), levels_(levels), current_(width + 4), next_(width + 4) {
    for (int level = 0; level < levels; ++level) {
      levelValue_.push_back(levels > 1 ? (kFull * level + (levels - 1) / 2) / (levels - 1) : 0);
    }
  }
  void Reset() {
    std::ranges::fill(current_, 0);
    reverse_ = false;
  }
  bool Row(const std::vector<uint8_t> &ink, std::vector<uint8_t> &packed) {
    std::ranges::fill(packed, 0);
    std::ranges::fill(next_, 0);
    const int top = levels_ - 1, step = reverse_ ? -1 : 1;
    int32_t *current = current_.data() + 2, *next = next_.data() + 2;
    bool inked = false;
    for (int32_t i = 0; i < width_; ++i) {
      const int32_t x = reverse_ ? width_ - 1 - i : i;
      int level = 0;
      int32_t error = 0;
      if (ink[x] == 255 && top > 0) {
        level = top;
      } else if (ink[x] != 0 && top > 0) {
        const int32_t value = std::clamp(ink[x] * 16 + (current[x] + 8) / 16, -kFull / 2, kFull + kFull / 2);
        level = value <= 0 ? 0 : std::min(top, (value * top + kFull / 2) / kFull);
        error = value - levelValue_[level];
      }
      current[x + step] += error * 7;
      next[x - step] += error * 3;
      next[x] += error * 5;
      next[x + step] += error;
      packed[x / 2] |= static_cast<uint8_t>((x & 1) ? level : level << 4);
      inked = inked || level != 0;
    }
    current_.swap(next_);
    reverse_ = !reverse_;
    return inked;
  }

 private:
  static constexpr int32_t kFull = 255 * 16;
  int32_t width_;
  int levels_;
  bool reverse_ = false;
  std::vector<int32_t> levelValue_, current_, next_;
};

// Rows of ink as pages have them: noise, smooth ramps, runs of white and
// of full ink (short and longer than the eight pixels skipped at once),
// and whole blank rows.
std::vector<uint8_t> InkRow(std::minstd_rand &random, int32_t width, int y) {
  std::vector<uint8_t> ink(width);
  const int kind = y % 5;
  for (int32_t x = 0; x < width; ++x) {
    if (kind == 0) ink[x] = static_cast<uint8_t>(random());
    if (kind == 1) ink[x] = static_cast<uint8_t>((x * 7 + y * 3) % 256);
    if (kind == 2) ink[x] = (x / 3) % 4 == 0 ? 0 : (x / 5) % 3 == 0 ? 255 : static_cast<uint8_t>(random() % 200);
    if (kind == 3) ink[x] = x % 23 < 11 ? 0 : static_cast<uint8_t>(100 + x % 50);
  }
  return ink;
}

TEST(ErrorDiffusion, GivesThePlainDiffusionsBytes) {
  for (int levels : {1, 2, 3, 4, 5, 8, 16}) {
    for (int32_t width : {1, 2, 7, 8, 9, 16, 63, 200}) {
      std::minstd_rand random(static_cast<uint32_t>(levels * 1000 + width));
      ErrorDiffusion fast(width, levels);
      PlainDiffusion plain(width, levels);
      std::vector<uint8_t> got(ErrorDiffusion::PackedBytes(width)), want(got.size());
      for (int y = 0; y < 60; ++y) {
        if (y == 37) {
          fast.Reset();
          plain.Reset();
        }
        const std::vector<uint8_t> ink = InkRow(random, width, y);
        const bool fastInked = fast.Row(ink, got), plainInked = plain.Row(ink, want);
        ASSERT_EQ(got, want) << levels << " levels, width " << width << ", row " << y;
        ASSERT_EQ(fastInked, plainInked) << levels << " levels, width " << width << ", row " << y;
      }
    }
  }
}

// Up to four planes side by side on one thread: each as on its own.
TEST(ErrorDiffusion, PlanesSideBySideAsAlone) {
  const int32_t width = 301;
  const int levels[] = {4, 3, 8, 2};
  for (size_t count = 1; count <= 4; ++count) {
    std::minstd_rand random(static_cast<uint32_t>(count));
    std::vector<ErrorDiffusion> together, alone;
    for (size_t p = 0; p < count; ++p) {
      together.emplace_back(width, levels[p]);
      alone.emplace_back(width, levels[p]);
    }
    std::vector<std::vector<uint8_t>> ink(count), got(count), want(count);
    for (int y = 0; y < 40; ++y) {
      std::vector<ErrorDiffusion::PlaneRow> rows;
      for (size_t p = 0; p < count; ++p) {
        ink[p] = InkRow(random, width, y + static_cast<int>(p));
        got[p].assign(ErrorDiffusion::PackedBytes(width), 0xEE);
        want[p].assign(ErrorDiffusion::PackedBytes(width), 0);
        rows.push_back({&together[p], ink[p], got[p]});
      }
      ErrorDiffusion::Rows(rows);
      for (size_t p = 0; p < count; ++p) {
        const bool inked = alone[p].Row(ink[p], want[p]);
        ASSERT_EQ(got[p], want[p]) << count << " planes, plane " << p << ", row " << y;
        ASSERT_EQ(rows[p].inked, inked) << count << " planes, plane " << p << ", row " << y;
      }
    }
  }
}

// Rows without ink, one after another, between rows of noise or of a lone
// grey pixel (at the ends of the row, on either side of a block edge) whose
// error the next row takes, and a reset among them; three planes side by
// side, each its own sequence, so that any of them, all or none are blank
// on a row. Each plane as the plain diffusion gives it.
TEST(ErrorDiffusion, BlankRowsAmongInkedOnesAsThePlainDiffusion) {
  constexpr int kNoise = -1, kBlank = -2, kReset = -3;  // else the x of a lone pixel of ink 100
  for (int32_t width : {9, 64, 203}) {
    const std::vector<int> sequence = {kNoise, kBlank, kNoise, kBlank, kBlank, kNoise, 0,     kNoise, kBlank,
                                       kBlank, kBlank, width - 1, kNoise, kBlank, 7,   8,     kNoise, 31,
                                       32,     kBlank, 63,    64,     kNoise, kReset, kBlank, kNoise, kBlank};
    const int levels[] = {4, 2, 3};
    std::minstd_rand random(static_cast<uint32_t>(width));
    std::vector<ErrorDiffusion> fast;
    std::vector<PlainDiffusion> plain;
    for (int level : levels) {
      fast.emplace_back(width, level);
      plain.emplace_back(width, level);
    }
    std::vector<std::vector<uint8_t>> ink(3), got(3), want(3, std::vector<uint8_t>(ErrorDiffusion::PackedBytes(width)));
    for (size_t y = 0; y < sequence.size(); ++y) {
      if (sequence[y] == kReset) {
        for (size_t p = 0; p < 3; ++p) {
          fast[p].Reset();
          plain[p].Reset();
        }
        continue;
      }
      std::vector<ErrorDiffusion::PlaneRow> rows;
      for (size_t p = 0; p < 3; ++p) {
        const int kind = sequence[(y + 5 * p) % sequence.size()];
        ink[p].assign(width, 0);
        if (kind == kNoise) std::ranges::generate(ink[p], [&] { return static_cast<uint8_t>(random()); });
        if (kind >= 0 && kind < width) ink[p][kind] = 100;
        got[p].assign(ErrorDiffusion::PackedBytes(width), 0xEE);
        rows.push_back({&fast[p], ink[p], got[p]});
      }
      ErrorDiffusion::Rows(rows);
      for (size_t p = 0; p < 3; ++p) {
        const bool inked = plain[p].Row(ink[p], want[p]);
        ASSERT_EQ(got[p], want[p]) << "width " << width << ", row " << y << ", plane " << p;
        ASSERT_EQ(rows[p].inked, inked) << "width " << width << ", row " << y << ", plane " << p;
      }
    }
  }
}

std::vector<int> Levels(const std::vector<uint8_t> &packed, int width) {
  std::vector<int> levels;
  for (int x = 0; x < width; ++x) levels.push_back(x % 2 ? packed[x / 2] & 0x0F : packed[x / 2] >> 4);
  return levels;
}

TEST(ErrorDiffusion, WhiteAndSolidStayClean) {
  const int width = 37;
  for (int levels : {2, 3, 4, 8}) {
    ErrorDiffusion diffusion(width, levels);
    std::vector<uint8_t> packed(ErrorDiffusion::PackedBytes(width));
    // A mid-grey row leaves error behind; a white row after it stays blank,
    // a full row gets the top level everywhere.
    std::vector<uint8_t> grey(width, 100), white(width, 0), full(width, 255);
    diffusion.Row(grey, packed);
    EXPECT_FALSE(diffusion.Row(white, packed));
    EXPECT_EQ(packed, std::vector<uint8_t>(packed.size(), 0));
    EXPECT_TRUE(diffusion.Row(full, packed));
    for (int level : Levels(packed, width)) EXPECT_EQ(level, levels - 1);
    EXPECT_EQ(packed.back() & 0x0F, 0) << "the pad pixel of an odd width stays 0";
  }
}

// Over an area, the mean level follows the ink amount.
TEST(ErrorDiffusion, KeepsTheMeanTone) {
  const int width = 200, rows = 200;
  for (int levels : {2, 3, 4, 8}) {
    for (int amount : {10, 64, 128, 200, 250}) {
      ErrorDiffusion diffusion(width, levels);
      std::vector<uint8_t> ink(width, static_cast<uint8_t>(amount)), packed(ErrorDiffusion::PackedBytes(width));
      double sum = 0;
      for (int y = 0; y < rows; ++y) {
        diffusion.Row(ink, packed);
        for (int level : Levels(packed, width)) {
          ASSERT_LT(level, levels);
          sum += level;
        }
      }
      const double mean = sum / (width * rows) / (levels - 1) * 255;
      EXPECT_NEAR(mean, amount, 2.0) << levels << " levels, ink " << amount;
    }
  }
}

TEST(RgbToInk, SeparatesColours) {
  struct Case {
    uint8_t rgb[3];
    ColourMode mode;
    std::vector<uint8_t> ink;
  };
  const Case cases[] = {
      {{255, 255, 255}, ColourMode::Cmyk, {0, 0, 0, 0}},   {{0, 0, 0}, ColourMode::Cmyk, {0, 0, 0, 255}},
      {{0, 255, 255}, ColourMode::Cmyk, {255, 0, 0, 0}},   {{255, 0, 0}, ColourMode::Cmyk, {0, 255, 255, 0}},
      {{128, 128, 128}, ColourMode::Cmyk, {0, 0, 0, 127}}, {{100, 0, 0}, ColourMode::Cmyk, {97, 255, 255, 94}},
      {{128, 0, 0}, ColourMode::Cmyk, {85, 255, 255, 63}}, {{0, 100, 0}, ColourMode::Cmyk, {255, 97, 255, 94}},
      {{0, 0, 0}, ColourMode::Cmy, {255, 255, 255}},       {{0, 255, 128}, ColourMode::Six, {255, 0, 127}},
      {{255, 255, 255}, ColourMode::K, {0}},               {{0, 0, 0}, ColourMode::K, {255}},
      {{255, 0, 0}, ColourMode::K, {179}},
  };
  for (const Case &c : cases) {
    std::vector<std::vector<uint8_t>> ink(c.ink.size(), std::vector<uint8_t>(1));
    RgbToInk(c.mode, c.rgb, ink);
    std::vector<uint8_t> got;
    for (const auto &plane : ink) got.push_back(plane[0]);
    EXPECT_EQ(got, c.ink) << int(c.rgb[0]) << " " << int(c.rgb[1]) << " " << int(c.rgb[2]);
  }
}

// A row gives each pixel the inks it gets alone, wherever it lies in the
// row: every colour there is in one row (where the inks are computed, K and
// C M Y K; a quarter million for the complements), against pieces of seven
// pixels, and rows of every length up to 40 at many starts.
TEST(RgbToInk, RowsSeparateAsTheirPixelsDo) {
  constexpr size_t kColours = size_t{1} << 24;
  std::vector<uint8_t> rgb(3 * kColours);
  for (size_t colour = 0; colour < kColours; ++colour) {
    for (int c = 0; c < 3; ++c) rgb[3 * colour + c] = static_cast<uint8_t>(colour >> (16 - 8 * c));
  }
  for (ColourMode mode : {ColourMode::K, ColourMode::Cmyk, ColourMode::Cmy, ColourMode::Six}) {
    const size_t planes = static_cast<size_t>(PreferredMode(mode).inputPlanes);
    const size_t colours = mode == ColourMode::K || mode == ColourMode::Cmyk ? kColours : kColours / 64;
    std::vector<std::vector<uint8_t>> whole(planes, std::vector<uint8_t>(colours));
    RgbToInk(mode, std::span(rgb).first(3 * colours), whole);
    std::vector<std::vector<uint8_t>> piece(planes, std::vector<uint8_t>(7));
    for (size_t x = 0; x < colours; x += 7) {
      const size_t n = std::min<size_t>(7, colours - x);
      for (auto &plane : piece) plane.resize(n);
      RgbToInk(mode, std::span(rgb).subspan(3 * x, 3 * n), piece);
      for (size_t p = 0; p < planes; ++p) {
        if (!std::equal(piece[p].begin(), piece[p].end(), whole[p].begin() + static_cast<ptrdiff_t>(x))) {
          FAIL() << ColourModeName(mode) << " plane " << p << " differs at colour " << x << " to " << x + n - 1;
        }
      }
    }
    for (size_t length = 1; length <= 40; ++length) {
      for (size_t start = 0; start < 24; ++start) {
        const size_t first = 0x123456 * start % (colours - length);
        std::vector<std::vector<uint8_t>> row(planes, std::vector<uint8_t>(length));
        RgbToInk(mode, std::span(rgb).subspan(3 * first, 3 * length), row);
        for (size_t p = 0; p < planes; ++p) {
          EXPECT_TRUE(std::equal(row[p].begin(), row[p].end(), whole[p].begin() + static_cast<ptrdiff_t>(first)))
              << ColourModeName(mode) << " plane " << p << ", " << length << " pixels from colour " << first;
        }
      }
    }
  }
}

// The built-in separation inverts the ink model the preview draws with:
// every colour, dark saturated ones too, comes back through the model, and
// black takes the grey part of a colour, less of it the more saturated.
// White rows, and white rows but for pixels a step from white in one channel
// or of full colour there, at the ends of groups of eight and of blocks of
// 256 and at the row's end: each pixel as on its own.
TEST(RgbToInk, WhiteRowsSeparateAsTheirPixelsDo) {
  constexpr size_t kWidth = 1003;
  const size_t marks[] = {0, 7, 8, 15, 16, 23, 100, 255, 256, 257, 511, 512, 767, 999, 1002};
  for (ColourMode mode : {ColourMode::K, ColourMode::Cmyk, ColourMode::Cmy, ColourMode::Six}) {
    const size_t planes = static_cast<size_t>(PreferredMode(mode).inputPlanes);
    for (int channel = -1; channel < 3; ++channel) {
      for (uint8_t value : {uint8_t{254}, uint8_t{0}}) {
        std::vector<uint8_t> rgb(3 * kWidth, 255);
        if (channel >= 0) {
          for (size_t x : marks) rgb[3 * x + static_cast<size_t>(channel)] = value;
        }
        std::vector<std::vector<uint8_t>> row(planes, std::vector<uint8_t>(kWidth, 0xEE)), pixel(planes, {0xEE});
        RgbToInk(mode, rgb, row);
        for (size_t x = 0; x < kWidth; ++x) {
          RgbToInk(mode, std::span(rgb).subspan(3 * x, 3), pixel);
          for (size_t p = 0; p < planes; ++p) {
            ASSERT_EQ(row[p][x], pixel[p][0]) << ColourModeName(mode) << " plane " << p << ", channel " << channel
                                              << " at " << int{value} << ", pixel " << x;
          }
        }
      }
    }
  }
}

TEST(RgbToInk, CmykKeepsHuesUnderTheInkModel) {
  const ColourMode modes[] = {ColourMode::K, ColourMode::Cmyk, ColourMode::Cmy, ColourMode::Six};
  for (ColourMode mode : modes) {
    const int planes = PreferredMode(mode).inputPlanes;
    for (int r = 0; r < 256; r += 15) {
      for (int g = 0; g < 256; g += 17) {
        for (int b = 0; b < 256; b += 51) {
          const uint8_t rgb[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
          std::vector<std::vector<uint8_t>> ink(planes, std::vector<uint8_t>(1));
          RgbToInk(mode, rgb, ink);
          if (mode == ColourMode::K) {
            const int luma = (299 * r + 587 * g + 114 * b + 500) / 1000;
            EXPECT_NEAR(255 * Reflectance(ink[0][0] / 255.0f, 0), luma, 0.51);
            continue;
          }
          const float black = planes == 4 ? ink[3][0] / 255.0f : 0;
          for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(255 * Reflectance(ink[c][0] / 255.0f, black), rgb[c], 1.01)
                << ColourModeName(mode) << " " << r << " " << g << " " << b << " channel " << c;
          }
        }
      }
    }
  }
  // Black for (v, v, v), (v, v / 2, v / 2) and (v, 0, 0): all of a grey,
  // less as the same darkness grows more saturated, none for a pure colour.
  for (int v : {0, 60, 128, 200}) {
    int last = 256;
    for (int other : {v, v / 2, 0}) {
      const uint8_t rgb[3] = {static_cast<uint8_t>(255 - v), static_cast<uint8_t>(255 - other),
                              static_cast<uint8_t>(255 - other)};
      std::vector<std::vector<uint8_t>> ink(4, std::vector<uint8_t>(1));
      RgbToInk(ColourMode::Cmyk, rgb, ink);
      if (other == v) {
        EXPECT_EQ(ink[3][0], v);
      } else if (other == 0) {
        EXPECT_EQ(ink[3][0], 0);
      }
      EXPECT_LE(ink[3][0], last) << v << " " << other;
      last = ink[3][0];
    }
  }
}

}  // namespace
}  // namespace inkband::host
