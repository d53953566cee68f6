// The built-in test page, drawn row by row at any size and resolution:
// colour and grey ramps, solid patches of every ink, fine lines, text, a
// blank gap of several bands across the whole width, and a frame that
// touches all four page edges.
#ifndef INKBAND_HOST_TEST_PAGE_H
#define INKBAND_HOST_TEST_PAGE_H

#include <cstdint>
#include <string>

#include <inkband/host/page_printer.h>

namespace inkband::host {

class TestPage : public RasterSource {
 public:
  // caption: a line of text printed under the title (upper case, digits and
  // a few signs; other characters print as blanks).
  TestPage(int32_t width, int32_t height, int dpi, std::string caption);
  void Row(int32_t y, std::span<uint8_t> rgb) override;

  // The rows of the blank gap: [gapTop, gapBottom).
  int32_t gapTop() const { return gapTop_; }
  int32_t gapBottom() const { return gapBottom_; }

 private:
  int32_t At(double fraction) const { return static_cast<int32_t>(fraction * height_); }
  void Text(int32_t y, std::span<uint8_t> rgb, const std::string &text, int32_t x0, int32_t y0, int scale,
            const uint8_t colour[3]) const;

  int32_t width_, height_;
  int dpi_;
  std::string caption_;
  int32_t border_, gapTop_, gapBottom_;
};

}  // namespace inkband::host

#endif
