// Page sources of `inkband print`: a picture placed on the page, and a PDF
// page rendered in strips at the print resolution.
#ifndef INKBAND_TOOLS_SOURCES_H
#define INKBAND_TOOLS_SOURCES_H

#include <memory>
#include <string>
#include <vector>

#include <inkband/host/page_printer.h>
#include <inkband/host/paper.h>

#include "pictures.h"

namespace poppler {
class document;
}

namespace inkband::tools {

// A picture centred on the page: scaled to fit the page with its aspect kept
// (fit), or at its own resolution (or one pixel per printer pixel when it has
// none) and cropped to the page.
class PictureSource : public host::RasterSource {
 public:
  PictureSource(const Picture &picture, const host::PageGeometry &page, bool fit);
  void Row(int32_t y, std::span<uint8_t> rgb) override;

 private:
  std::vector<uint8_t> rgb_;  // the picture, reduced by whole factors when it is much larger than its place
  int32_t width_, height_;
  int32_t left_, top_, placedWidth_, placedHeight_;
  std::vector<int32_t> column_;   // per placed column: left source column
  std::vector<uint16_t> weight_;  // and the weight of the column right of it, of 256
};

class PdfDocument {
 public:
  explicit PdfDocument(const std::string &path);  // throws std::runtime_error
  ~PdfDocument();
  int pages() const;
  // Renders page `index` (0-based) centred on the page, scaled to fit
  // (both ways) or at its own size.
  std::unique_ptr<host::RasterSource> Page(int index, const host::PageGeometry &page, bool fit) const;

 private:
  std::unique_ptr<poppler::document> document_;
};

}  // namespace inkband::tools

#endif
