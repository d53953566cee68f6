#include <inkband/host/halftone.h>
#include <inkband/host/ink_model.h>

#include <gtest/gtest.h>

#include <vector>

namespace inkband::host {
namespace {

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

// The built-in separation inverts the ink model the preview draws with:
// every colour, dark saturated ones too, comes back through the model, and
// black takes the grey part of a colour, less of it the more saturated.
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
