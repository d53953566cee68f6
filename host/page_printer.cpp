#include <inkband/host/page_printer.h>

#include <stdexcept>
#include <string>

namespace inkband::host {

PagePrinter::PagePrinter(const PrintMode &mode, bool continuous, int32_t width, ChunkWriter write)
    : job_(mode, continuous, width, std::move(write)),
      separation_(std::make_shared<const Separation>(mode.colour)),
      rgb_(static_cast<size_t>(width) * 3), planes_(mode.inputPlanes) {
  for (int p = 0; p < mode.inputPlanes; ++p) {
    ink_.emplace_back(width);
    packed_.emplace_back(ErrorDiffusion::PackedBytes(width));
    diffusion_.emplace_back(width, mode.levels[p]);
  }
}

void PagePrinter::BeginPage() {
  for (ErrorDiffusion &diffusion : diffusion_) diffusion.Reset();
  job_.BeginPage();
  rows_ = 0;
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
  if (format == PixelFormat::Grey8) {
    for (size_t x = 0; x < width; ++x) rgb_[3 * x] = rgb_[3 * x + 1] = rgb_[3 * x + 2] = pixels[x];
    pixels = rgb_;
  }
  const PrintMode &mode = job_.mode();
  separation_->Convert(pixels, ink_);
  bool any = false;
  for (int p = 0; p < mode.inputPlanes; ++p) {
    const bool inked = diffusion_[p].Row(ink_[p], packed_[p]);
    planes_[p] = inked ? packed_[p].data() : nullptr;
    any = any || inked;
  }
  if (any) {
    job_.Line(rows_, planes_);
    ++totals_.linesSent;
  }
  ++rows_;
}

void PagePrinter::EndPage() {
  job_.EndPage(rows_);
  inPage_ = false;
  ++totals_.pages;
  totals_.rasterBytes += static_cast<int64_t>(rows_) * static_cast<int64_t>(packed_[0].size()) * job_.mode().inputPlanes;
}

void PagePrinter::SetSeparation(std::shared_ptr<const Separation> separation) {
  if (!separation || separation->colour() != job_.mode().colour) {
    throw std::invalid_argument("a separation for another colour mode than the job's");
  }
  separation_ = std::move(separation);
}

void PagePrinter::Print(RasterSource &source, int32_t height, const ProgressFn &progress) {
  BeginPage();
  for (int32_t y = 0; y < height; ++y) {
    source.Row(y, rgb_);
    Row(rgb_);
    if (progress) progress(y, height);
  }
  EndPage();
}

void PagePrinter::Finish() { job_.Finish(); }

}  // namespace inkband::host
