// PDF documents rendered with poppler, one page at a time in strips of rows
// at the print resolution, so that memory stays bounded at any page size.
// Pages may be rendered on several threads at once: each page source has a
// reader of the document to itself while it lives. A library of its own
// (inkband_host_pdf): programs that print no PDF do not link poppler.
//
//   const PdfDocument document(path);
//   auto source = document.Page(0, page, PlacedOnPage(page, true, true));
//   printer.Print(*source, page.height);
#ifndef INKBAND_HOST_PDF_DOCUMENT_H
#define INKBAND_HOST_PDF_DOCUMENT_H

#include <functional>
#include <memory>
#include <string>

#include <inkband/host/page_printer.h>
#include <inkband/host/paper.h>

namespace inkband::host {

// Where a document page lies on the sheet.
struct PdfLayout {
  double scale = 1;               // rendered size / the page's own size
  int quarterTurns = 0;           // clockwise quarter turns of the page, 0 to 3
  int32_t left = 0, top = 0;      // its first pixel and line on the sheet; negative where it overhangs
  int32_t width = 1, height = 1;  // as it lies on the sheet, at least 1
};

// Lays out a page whose own size, as its own rotation shows it, is width x
// height pixels at the sheet's resolution. turnable is false for a page that
// cannot be drawn turned, one whose own rotation is no multiple of a quarter
// turn: such a page is laid out as it is (quarterTurns 0).
using PdfLayoutFn = std::function<PdfLayout(double width, double height, bool turnable)>;

// PlaceOnPage's layout (the one `inkband print` uses): fitted to the sheet
// or at its own size, turned a quarter anticlockwise where it fits better
// so (mayTurn).
PdfLayoutFn PlacedOnPage(const PageGeometry &page, bool fit, bool mayTurn);

class PdfDocument {
 public:
  // Throws std::runtime_error naming the fault, also for a document whose
  // page tree announces more pages than it holds.
  explicit PdfDocument(const std::string &path);
  ~PdfDocument();
  int pages() const { return pages_; }
  // Page `index` (0-based), laid on `page` by `layout`. Throws
  // std::runtime_error, also while rendering for any error poppler meets on
  // the page.
  std::unique_ptr<RasterSource> Page(int index, const PageGeometry &page, const PdfLayoutFn &layout) const;

  struct Readers;

 private:
  std::shared_ptr<Readers> readers_;
  int pages_ = 0;
};

}  // namespace inkband::host

#endif
