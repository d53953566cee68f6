#include <inkband/host/preview.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace inkband::host {
namespace {

using Bytes = std::vector<uint8_t>;
using Rgb = std::vector<uint8_t>;

DecodedStream OnePage(std::map<uint8_t, std::map<int64_t, Bytes>> planes, int64_t bands = 1) {
  DecodedStream stream;
  DecodedPage &page = stream.pages.emplace_back();
  page.linesPerBand = 8;
  page.planes = std::move(planes);
  page.bandsEnd = bands;
  return stream;
}

std::vector<Rgb> Render(const DecodedStream &stream, int shrink = 1) {
  PagePreview preview(stream.pages[0], PreviewScaleOf(stream), shrink);
  std::vector<Rgb> rows(preview.height(), Rgb(preview.width() * size_t{3}));
  for (int32_t y = 0; y < preview.height(); ++y) preview.Row(y, rows[y]);
  return rows;
}

Rgb Pixel(const std::vector<Rgb> &rows, int32_t x, int32_t y) {
  return Rgb(rows[y].begin() + 3 * x, rows[y].begin() + 3 * x + 3);
}

TEST(Preview, SizeFollowsTheWidestLineAndTheLastBand) {
  const DecodedStream stream = OnePage({{'K', {{3, {0x10, 0, 0x01}}}}, {'C', {{12, {0x10}}}}}, 2);
  EXPECT_EQ(PagePreview::SizeOf(stream.pages[0]).width, 6);
  EXPECT_EQ(PagePreview::SizeOf(stream.pages[0]).height, 16);
  EXPECT_EQ(PagePreview::SizeOf(stream.pages[0], 5).width, 2);
  EXPECT_EQ(PagePreview::SizeOf(stream.pages[0], 5).height, 4);
  // Ink below the last band counted (a damaged stream) still shows.
  EXPECT_EQ(PagePreview::SizeOf(OnePage({{'K', {{40, {0x10}}}}}, 1).pages[0]).height, 41);
  EXPECT_EQ(PagePreview::SizeOf(OnePage({}, 0).pages[0]).width, 1);
  EXPECT_EQ(PagePreview::SizeOf(OnePage({}, 0).pages[0]).height, 1);
}

// Each ink takes its colour from white, in proportion to the largest value
// the stream holds for its plane.
TEST(Preview, InksSubtractFromWhite) {
  const std::vector<Rgb> rows = Render(OnePage({
      {'K', {{0, {0xF5}}}},               // full black, then a third of the way down to it
      {'C', {{1, {0x30}}}},               // cyan's largest value is 3: full cyan
      {'M', {{2, {0x21}}}},               // magenta: 2 is its full
      {'Y', {{1, {0x0F}}}},               // yellow over white in the second pixel
  }));
  EXPECT_EQ(Pixel(rows, 0, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(Pixel(rows, 1, 0), (Rgb{170, 170, 170}));
  EXPECT_EQ(Pixel(rows, 0, 1), (Rgb{0, 255, 255}));
  EXPECT_EQ(Pixel(rows, 1, 1), (Rgb{255, 255, 0}));
  EXPECT_EQ(Pixel(rows, 0, 2), (Rgb{255, 0, 255}));
  EXPECT_EQ(Pixel(rows, 1, 2), (Rgb{255, 128, 255}));
  EXPECT_EQ(Pixel(rows, 0, 7), (Rgb{255, 255, 255}));
}

// In the six-plane mode a colour's two planes each give half of it.
TEST(Preview, SixPlaneColoursAddTheirTwoPlanes) {
  const std::vector<Rgb> rows = Render(OnePage({{'C', {{0, {0x77}}}}, {0xC3, {{0, {0x07}}}}}));
  EXPECT_EQ(Pixel(rows, 0, 0), (Rgb{128, 255, 255}));
  EXPECT_EQ(Pixel(rows, 1, 0), (Rgb{0, 255, 255}));
}

// Shrinking averages whole blocks, and the partial blocks at the right and
// bottom edges over the pixels they hold.
TEST(Preview, ShrinkAveragesBlocks) {
  // 4 x 16 pixels, black at pixel 0 of lines 0 and 15 and pixel 3 of line 8.
  const std::vector<Rgb> rows =
      Render(OnePage({{'K', {{0, {0xF0, 0x00}}, {8, {0x00, 0x0F}}, {15, {0xF0, 0x00}}}}}, 2), 3);
  ASSERT_EQ(rows.size(), 6u);
  ASSERT_EQ(rows[0].size(), 2u * 3);
  EXPECT_EQ(Pixel(rows, 0, 0), (Rgb{227, 227, 227}));  // 1 of 9 black: 255 * 8 / 9
  EXPECT_EQ(Pixel(rows, 1, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(Pixel(rows, 1, 2), (Rgb{170, 170, 170}));  // pixel 3 of lines 6 to 8: 1 of 3
  EXPECT_EQ(Pixel(rows, 0, 5), (Rgb{170, 170, 170}));  // pixels 0 to 2 of line 15: 1 of 3
}

// A page of maximal skips (a few bytes of stream, millions of lines) is
// drawn line by line only where there is ink: blank blocks are white at
// once, and partly inked blocks average their white lines in.
TEST(Preview, SkippedBandsAreWhiteAtOnce) {
  const DecodedStream stream = OnePage({{'K', {{0, {0xFF, 0xFF}}, {int64_t{1} << 24, {0xF0, 0x00}}}}}, int64_t{1} << 22);
  PagePreview preview(stream.pages[0], PreviewScaleOf(stream), 64);
  ASSERT_EQ(preview.height(), (int64_t{1} << 25) / 64);
  Rgb row(preview.width() * size_t{3});
  preview.Row(0, row);
  EXPECT_EQ(row, (Rgb{251, 251, 251}));  // 4 of 4 x 64 pixels black
  preview.Row((1 << 24) / 64, row);
  EXPECT_EQ(row, (Rgb{254, 254, 254}));  // 1 of 4 x 64
  for (int32_t y = 1; y < preview.height(); y += 997) {
    if (y == (1 << 24) / 64) continue;
    preview.Row(y, row);
    ASSERT_EQ(row, (Rgb{255, 255, 255})) << y;
  }
}

TEST(Preview, RefusesWhatItCannotDraw) {
  const DecodedStream stream = OnePage({{'K', {{0, {0xF0}}}}});
  EXPECT_THROW(PagePreview::SizeOf(stream.pages[0], 0), std::invalid_argument);
  EXPECT_THROW(PagePreview(stream.pages[0], PreviewScaleOf(stream), 0), std::invalid_argument);
  PagePreview preview(stream.pages[0], PreviewScaleOf(stream));
  Rgb row(preview.width() * size_t{3});
  EXPECT_THROW(preview.Row(-1, row), std::invalid_argument);
  EXPECT_THROW(preview.Row(preview.height(), row), std::invalid_argument);
  Rgb shortRow(row.size() - 1);
  EXPECT_THROW(preview.Row(0, shortRow), std::invalid_argument);
  DecodedStream tall = OnePage({}, int64_t{1} << 40);
  EXPECT_THROW(PagePreview(tall.pages[0], PreviewScaleOf(tall)), std::length_error);
}

}  // namespace
}  // namespace inkband::host
