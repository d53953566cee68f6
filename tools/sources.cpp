#include "sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace inkband::tools {
namespace {

// Averages blocks of factor x factor pixels.
std::vector<uint8_t> Reduce(const Picture &picture, int factor, int32_t &width, int32_t &height) {
  width = std::max(1, picture.width / factor);
  height = std::max(1, picture.height / factor);
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
  std::vector<uint32_t> sums(static_cast<size_t>(width) * 3);
  for (int32_t y = 0; y < height; ++y) {
    std::ranges::fill(sums, 0);
    int count = 0;
    for (int32_t sy = y * factor; sy < std::min(picture.height, (y + 1) * factor); ++sy, ++count) {
      const uint8_t *row = picture.rgb.data() + static_cast<size_t>(sy) * picture.width * 3;
      for (int32_t x = 0; x < width; ++x) {
        for (int32_t sx = x * factor; sx < std::min(picture.width, (x + 1) * factor); ++sx) {
          for (int c = 0; c < 3; ++c) sums[3 * x + c] += row[3 * sx + c];
        }
      }
    }
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t n = static_cast<uint32_t>(count) * std::min(factor, picture.width - x * factor);
      for (int c = 0; c < 3; ++c) out[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint8_t>((sums[3 * x + c] + n / 2) / n);
    }
  }
  return out;
}

}  // namespace

PictureSource::PictureSource(const Picture &picture, const host::PageGeometry &page, bool fit) {
  double scaleX, scaleY;  // printer pixels per picture pixel
  if (fit) {
    scaleX = scaleY = std::min(static_cast<double>(page.width) / picture.width,
                               static_cast<double>(page.height) / picture.height);
  } else {
    scaleX = picture.dpiX > 0 ? page.dpi / picture.dpiX : 1.0;
    scaleY = picture.dpiY > 0 ? page.dpi / picture.dpiY : scaleX;
  }
  placedWidth_ = std::max<int32_t>(1, static_cast<int32_t>(std::lround(picture.width * scaleX)));
  placedHeight_ = std::max<int32_t>(1, static_cast<int32_t>(std::lround(picture.height * scaleY)));
  left_ = (page.width - placedWidth_) / 2;
  top_ = (page.height - placedHeight_) / 2;
  // Shrinking by more than two: average whole blocks first, then interpolate.
  const int factor = static_cast<int>(std::floor(1.0 / std::max(scaleX, scaleY)));
  if (factor >= 2) {
    rgb_ = Reduce(picture, factor, width_, height_);
  } else {
    rgb_ = picture.rgb;
    width_ = picture.width;
    height_ = picture.height;
  }
  column_.resize(placedWidth_);
  weight_.resize(placedWidth_);
  for (int32_t x = 0; x < placedWidth_; ++x) {
    const double u = std::clamp((x + 0.5) * width_ / placedWidth_ - 0.5, 0.0, width_ - 1.0);
    column_[x] = std::min(static_cast<int32_t>(u), width_ - 1);
    weight_[x] = static_cast<uint16_t>(std::lround((u - column_[x]) * 256));
  }
}

void PictureSource::Row(int32_t y, std::span<uint8_t> rgb) {
  std::ranges::fill(rgb, 255);
  const int32_t py = y - top_;
  if (py < 0 || py >= placedHeight_) return;
  const double v = std::clamp((py + 0.5) * height_ / placedHeight_ - 0.5, 0.0, height_ - 1.0);
  const int32_t row0 = std::min(static_cast<int32_t>(v), height_ - 1);
  const int32_t row1 = std::min(row0 + 1, height_ - 1);
  const int wy = static_cast<int>(std::lround((v - row0) * 256));
  const uint8_t *r0 = rgb_.data() + static_cast<size_t>(row0) * width_ * 3;
  const uint8_t *r1 = rgb_.data() + static_cast<size_t>(row1) * width_ * 3;
  const int32_t pageWidth = static_cast<int32_t>(rgb.size() / 3);
  for (int32_t x = std::max(0, left_); x < std::min(pageWidth, left_ + placedWidth_); ++x) {
    const int32_t px = x - left_;
    const int32_t c0 = column_[px], c1 = std::min(c0 + 1, width_ - 1);
    const int wx = weight_[px];
    for (int c = 0; c < 3; ++c) {
      const int top = r0[3 * c0 + c] * (256 - wx) + r0[3 * c1 + c] * wx;
      const int bottom = r1[3 * c0 + c] * (256 - wx) + r1[3 * c1 + c] * wx;
      rgb[3 * static_cast<size_t>(x) + c] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
    }
  }
}

namespace {

thread_local std::string popplerError;

void PopplerMessage(const std::string &message, void *) {
  if (popplerError.empty()) popplerError = message;
}

// One PDF page, rendered in strips of rows as they are asked for.
class PdfPageSource : public host::RasterSource {
 public:
  PdfPageSource(std::unique_ptr<poppler::page> page, const host::PageGeometry &size, bool fit) : page_(std::move(page)) {
    const poppler::rectf box = page_->page_rect(poppler::crop_box);
    double width = box.width(), height = box.height();  // points
    const auto orientation = page_->orientation();
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape) std::swap(width, height);
    width = std::max(width, 1.0);
    height = std::max(height, 1.0);
    const double natural = size.dpi;
    resolution_ = fit ? std::min(size.width * 72.0 / width, size.height * 72.0 / height) : natural;
    placedWidth_ = std::max<int32_t>(1, static_cast<int32_t>(std::lround(width * resolution_ / 72)));
    placedHeight_ = std::max<int32_t>(1, static_cast<int32_t>(std::lround(height * resolution_ / 72)));
    left_ = (size.width - placedWidth_) / 2;
    top_ = (size.height - placedHeight_) / 2;
    renderer_.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer_.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer_.set_image_format(poppler::image::format_rgb24);
  }

  void Row(int32_t y, std::span<uint8_t> rgb) override {
    std::ranges::fill(rgb, 255);
    const int32_t py = y - top_;
    if (py < 0 || py >= placedHeight_) return;
    if (!strip_.is_valid() || py < stripTop_ || py >= stripTop_ + strip_.height()) {
      stripTop_ = py;
      const int32_t rows = std::min<int32_t>(kStripRows, placedHeight_ - py);
      popplerError.clear();
      strip_ = renderer_.render_page(page_.get(), resolution_, resolution_, 0, py, placedWidth_, rows);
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
  double resolution_;
  int32_t left_, top_, placedWidth_, placedHeight_;
};

}  // namespace

PdfDocument::PdfDocument(const std::string &path) {
  poppler::set_debug_error_function(PopplerMessage, nullptr);
  popplerError.clear();
  document_.reset(poppler::document::load_from_file(path));
  if (!document_) {
    throw std::runtime_error("PDF: cannot read the document" + (popplerError.empty() ? "" : ": " + popplerError));
  }
  if (document_->is_locked()) throw std::runtime_error("PDF: the document is encrypted");
  if (document_->pages() <= 0) throw std::runtime_error("PDF: the document has no pages");
}

PdfDocument::~PdfDocument() = default;

int PdfDocument::pages() const { return document_->pages(); }

std::unique_ptr<host::RasterSource> PdfDocument::Page(int index, const host::PageGeometry &page, bool fit) const {
  std::unique_ptr<poppler::page> p(document_->create_page(index));
  if (!p) throw std::runtime_error("PDF: cannot read page " + std::to_string(index + 1));
  return std::make_unique<PdfPageSource>(std::move(p), page, fit);
}

}  // namespace inkband::tools
