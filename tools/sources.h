// Page sources of `inkband print`: a picture placed on the page. PDF pages
// come from the host library (<inkband/host/pdf_document.h>).
#ifndef INKBAND_TOOLS_SOURCES_H
#define INKBAND_TOOLS_SOURCES_H

#include <memory>
#include <string>
#include <vector>

#include <inkband/host/page_printer.h>
#include <inkband/host/paper.h>
#include <inkband/host/pictures.h>

namespace inkband::tools {

using host::InputFormat;
using host::Picture;
using host::PictureError;

// A picture centred on the page: scaled to fit the page with its aspect kept,
// its pixels as wide and high as its resolution makes them (fit), or at its
// own resolution (or one pixel per printer pixel when it has none) and
// cropped to the page; turned a quarter where it fits better so (mayTurn,
// see host::PlaceOnPage). Shrunk, each printer pixel is the mean of the
// picture's pixels under it, each weighted by how much of it it covers, so
// fine patterns print as the tone they make; enlarged, it is interpolated.
class PictureSource : public host::RasterSource {
 public:
  PictureSource(Picture picture, const host::PageGeometry &page, bool fit, bool mayTurn);
  void Row(int32_t y, std::span<uint8_t> rgb) override;

  // How a line of pixels is averaged into a shorter one: every pixel of
  // the shorter takes `count` pixels of the longer, from `first` on, by
  // their weights (together 1; 0 for those it does not cover).
  struct Taps {
    int32_t count = 1;
    std::vector<int32_t> first;
    std::vector<float> weight;  // `count` a pixel
  };

 private:
  // Shrunk both ways and not turned: the picture as it is, and how its
  // columns and rows are averaged into those of its place.
  Picture picture_;
  Taps across_, down_;
  // Otherwise: the picture as it lies, averaged down to its placed size
  // where it is larger, interpolated in Row.
  std::vector<uint8_t> rgb_;
  int32_t width_ = 0, height_ = 0;
  std::vector<int32_t> column_;   // per covered column: left source column
  std::vector<uint16_t> weight_;  // and the weight of the column right of it, of 256
  host::Placement place_;
  int32_t from_, to_;  // the page columns it covers
};

}  // namespace inkband::tools

#endif
