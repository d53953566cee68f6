#include <inkband/host/pdf_document.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace inkband::host {
namespace {

thread_local std::string popplerError;

// poppler's global state (its settings, font caches, the message hook) is
// not safe to use from several threads at once: every call into it holds
// this lock, so that documents may be printed on many threads.
std::mutex popplerLock;

void PopplerMessage(const std::string &message, void *) {
  if (popplerError.empty()) popplerError = message;
}

// One PDF page, rendered in strips of rows as they are asked for.
class PdfPageSource : public RasterSource {
 public:
  PdfPageSource(std::unique_ptr<poppler::page> page, const PageGeometry &size, const PdfPlacement &placement)
      : page_(std::move(page)) {
    using Scaling = PdfPlacement::Scaling;
    const poppler::rectf box = page_->page_rect(poppler::crop_box);
    double width = std::max(box.width(), 1.0), height = std::max(box.height(), 1.0);  // points
    const auto orientation = page_->orientation();
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape) std::swap(width, height);
    const int32_t areaWidth = std::max<int32_t>(1, size.printableWidth);
    const int32_t areaHeight = std::max<int32_t>(1, size.printableHeight);
    int turns = placement.quarterTurns;
    if (turns < 0) turns = width != height && (width > height) != (areaWidth > areaHeight) ? 3 : 0;
    turns &= 3;
    if (turns & 1) std::swap(width, height);
    rotation_ = static_cast<poppler::rotation_enum>(turns);
    const double fit = std::min(areaWidth * 72.0 / width, areaHeight * 72.0 / height);
    switch (placement.scaling) {
      case Scaling::Fit:
        resolution_ = fit;
        break;
      case Scaling::Fill:
        resolution_ = std::max(size.width * 72.0 / width, size.height * 72.0 / height);
        break;
      case Scaling::Actual:
        resolution_ = size.dpi;
        break;
      case Scaling::Shrink:
        resolution_ = std::min<double>(fit, size.dpi);
        break;
    }
    placedWidth_ = std::max<int32_t>(1, static_cast<int32_t>(std::lround(width * resolution_ / 72)));
    placedHeight_ = std::max<int32_t>(1, static_cast<int32_t>(std::lround(height * resolution_ / 72)));
    if (placement.scaling == Scaling::Fill) {
      left_ = (size.width - placedWidth_) / 2;
      top_ = (size.height - placedHeight_) / 2;
    } else {
      left_ = size.left + (areaWidth - placedWidth_) / 2;
      top_ = size.top + (areaHeight - placedHeight_) / 2;
    }
    renderer_.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer_.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer_.set_image_format(poppler::image::format_rgb24);
  }

  ~PdfPageSource() override {
    const std::lock_guard<std::mutex> hold(popplerLock);
    strip_ = poppler::image();
    page_.reset();
  }

  void Row(int32_t y, std::span<uint8_t> rgb) override {
    std::ranges::fill(rgb, 255);
    const int32_t py = y - top_;
    if (py < 0 || py >= placedHeight_) return;
    if (!strip_.is_valid() || py < stripTop_ || py >= stripTop_ + strip_.height()) {
      stripTop_ = py;
      const int32_t rows = std::min<int32_t>(kStripRows, placedHeight_ - py);
      const std::lock_guard<std::mutex> hold(popplerLock);
      popplerError.clear();
      strip_ = renderer_.render_page(page_.get(), resolution_, resolution_, 0, py, placedWidth_, rows, rotation_);
      if (!strip_.is_valid() || strip_.height() <= 0) {
        throw std::runtime_error("PDF: cannot render the page" + (popplerError.empty() ? "" : ": " + popplerError));
      }
    }
    const char *row = strip_.const_data() + static_cast<size_t>(py - stripTop_) * strip_.bytes_per_row();
    const int32_t pageWidth = static_cast<int32_t>(rgb.size() / 3);
    const int32_t columns = std::min<int32_t>(strip_.width(), placedWidth_);
    const int32_t from = std::max(0, -left_), to = std::min(columns, pageWidth - left_);
    if (to > from) std::memcpy(&rgb[3 * static_cast<size_t>(left_ + from)], row + 3 * static_cast<size_t>(from), 3 * static_cast<size_t>(to - from));
  }

 private:
  static constexpr int32_t kStripRows = 512;
  std::unique_ptr<poppler::page> page_;
  poppler::page_renderer renderer_;
  poppler::image strip_;
  int32_t stripTop_ = 0;
  poppler::rotation_enum rotation_ = poppler::rotate_0;
  double resolution_ = 72;
  int32_t left_, top_, placedWidth_, placedHeight_;
};

}  // namespace

PdfDocument::PdfDocument(const std::string &path) {
  const std::lock_guard<std::mutex> hold(popplerLock);
  poppler::set_debug_error_function(PopplerMessage, nullptr);
  popplerError.clear();
  document_.reset(poppler::document::load_from_file(path));
  if (!document_) {
    throw std::runtime_error("PDF: cannot read the document" + (popplerError.empty() ? "" : ": " + popplerError));
  }
  if (document_->is_locked()) throw std::runtime_error("PDF: the document is encrypted");
  if (document_->pages() <= 0) throw std::runtime_error("PDF: the document has no pages");
}

PdfDocument::~PdfDocument() {
  const std::lock_guard<std::mutex> hold(popplerLock);
  document_.reset();
}

int PdfDocument::pages() const { return document_->pages(); }

std::unique_ptr<RasterSource> PdfDocument::Page(int index, const PageGeometry &page,
                                               const PdfPlacement &placement) const {
  const std::lock_guard<std::mutex> hold(popplerLock);
  std::unique_ptr<poppler::page> p(document_->create_page(index));
  if (!p) throw std::runtime_error("PDF: cannot read page " + std::to_string(index + 1));
  return std::make_unique<PdfPageSource>(std::move(p), page, placement);
}

}  // namespace inkband::host
