#include <inkband/host/page_printer.h>

namespace inkband::host {

PagePrinter::PagePrinter(const PrintMode &mode, bool continuous, int32_t width, ChunkWriter write)
    : job_(mode, continuous, width, std::move(write)), rgb_(static_cast<size_t>(width) * 3) {
  for (int p = 0; p < mode.inputPlanes; ++p) {
    ink_.emplace_back(width);
    packed_.emplace_back(ErrorDiffusion::PackedBytes(width));
    diffusion_.emplace_back(width, mode.levels[p]);
  }
}

void PagePrinter::Print(RasterSource &source, int32_t height, const ProgressFn &progress) {
  const PrintMode &mode = job_.mode();
  for (ErrorDiffusion &diffusion : diffusion_) diffusion.Reset();
  std::vector<uint8_t *> planes(mode.inputPlanes);
  job_.BeginPage();
  for (int32_t y = 0; y < height; ++y) {
    source.Row(y, rgb_);
    RgbToInk(mode.colour, rgb_, ink_);
    bool any = false;
    for (int p = 0; p < mode.inputPlanes; ++p) {
      const bool inked = diffusion_[p].Row(ink_[p], packed_[p]);
      planes[p] = inked ? packed_[p].data() : nullptr;
      any = any || inked;
    }
    if (any) {
      job_.Line(y, planes);
      ++totals_.linesSent;
    }
    if (progress) progress(y, height);
  }
  job_.EndPage(height);
  ++totals_.pages;
  totals_.rasterBytes += static_cast<int64_t>(height) * static_cast<int64_t>(packed_[0].size()) * mode.inputPlanes;
}

void PagePrinter::Finish() { job_.Finish(); }

}  // namespace inkband::host
