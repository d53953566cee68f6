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
// see host::PlaceOnPage).
class PictureSource : public host::RasterSource {
 public:
  PictureSource(Picture picture, const host::PageGeometry &page, bool fit, bool mayTurn);
  void Row(int32_t y, std::span<uint8_t> rgb) override;

 private:
  std::vector<uint8_t> rgb_;  // the picture as it lies, reduced by whole factors when much larger than its place
  int32_t width_, height_;
  host::Placement place_;
  int32_t from_, to_;             // the page columns it covers
  std::vector<int32_t> column_;   // per covered column: left source column
  std::vector<uint16_t> weight_;  // and the weight of the column right of it, of 256
};

}  // namespace inkband::tools

#endif
