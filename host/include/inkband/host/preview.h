// Renders decoded pages as the printer would print them, as 8-bit RGB rows,
// through the ink model of <inkband/host/ink_model.h>: each ink takes its
// share of white away (cyan red, magenta green, yellow blue, black all
// three), inks over one another multiplying.
//
//   const DecodedStream stream = DecodeStream(bytes);
//   const PreviewScale scale = PreviewScaleOf(stream);
//   PagePreview preview(stream.pages[0], scale, 4);  // a quarter of the size
//   std::vector<uint8_t> rgb(preview.width() * size_t{3});
//   for (int32_t y = 0; y < preview.height(); ++y) preview.Row(y, rgb);
#ifndef INKBAND_HOST_PREVIEW_H
#define INKBAND_HOST_PREVIEW_H

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include <inkband/host/stream_reader.h>

namespace inkband::host {

// How strongly each plane shows. A plane's 4-bit values count as fractions of
// the largest value the stream holds for its letter, so that a plane of 3 tone
// levels and one of 16 both reach full ink. In the six-plane mode each of the
// two planes of a colour adds half of it.
struct PreviewScale {
  std::map<uint8_t, int> top;  // plane letter -> its largest value on any page
  bool six = false;            // the stream carries the six-plane mode's second planes
};

// From each page's ink counts, and every line a page still holds.
PreviewScale PreviewScaleOf(const DecodedStream &stream);

struct PreviewSize {
  int64_t width = 0, height = 0;
};

class PagePreview {
 public:
  // The preview of a page at 1/shrink of the stream's resolution (each pixel
  // the average of shrink x shrink): as wide as the page's widest line and as
  // high as its bands reach, at least 1 x 1; known from the page's ink counts
  // alone once its lines are dropped. Throws std::invalid_argument for
  // a shrink below 1.
  static PreviewSize SizeOf(const DecodedPage &page, int shrink = 1);

  // The page must outlive the preview. Throws std::invalid_argument for a
  // shrink below 1, std::length_error when SizeOf is beyond 2^31 - 1 either way.
  PagePreview(const DecodedPage &page, const PreviewScale &scale, int shrink = 1);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  // Fills row y (0 to height() - 1, in any order) with width() x 3 bytes of RGB.
  // Throws std::invalid_argument for a row outside the preview or a short span.
  void Row(int32_t y, std::span<uint8_t> rgb);

 private:
  struct Plane {
    const std::map<int64_t, std::vector<uint8_t>> *lines;
    int channel;  // 0 cyan, 1 magenta, 2 yellow, 3 black
    float scale;  // per unit of a 4-bit value
  };
  int shrink_;
  int64_t fullWidth_, fullHeight_;  // at the stream's resolution
  int32_t width_, height_;
  std::vector<Plane> planes_;
  std::vector<float> ink_;   // one full-resolution row, four channels per pixel
  std::vector<float> sums_;  // one preview row, three channels per pixel
  std::vector<int64_t> inked_;  // the lines of a preview row that have ink
};

}  // namespace inkband::host

#endif
