// Paper sizes, a page's size in pixels at a print resolution, and the widest
// page the module can take.
//
// The module knows nothing of paper: it takes lines of a fixed pixel width.
// A host picks a sheet (a named size or its own), turns it for landscape,
// converts it to pixels at its resolution, and checks the width against
// MaxSafePixelWidth before it opens a job.
#ifndef INKBAND_HOST_PAPER_H
#define INKBAND_HOST_PAPER_H

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <inkband/output_api.h>

namespace inkband::host {

// A sheet's width and height in millimetres.
struct PaperSize {
  double widthMm = 0, heightMm = 0;
};

struct NamedPaper {
  std::string_view name;     // "A4", as ParsePaper takes it (in any case)
  std::string_view pwgName;  // "iso_a4_210x297mm", the media name of print systems
  PaperSize size;            // portrait: width below height
};

// A3, A4, A5, A6, Letter, Legal, and 4x6in (the 4 x 6 inch photo card).
std::span<const NamedPaper> NamedPapers();

// A named size (in any case), or WIDTHxHEIGHT in millimetres ("100x150",
// "100x150mm") or inches ("4x6in"), at most 2000 mm wide and 20000 mm long.
// None for anything else.
std::optional<PaperSize> ParsePaper(std::string_view text);

enum class Orientation { Portrait, Landscape };  // landscape turns the sheet a quarter

// Unprintable borders in millimetres, on the sheet as it lies (after turning).
struct Margins {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// A page in pixels: the whole sheet, and the printable area inside its margins.
struct PageGeometry {
  PaperSize sheet;               // the sheet as it lies: turned for landscape
  int dpi = 0;
  int32_t width = 0, height = 0;  // the sheet: pixels per line, lines
  int32_t left = 0, top = 0;      // the printable area's first pixel and first line
  int32_t printableWidth = 0, printableHeight = 0;  // 0 when the margins meet
};

// Every length rounds to the nearest pixel (A4 at 600 dpi is 4961 x 7016);
// lengths beyond 2^31 - 1 pixels stop there.
PageGeometry PageInPixels(PaperSize paper, int dpi, Orientation orientation = Orientation::Portrait,
                          const Margins &margins = {});

// Where a picture or a document page goes on a sheet: centred, scaled to
// fit with its aspect kept, or at its own size (and cropped where it is
// larger), and turned a quarter anticlockwise (its top along the sheet's
// left edge, as print systems turn landscape pages) when it fits better so.
struct Placement {
  bool turned = false;
  double scale = 1;               // placed size / own size
  int32_t left = 0, top = 0;      // the placed content's first pixel and line; negative when it overhangs
  int32_t width = 0, height = 0;  // as it lies on the sheet, turned or not; at least 1
};

// width and height: the content's own size in the page's pixels, before
// turning. With `fit`, it is turned when that makes it larger; without, when
// it does not fit as it is and turned less of it is cut off. mayTurn false
// never turns it.
Placement PlaceOnPage(double width, double height, const PageGeometry &page, bool fit, bool mayTurn);

// The widest line, in 4-bit pixels, whose densest band still fits the
// module's band buffer (OutputBandBufferSize bytes): a line of n bytes codes
// to at most n + n / 126 + 4 bytes (zero run, literals, record frame). Wider
// pages could be refused halfway through a page by OutputProduceThree.
// 11166 for bands of 8 lines: 236 mm at 1200 dpi.
constexpr int32_t MaxSafePixelWidth(int linesPerBand = 8) {
  for (int32_t width = 32767; width > 0; --width) {
    const int64_t bytes = (width + 1) / 2;
    if (5 + linesPerBand * (bytes + bytes / 126 + 4) <= OutputBandBufferSize) return width;
  }
  return 0;
}

}  // namespace inkband::host

#endif
