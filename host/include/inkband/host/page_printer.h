// Prints pages drawn in 8-bit RGB or grey: converts each row to the planes of
// the print mode, halftones them to the mode's tone levels and hands the
// lines to an OutputJob, leaving out lines on which no plane has ink.
//
// Rows come either pushed, as a print system delivers them:
//
//   PagePrinter printer(mode, false, page.width, write);
//   printer.BeginPage();
//   for (each row, top to bottom) printer.Row(row, PixelFormat::Rgb8);
//   printer.EndPage();
//   printer.Finish();
//
// or pulled from a RasterSource by Print().
#ifndef INKBAND_HOST_PAGE_PRINTER_H
#define INKBAND_HOST_PAGE_PRINTER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <inkband/host/colour.h>
#include <inkband/host/halftone.h>
#include <inkband/host/output_job.h>

namespace inkband::host {

// A page's picture, row by row, at the print resolution.
class RasterSource {
 public:
  virtual ~RasterSource() = default;
  // Fills one row of the page, width x 3 bytes of RGB (255 255 255 is white).
  // Rows are asked for once each, top to bottom.
  virtual void Row(int32_t y, std::span<uint8_t> rgb) = 0;
};

// Pixels of a row handed to PagePrinter::Row: white is 255 in both.
enum class PixelFormat {
  Rgb8,   // 3 bytes a pixel: red, green, blue
  Grey8,  // 1 byte a pixel: 0 black
};

// Called after every row: the row just done and the page height.
using ProgressFn = std::function<void(int32_t row, int32_t height)>;

struct PrintTotals {
  int pages = 0;
  int64_t rasterBytes = 0;  // bytes of the halftoned planes of every page
  int64_t linesSent = 0;    // lines handed to the module
};

class PagePrinter {
 public:
  // Opens the job (see OutputJob); every page is `width` pixels wide.
  PagePrinter(const PrintMode &mode, bool continuous, int32_t width, ChunkWriter write);

  // Begins a page (a section of a continuous job).
  void BeginPage();
  // The page's next row, top to bottom: width pixels of the given format.
  // Throws std::invalid_argument for a row of another length, and
  // std::logic_error outside a page.
  void Row(std::span<const uint8_t> pixels, PixelFormat format = PixelFormat::Rgb8);
  // Ends the page after the rows given; its height is their number.
  void EndPage();

  // The conversion of every row from RGB to ink; until set, the mode's
  // built-in separation. Throws std::invalid_argument for a separation of
  // another colour mode.
  void SetSeparation(std::shared_ptr<const Separation> separation);

  // One whole page of `height` rows from a source.
  void Print(RasterSource &source, int32_t height, const ProgressFn &progress = {});

  void Finish();  // ends the job

  OutputJob &job() { return job_; }
  const PrintTotals &totals() const { return totals_; }

 private:
  OutputJob job_;
  std::shared_ptr<const Separation> separation_;
  std::vector<uint8_t> rgb_;  // a row from a source, or a grey row made RGB
  std::vector<std::vector<uint8_t>> ink_, packed_;
  std::vector<ErrorDiffusion> diffusion_;
  std::vector<uint8_t *> planes_;  // packed_ rows with ink, null for the others
  int32_t rows_ = 0;               // rows of the page so far
  bool inPage_ = false;
  PrintTotals totals_;
};

}  // namespace inkband::host

#endif
