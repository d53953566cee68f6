// Prints pages drawn in 8-bit RGB or grey: converts each row to the planes of
// the print mode, halftones them to the mode's tone levels and hands the
// lines to an OutputJob, leaving out lines on which no plane has ink.
//
// Rows come either pushed, as a print system delivers them:
//
//   PagePrinter printer(mode, false, page.width, write, threads);
//   printer.BeginPage();
//   for (each row, top to bottom) printer.Row(row, PixelFormat::Rgb8);
//   printer.EndPage();
//   printer.Finish();
//
// or pulled from a RasterSource by Print(). The pages of a whole document
// go faster through a PagePipeline (page_pipeline.h).
//
// With threads, rows are gathered into blocks of 32 that worker threads
// convert (split by rows) and halftone (a thread per plane) while the next
// rows arrive. The lines still reach the job, and so the ChunkWriter, only
// on the thread that calls Row(), EndPage() and Print(), in order, and the
// stream is the same byte for byte as with none.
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

  // Drawing ahead, for sources slow to draw whose pages come in parts (a PDF
  // page in strips of rows); off unless AllowAhead is called. A PagePipeline
  // calls it before the first row with `more`, which the source then calls
  // (from Row, holding no lock of its own) whenever it may have new work.
  // From then on the pipeline's idle threads call TakeAhead while Row runs on
  // the page's own thread, and run the task it hands out, if any, at once:
  // it draws a part of the page ahead of the rows asked for, which Row finds
  // drawn, or waits for. A task throws nothing (an error it meets is Row's to
  // throw, when it reaches that part), and the source is not destroyed while
  // one of its tasks runs.
  virtual void AllowAhead(std::function<void()> /*more*/) {}
  virtual std::function<void()> TakeAhead() { return {}; }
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

class KeptLines;
class PagePipeline;

class PagePrinter {
 public:
  // Opens the job (see OutputJob); every page is `width` pixels wide.
  // threads: worker threads for halftoning, at most one per input plane is
  // used; 1 (or 0) halftones on the calling thread.
  PagePrinter(const PrintMode &mode, bool continuous, int32_t width, ChunkWriter write, int threads = 1);
  ~PagePrinter();  // stops and joins the worker threads; closes the job

  // Begins a page (a section of a continuous job).
  void BeginPage();
  // The page's next row, top to bottom: width pixels of the given format.
  // Throws std::invalid_argument for a row of another length, and
  // std::logic_error outside a page. What the job throws may come from any
  // call of Row() or EndPage() of the page (lines go out in blocks).
  void Row(std::span<const uint8_t> pixels, PixelFormat format = PixelFormat::Rgb8);
  // Ends the page after the rows given; its height is their number.
  void EndPage();

  // The conversion of every row from RGB to ink; until set, the mode's
  // built-in separation. It takes effect with the next page; a PagePipeline
  // uses the one set when it is made. Throws std::invalid_argument for a
  // separation of another colour mode.
  void SetSeparation(std::shared_ptr<const Separation> separation);

  // One whole page of `height` rows from a source.
  void Print(RasterSource &source, int32_t height, const ProgressFn &progress = {});

  void Finish();  // ends the job

  OutputJob &job() { return job_; }
  const PrintTotals &totals() const { return totals_; }

 private:
  friend class PagePipeline;
  struct Halftoning;  // the halftoner and the lines it has done
  void SendReady();   // hands the lines halftoned so far to the job
  void Send(const KeptLines &lines);
  void Line(int32_t row, std::span<uint8_t *const> planes);  // leaves out a line without ink
  void PageDone(int32_t height);

  OutputJob job_;
  std::shared_ptr<const Separation> separation_;
  std::unique_ptr<Halftoning> halftoning_;
  bool inPage_ = false;
  PrintTotals totals_;
};

}  // namespace inkband::host

#endif
