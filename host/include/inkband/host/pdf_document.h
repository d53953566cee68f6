// PDF documents rendered with poppler, one page at a time in strips of rows
// at the print resolution, so that memory stays bounded at any page size.
// A library of its own (inkband_host_pdf): programs that print no PDF do
// not link poppler.
#ifndef INKBAND_HOST_PDF_DOCUMENT_H
#define INKBAND_HOST_PDF_DOCUMENT_H

#include <memory>
#include <string>

#include <inkband/host/page_printer.h>
#include <inkband/host/paper.h>

namespace poppler {
class document;
}

namespace inkband::host {

// How a document page is laid on the sheet.
struct PdfPlacement {
  enum class Scaling {
    Fit,     // as large as fits the printable area, aspect kept
    Fill,    // as small as covers the whole sheet, aspect kept, cropped
    Actual,  // at its own size, centred in the printable area, cropped
    Shrink,  // at its own size, or fitted when that is larger than the printable area
  };
  Scaling scaling = Scaling::Fit;
  // Clockwise quarter turns of the content; -1 turns it back a quarter when
  // its long side lies across the printable area's, and not otherwise.
  int quarterTurns = 0;
};

class PdfDocument {
 public:
  explicit PdfDocument(const std::string &path);  // throws std::runtime_error naming the fault
  ~PdfDocument();
  int pages() const;
  // Page `index` (0-based) placed on `page` (centred in its printable area).
  std::unique_ptr<RasterSource> Page(int index, const PageGeometry &page, const PdfPlacement &placement = {}) const;

 private:
  std::unique_ptr<poppler::document> document_;
};

}  // namespace inkband::host

#endif
