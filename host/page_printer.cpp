/*
 * Takes a page's rows as RGB or grey pixels, has them halftoned and passes the resulting lines to
 * the print job. Rows go in through NextRow() and RowDone(); the finished blocks come back through
 * the halftoner's sink, either straight to Line() or, with workers, by way of a queue that
 * SendReady() empties on the calling thread. The job is thus called from that thread alone. A page
 * runs from BeginPage() through its rows to EndPage(), and Print() does the whole sequence for a
 * source.
 */
#include <inkband/host/page_printer.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kept_lines.h"
#include "page_halftoner.h"

namespace inkband::host {

// Without workers, blocks go straight to the job as they are halftoned;
// with them, they wait in `ready` for the calling thread.
struct PagePrinter::Halftoning {
  std::mutex mutex;
  std::deque<KeptLines> ready;
  std::vector<uint8_t> scratch;  // the planes of a line taken from `ready`
  PageHalftoner halftoner;       // last: its workers stop before the rest goes

  Halftoning(PagePrinter &printer, const PrintMode &mode, int32_t width, int threads)
      : scratch(ErrorDiffusion::PackedBytes(width) * mode.inputPlanes),
        halftoner(mode, width, threads, 0, [this, &printer, threads](const PageHalftoner::Block &block) {
          // With no worker the sink runs on the giving thread, inside RowDone() or EndPage(), so
          // it may call the job directly.
          if (threads == 0) {
            for (int32_t row = 0; row < block.rows; ++row) printer.Line(block.firstRow + row, block.Planes(row));
            return;
          }
          // The block's bytes belong to the halftoner only during this call, so what has to wait
          // is put in a KeptLines first.
          KeptLines lines(block, false);
          std::lock_guard lock(mutex);
          ready.push_back(std::move(lines));
        }) {}
};

PagePrinter::PagePrinter(const PrintMode &mode, bool continuous, int32_t width, ChunkWriter write, int threads)
    : job_(mode, continuous, width, std::move(write)),
      separation_(std::make_shared<const Separation>(mode.colour)),
      halftoning_(std::make_unique<Halftoning>(*this, mode, width, threads > 1 ? threads : 0)) {}

PagePrinter::~PagePrinter() = default;

void PagePrinter::BeginPage() {
  job_.BeginPage();
  // The separation is handed over here, so one set in the middle of a page takes effect from the
  // next page.
  halftoning_->halftoner.BeginPage(separation_);
  inPage_ = true;
}

void PagePrinter::Row(std::span<const uint8_t> pixels, PixelFormat format) {
  if (!inPage_) throw std::logic_error("Row outside a page");
  const size_t width = static_cast<size_t>(job_.pixelWidth());
  const size_t expected = format == PixelFormat::Grey8 ? width : width * 3;
  if (pixels.size() != expected) {
    throw std::invalid_argument("a row of " + std::to_string(pixels.size()) + " bytes for a page of " +
                                std::to_string(width) + " pixels");
  }
  PageHalftoner &halftoner = halftoning_->halftoner;
  const std::span<uint8_t> rgb = halftoner.NextRow();
  if (format == PixelFormat::Grey8) {
    for (size_t x = 0; x < width; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = pixels[x];
  } else {
    std::ranges::copy(pixels, rgb.begin());
  }
  halftoner.RowDone();
  SendReady();
}

void PagePrinter::EndPage() {
  if (!inPage_) throw std::logic_error("EndPage outside a page");
  halftoning_->halftoner.EndPage();
  // EndPage() above returns once the last block has gone to the sink, so this empties the queue
  // before the job's page is closed.
  SendReady();
  PageDone(halftoning_->halftoner.rows());
}

void PagePrinter::SetSeparation(std::shared_ptr<const Separation> separation) {
  if (!separation || separation->colour() != job_.mode().colour) {
    throw std::invalid_argument("a separation for another colour mode than the job's");
  }
  separation_ = std::move(separation);
}

void PagePrinter::Print(RasterSource &source, int32_t height, const ProgressFn &progress) {
  BeginPage();
  PageHalftoner &halftoner = halftoning_->halftoner;
  for (int32_t y = 0; y < height; ++y) {
    source.Row(y, halftoner.NextRow());
    halftoner.RowDone();
    SendReady();
    if (progress) progress(y, height);
  }
  EndPage();
}

void PagePrinter::Finish() { job_.Finish(); }

void PagePrinter::SendReady() {
  for (;;) {
    KeptLines lines;
    {
      std::lock_guard lock(halftoning_->mutex);
      if (halftoning_->ready.empty()) return;
      lines = std::move(halftoning_->ready.front());
      halftoning_->ready.pop_front();
    }
    // Sent with the mutex released, so a worker can queue its next block while the job takes these
    // lines.
    Send(lines);
  }
}

void PagePrinter::Send(const KeptLines &lines) {
  lines.Send(halftoning_->scratch, [this](int32_t row, std::span<uint8_t *const> planes) { Line(row, planes); });
}

void PagePrinter::Line(int32_t row, std::span<uint8_t *const> planes) {
  // A row without ink in any plane is neither sent nor counted in linesSent, though rasterBytes
  // still includes it.
  if (std::ranges::none_of(planes, [](const uint8_t *plane) { return plane != nullptr; })) return;
  job_.Line(row, planes);
  ++totals_.linesSent;
}

void PagePrinter::PageDone(int32_t height) {
  job_.EndPage(height);
  inPage_ = false;
  ++totals_.pages;
  // Widened before multiplying, so that a long page does not overflow 32 bits.
  totals_.rasterBytes += static_cast<int64_t>(height) *
                         static_cast<int64_t>(ErrorDiffusion::PackedBytes(job_.pixelWidth())) *
                         job_.mode().inputPlanes;
}

}  // namespace inkband::host
