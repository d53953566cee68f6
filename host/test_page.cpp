/*
 * Draws a colour test page one pixel row at a time, computing every pixel from the row number and
 * never from rows drawn before. The constructor fixes the size, border and blank gap; Row then
 * whitens the buffer it is given and finds which horizontal block the row falls in: gap, frame,
 * ramps, patches, fine lines or text. Blocks that own their rows return early, so the order of the
 * tests decides which one wins. Row changes no member, so rows may be asked for in any order or
 * repeatedly.
 */
#include <inkband/host/test_page.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace inkband::host {
namespace {

// 5 x 7 glyphs, one byte per row, bit 4 the leftmost column.
struct Glyph {
  char ch;
  // Top row first: the 0x0E that opens 'A' is 01110, the three middle columns.
  uint8_t rows[7];
};

constexpr Glyph kGlyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}}, {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'\'', {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}}, {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
    {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
};

// A linear search giving the seven row bytes, or null for a character without a glyph, such as a
// space; Text then leaves a blank cell.
const uint8_t *GlyphRows(char ch) {
  // Small letters print as capitals, except x, which has a glyph of its own (as in 210x297).
  if (ch >= 'a' && ch <= 'z' && ch != 'x') ch = static_cast<char>(ch - 'a' + 'A');
  for (const Glyph &glyph : kGlyphs) {
    if (glyph.ch == ch) return glyph.rows;
  }
  return nullptr;
}

constexpr uint8_t kBlack[3] = {0, 0, 0};
constexpr uint8_t kCyan[3] = {0, 255, 255};
constexpr uint8_t kMagenta[3] = {255, 0, 255};
constexpr uint8_t kYellow[3] = {255, 255, 0};
constexpr uint8_t kRed[3] = {255, 0, 0};
constexpr uint8_t kGreen[3] = {0, 255, 0};
constexpr uint8_t kBlue[3] = {0, 0, 255};
constexpr uint8_t kGrey[3] = {128, 128, 128};

// Does not clip: x must lie inside the row. Fill clips before calling it, and the direct calls in
// Row keep x between left and right.
void Put(std::span<uint8_t> rgb, int32_t x, const uint8_t colour[3]) {
  std::memcpy(&rgb[3 * static_cast<size_t>(x)], colour, 3);
}

// Paints the half-open range x0 to x1, clipped to the width the buffer itself holds; an empty or
// reversed range paints nothing.
void Fill(std::span<uint8_t> rgb, int32_t x0, int32_t x1, const uint8_t colour[3]) {
  const int32_t width = static_cast<int32_t>(rgb.size() / 3);
  for (int32_t x = std::max(0, x0); x < std::min(width, x1); ++x) Put(rgb, x, colour);
}

// Hue h in [0, 1) at full saturation.
void Hue(double h, uint8_t out[3]) {
  // One channel is full, one zero and one moving in each sixth of the circle. For h = 0.25, sector
  // is 1.5, i is 1 and f is 127, giving {128, 255, 0}.
  const double sector = h * 6;
  const int i = static_cast<int>(sector) % 6;
  const auto f = static_cast<uint8_t>(255 * (sector - std::floor(sector)));
  const uint8_t up = f, down = static_cast<uint8_t>(255 - f);
  const uint8_t table[6][3] = {{255, up, 0}, {down, 255, 0}, {0, 255, up}, {0, down, 255}, {up, 0, 255}, {255, 0, down}};
  std::memcpy(out, table[i], 3);
}

}  // namespace

TestPage::TestPage(int32_t width, int32_t height, int dpi, std::string caption)
    : width_(width), height_(height), dpi_(std::max(dpi, 1)), caption_(std::move(caption)) {
  border_ = std::max(2, dpi_ / 100);
  // At least six bands of eight lines, so that the stream carries a raster skip.
  gapTop_ = At(0.41);
  // On a short page this can push the gap down into the blocks below; Row tests the gap first, so
  // it stays blank all the same.
  gapBottom_ = std::max(At(0.46), gapTop_ + 48);
}

// Paints only the slice of the text that crosses row y, so a whole line appears over 7 * scale
// calls. At scale 3, the tenth row below y0 comes from glyph row 3.
void TestPage::Text(int32_t y, std::span<uint8_t> rgb, const std::string &text, int32_t x0, int32_t y0, int scale,
                    const uint8_t colour[3]) const {
  if (y < y0 || y >= y0 + 7 * scale) return;
  const int row = (y - y0) / scale;
  int32_t x = x0;
  for (char ch : text) {
    if (const uint8_t *rows = GlyphRows(ch)) {
      for (int column = 0; column < 5; ++column) {
        if (rows[row] & (0x10 >> column)) Fill(rgb, x + column * scale, x + (column + 1) * scale, colour);
      }
    }
    // Five columns and one blank; the step is also taken for characters without a glyph.
    x += 6 * scale;
  }
}

// The buffer must hold at least 3 * width_ bytes, since the ramps, lines and rings write through
// Put, which does not clip.
void TestPage::Row(int32_t y, std::span<uint8_t> rgb) {
  std::ranges::fill(rgb, 255);
  const int32_t w = width_;
  // Tested before the frame, whose sides would otherwise put ink in rows that must be wholly
  // white.
  const bool inGap = y >= gapTop_ && y < gapBottom_;
  if (inGap) return;
  const int32_t b = border_;

  // Frame on all four edges, with ink ticks along the top edge.
  if (y < b || y >= height_ - b) {
    Fill(rgb, 0, w, kBlack);
    return;
  }
  Fill(rgb, 0, b, kBlack);
  Fill(rgb, w - b, w, kBlack);
  if (y < 3 * b) {
    const uint8_t *ticks[] = {kCyan, kMagenta, kYellow, kBlack};
    // Each tick is half ink, half white: a width of 4960 gives a pitch of 124 with 62 pixels
    // inked.
    const int32_t tick = std::max<int32_t>(8, w / 40);
    for (int32_t x = b, i = 0; x < w - b; x += tick, ++i) Fill(rgb, x, std::min(x + tick / 2, w - b), ticks[i % 4]);
  }

  // At least three borders in, which keeps the content clear of the side frame on narrow pages.
  const int32_t left = std::max(static_cast<int32_t>(0.05 * w), 3 * b);
  const int32_t right = w - left;
  // At least 1, as it is a divisor below.
  const int32_t span = std::max(right - left, 1);

  // Title and caption.
  const int titleScale = std::max(1, At(0.035) / 7);
  Text(y, rgb, "INKBAND TEST PAGE", left, At(0.03), titleScale, kBlack);
  const int captionScale = std::max(1, titleScale / 3);
  Text(y, rgb, caption_, left, At(0.03) + 9 * titleScale, captionScale, kBlack);

  // Ramps: ink by ink, then red, green, blue, grey, and the hues.
  const double rampsTop = 0.12, rampHeight = 0.028;
  if (y >= At(rampsTop) && y < At(rampsTop + 10 * rampHeight)) {
    const int strip = static_cast<int>((y - At(rampsTop)) / (rampHeight * height_));
    // Leaves at least two white rows at the foot of each strip, to part it from the next.
    if (y < At(rampsTop + (strip + 1) * rampHeight) - std::max(2, b / 2)) {
      for (int32_t x = left; x < right; ++x) {
        // Runs from 0 at the left to just under 255 at the right; the 64-bit product cannot
        // overflow on wide rows.
        const auto t = static_cast<uint8_t>(255 * static_cast<int64_t>(x - left) / span);
        const uint8_t n = static_cast<uint8_t>(255 - t);
        uint8_t c[3] = {255, 255, 255};
        // Lowering one channel from white lays down one ink (less red is cyan); lowering two gives
        // red, green or blue.
        switch (strip) {
          case 0: c[0] = n; break;
          case 1: c[1] = n; break;
          case 2: c[2] = n; break;
          case 3: c[0] = c[1] = c[2] = n; break;
          case 4: c[1] = c[2] = n; break;
          case 5: c[0] = c[2] = n; break;
          case 6: c[0] = c[1] = n; break;
          case 7: {  // eleven grey steps
            // The inner division gives steps 0 to 10: step 0 is 255, step 5 is 128 and step 10 is
            // 0.
            const auto step = static_cast<uint8_t>(255 - 255 * ((11 * static_cast<int64_t>(x - left)) / span) / 10);
            c[0] = c[1] = c[2] = step;
            break;
          }
          case 8: Hue(static_cast<double>(x - left) / span, c); break;
          default: {  // hues fading to black
            Hue(static_cast<double>(x - left) / span, c);
            const int shade = 255 - (255 * static_cast<int>(y - At(rampsTop + 9 * rampHeight))) /
                                        std::max(1, At(rampHeight));
            // The clamp keeps the factor within 0 to 255 where rounding puts a row just outside
            // the strip.
            for (uint8_t &v : c) v = static_cast<uint8_t>(v * std::clamp(shade, 0, 255) / 255);
            break;
          }
        }
        Put(rgb, x, c);
      }
    }
    return;
  }

  // Solid patches of every ink and of the ink pairs.
  if (y >= At(0.48) && y < At(0.57)) {
    const uint8_t *patches[] = {kCyan, kMagenta, kYellow, kBlack, kRed, kGreen, kBlue, kGrey};
    const int32_t pitch = span / 8;
    // An eighth of the pitch stays white after each patch: a span of 4464 gives a pitch of 558,
    // with 489 inked and 69 blank.
    for (int i = 0; i < 8; ++i) Fill(rgb, left + i * pitch, left + (i + 1) * pitch - pitch / 8, patches[i]);
    return;
  }

  // Fine lines: vertical lines 1, 2 and 4 pixels wide, horizontal lines, and rings.
  if (y >= At(0.59) && y < At(0.74)) {
    const int32_t third = span / 3;
    const int32_t rowInBlock = y - At(0.59);
    const int32_t blockHeight = At(0.74) - At(0.59);
    for (int g = 0; g < 3; ++g) {
      const int32_t lw = 1 << g;
      // The three groups share the first third of the span, each ending four line widths early to
      // part it from the next.
      const int32_t x0 = left + g * third / 3, x1 = left + (g + 1) * third / 3 - lw * 4;
      for (int32_t x = x0; x < x1; ++x) {
        if (((x - x0) / lw) % 2 == 0) Put(rgb, x, kBlack);
      }
    }
    {
      const int32_t x0 = left + third + b, x1 = left + 2 * third - b;
      const int32_t group = rowInBlock / std::max(1, blockHeight / 3);
      // A height not divisible by 3 leaves a fourth group: with 100 rows, row 99 gives 99 / 33 =
      // 3, held here to the 4-pixel lines.
      const int32_t lw = 1 << std::min(group, 2);
      if ((rowInBlock / lw) % 2 == 0) Fill(rgb, x0, x1, group == 1 ? kMagenta : kBlack);
    }
    {
      const double cx = left + 2.5 * third, cy = blockHeight / 2.0;
      const double ring = std::max(2.0, dpi_ / 100.0);
      for (int32_t x = left + 2 * third + b; x < right; ++x) {
        const double r = std::hypot(x - cx, rowInBlock - cy);
        const int band = static_cast<int>(r / ring);
        // Odd bands stay white and even ones alternate cyan and black. With rings 6 pixels wide, r
        // = 13 is in band 2, so black. The radius limit keeps the rings within the block's height.
        if (band % 2 == 0 && r < blockHeight / 2.0) Put(rgb, x, band % 4 == 0 ? kCyan : kBlack);
      }
    }
    return;
  }

  // Text in three sizes.
  const int textScale = std::max(1, dpi_ / 150);
  const std::string pangram = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG. 0123456789 (+-=%/:)";
  int32_t line = At(0.77);
  // The largest scale at which the 64 characters, six columns each, fit the span: 4464 / 384 gives
  // 11, so at 600 dpi the sizes are 4, 8 and 11 rather than 12.
  const int widest = std::max(1, span / (6 * static_cast<int>(pangram.size())));
  for (int size : {1, 2, 3}) {
    const int scale = std::min(textScale * size, widest);
    for (int repeat = 0; repeat < 2; ++repeat) {
      Text(y, rgb, pangram, left, line, scale, repeat ? kBlue : kBlack);
      // Seven glyph rows and three blank ones; it advances whether or not row y met the line, as
      // each call works out the whole layout again.
      line += 10 * scale;
    }
  }
}

}  // namespace inkband::host
