// Prints pages drawn in RGB: converts each row to the planes of the print
// mode, halftones them to the mode's tone levels and hands the lines to an
// OutputJob, leaving out lines on which no plane has ink.
#ifndef INKBAND_HOST_PAGE_PRINTER_H
#define INKBAND_HOST_PAGE_PRINTER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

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

// Called after every row: the row just done and the page height.
using ProgressFn = std::function<void(int32_t row, int32_t height)>;

struct PrintTotals {
  int pages = 0;
  int64_t rasterBytes = 0;  // bytes of the halftoned planes of every page
  int64_t linesSent = 0;    // lines handed to the module
};

class PagePrinter {
 public:
  PagePrinter(const PrintMode &mode, bool continuous, int32_t width, ChunkWriter write);

  // Prints one page (a section of a continuous job) of the printer's width.
  void Print(RasterSource &source, int32_t height, const ProgressFn &progress = {});
  void Finish();  // ends the job

  OutputJob &job() { return job_; }
  const PrintTotals &totals() const { return totals_; }

 private:
  OutputJob job_;
  std::vector<uint8_t> rgb_;
  std::vector<std::vector<uint8_t>> ink_, packed_;
  std::vector<ErrorDiffusion> diffusion_;
  PrintTotals totals_;
};

}  // namespace inkband::host

#endif
