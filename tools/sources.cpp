#include "sources.h"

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

// The picture turned a quarter anticlockwise: its top row becomes the
// first column, read upwards.
std::vector<uint8_t> TurnAnticlockwise(const std::vector<uint8_t> &rgb, int32_t &width, int32_t &height) {
  std::vector<uint8_t> turned(rgb.size());
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *row = rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int32_t x = 0; x < width; ++x) {
      std::memcpy(&turned[(static_cast<size_t>(width - 1 - x) * height + y) * 3], row + 3 * static_cast<size_t>(x), 3);
    }
  }
  std::swap(width, height);
  return turned;
}

}  // namespace

PictureSource::PictureSource(const Picture &picture, const host::PageGeometry &page, bool fit, bool mayTurn) {
  // Printer pixels per picture pixel at its own size.
  const double ownX = fit || picture.dpiX <= 0 ? 1.0 : page.dpi / picture.dpiX;
  const double ownY = fit ? ownX : picture.dpiY > 0 ? page.dpi / picture.dpiY : ownX;
  place_ = host::PlaceOnPage(picture.width * ownX, picture.height * ownY, page, fit, mayTurn);
  const double scaleX = ownX * place_.scale, scaleY = ownY * place_.scale;
  // Shrinking by more than two: average whole blocks first, then interpolate.
  const int factor = static_cast<int>(std::floor(1.0 / std::max(scaleX, scaleY)));
  if (factor >= 2) {
    rgb_ = Reduce(picture, factor, width_, height_);
  } else {
    rgb_ = picture.rgb;
    width_ = picture.width;
    height_ = picture.height;
  }
  if (place_.turned) rgb_ = TurnAnticlockwise(rgb_, width_, height_);
  from_ = std::clamp(place_.left, 0, page.width);
  to_ = static_cast<int32_t>(std::clamp(int64_t{place_.left} + place_.width, int64_t{from_}, int64_t{page.width}));
  column_.resize(to_ - from_);
  weight_.resize(to_ - from_);
  for (int32_t x = from_; x < to_; ++x) {
    const double u = std::clamp((x - place_.left + 0.5) * width_ / place_.width - 0.5, 0.0, width_ - 1.0);
    column_[x - from_] = std::min(static_cast<int32_t>(u), width_ - 1);
    weight_[x - from_] = static_cast<uint16_t>(std::lround((u - column_[x - from_]) * 256));
  }
}

void PictureSource::Row(int32_t y, std::span<uint8_t> rgb) {
  std::ranges::fill(rgb, 255);
  const int32_t py = y - place_.top;
  if (py < 0 || py >= place_.height) return;
  const double v = std::clamp((py + 0.5) * height_ / place_.height - 0.5, 0.0, height_ - 1.0);
  const int32_t row0 = std::min(static_cast<int32_t>(v), height_ - 1);
  const int32_t row1 = std::min(row0 + 1, height_ - 1);
  const int wy = static_cast<int>(std::lround((v - row0) * 256));
  const uint8_t *r0 = rgb_.data() + static_cast<size_t>(row0) * width_ * 3;
  const uint8_t *r1 = rgb_.data() + static_cast<size_t>(row1) * width_ * 3;
  const int32_t to = std::min(to_, static_cast<int32_t>(rgb.size() / 3));
  for (int32_t x = from_; x < to; ++x) {
    const int32_t c0 = column_[x - from_], c1 = std::min(c0 + 1, width_ - 1);
    const int wx = weight_[x - from_];
    for (int c = 0; c < 3; ++c) {
      const int top = r0[3 * c0 + c] * (256 - wx) + r0[3 * c1 + c] * wx;
      const int bottom = r1[3 * c0 + c] * (256 - wx) + r1[3 * c1 + c] * wx;
      rgb[3 * static_cast<size_t>(x) + c] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
    }
  }
}

namespace {

thread_local std::string popplerError;

// poppler-cpp hands out its messages as "error: ..." or "error (offset): ...".
void PopplerMessage(const std::string &message, void *) {
  if (!popplerError.empty()) return;
  const size_t colon = message.starts_with("error") ? message.find(": ") : std::string::npos;
  popplerError = colon == std::string::npos ? message : message.substr(colon + 2);
}

std::unique_ptr<poppler::document> LoadDocument(const std::string &path) {
  popplerError.clear();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
  if (!document) {
    throw std::runtime_error("PDF: cannot read the document" + (popplerError.empty() ? "" : ": " + popplerError));
  }
  if (document->is_locked()) throw std::runtime_error("PDF: the document is encrypted");
  return document;
}

std::unique_ptr<poppler::page> OpenPage(const poppler::document &document, int index) {
  popplerError.clear();
  std::unique_ptr<poppler::page> page(document.create_page(index));
  if (!page) throw std::runtime_error("PDF: cannot read the page" + (popplerError.empty() ? "" : ": " + popplerError));
  return page;
}

}  // namespace

// A poppler document is for one thread at a time: readers not in use wait here.
struct PdfDocument::Readers {
  std::string path;
  std::mutex mutex;
  std::vector<std::unique_ptr<poppler::document>> idle;

  std::unique_ptr<poppler::document> Take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        std::unique_ptr<poppler::document> document = std::move(idle.back());
        idle.pop_back();
        return document;
      }
    }
    return LoadDocument(path);
  }
  void Give(std::unique_ptr<poppler::document> document) {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(document));
  }
};

namespace {

// One PDF page, rendered in strips of rows as they are asked for, with a
// reader of its own.
class PdfPageSource : public host::RasterSource {
 public:
  PdfPageSource(std::shared_ptr<PdfDocument::Readers> readers, int index, const host::PageGeometry &size, bool fit,
                bool mayTurn)
      : readers_(std::move(readers)), document_(readers_->Take()), page_(OpenPage(*document_, index)) {
    const poppler::rectf box = page_->page_rect(poppler::crop_box);
    double width = box.width(), height = box.height();  // points, as the page's own rotation shows them
    const auto orientation = page_->orientation();
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape) std::swap(width, height);
    width = std::max(width, 1.0);
    height = std::max(height, 1.0);
    const host::Placement place = host::PlaceOnPage(width * size.dpi / 72, height * size.dpi / 72, size, fit, mayTurn);
    resolution_ = size.dpi * place.scale;
    turn_ = place.turned ? poppler::rotate_270 : poppler::rotate_0;  // poppler turns clockwise
    placedWidth_ = place.width;
    placedHeight_ = place.height;
    left_ = place.left;
    top_ = place.top;
    renderer_.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer_.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer_.set_image_format(poppler::image::format_rgb24);
  }

  void Row(int32_t y, std::span<uint8_t> rgb) override {
    const int32_t py = y - top_;
    if (py < 0 || py >= placedHeight_) {
      std::ranges::fill(rgb, 255);
      return;
    }
    if (!strip_.is_valid() || py < stripTop_ || py >= stripTop_ + strip_.height()) {
      stripTop_ = py;
      const int32_t rows = std::min<int32_t>(StripRows(), placedHeight_ - py);
      popplerError.clear();
      strip_ = poppler::image();  // out of memory before the next is made
      strip_ = renderer_.render_page(page_.get(), resolution_, resolution_, 0, py, placedWidth_, rows, turn_);
      // Any error poppler meets on the page (a damaged content stream, a
      // missing resource) leaves it drawn otherwise than meant.
      if (!popplerError.empty()) throw std::runtime_error("PDF: " + popplerError);
      if (!strip_.is_valid() || strip_.height() <= 0) throw std::runtime_error("PDF: cannot render the page");
    }
    const char *row = strip_.const_data() + static_cast<size_t>(py - stripTop_) * strip_.bytes_per_row();
    const int32_t pageWidth = static_cast<int32_t>(rgb.size() / 3);
    const int32_t columns = std::min<int32_t>(strip_.width(), placedWidth_);
    const int32_t from = std::max(0, -left_), to = std::max(from, std::min(columns, pageWidth - left_));
    // White beside the rendered part, if the page is narrower than the paper.
    const size_t start = 3 * static_cast<size_t>(left_ + from), end = 3 * static_cast<size_t>(left_ + to);
    std::fill(rgb.begin(), rgb.begin() + static_cast<ptrdiff_t>(start), uint8_t{255});
    std::fill(rgb.begin() + static_cast<ptrdiff_t>(end), rgb.end(), uint8_t{255});
    std::memcpy(rgb.data() + start, row + 3 * static_cast<size_t>(from), end - start);
  }

  ~PdfPageSource() override {
    page_.reset();
    readers_->Give(std::move(document_));
  }

 private:
  // Every object on a strip is drawn whole for it (a picture is scaled whole
  // for each strip it touches): taller strips are faster and take more
  // memory while they are drawn. Strips differ a little at their edges, so
  // their height depends on nothing but the page.
  static constexpr size_t kStripBytes = size_t{16} << 20;
  int32_t StripRows() const {
    return static_cast<int32_t>(std::max<size_t>(64, kStripBytes / (3 * static_cast<size_t>(placedWidth_))));
  }

  std::shared_ptr<PdfDocument::Readers> readers_;
  std::unique_ptr<poppler::document> document_;
  std::unique_ptr<poppler::page> page_;
  poppler::page_renderer renderer_;
  poppler::image strip_;
  int32_t stripTop_ = 0;
  double resolution_;
  poppler::rotation_enum turn_;
  int32_t left_, top_, placedWidth_, placedHeight_;
};

}  // namespace

PdfDocument::PdfDocument(const std::string &path) : readers_(std::make_shared<Readers>()) {
  poppler::set_debug_error_function(PopplerMessage, nullptr);
  readers_->path = path;
  std::unique_ptr<poppler::document> document = LoadDocument(path);
  pages_ = document->pages();
  if (pages_ <= 0) throw std::runtime_error("PDF: the document has no pages");
  readers_->Give(std::move(document));
}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<host::RasterSource> PdfDocument::Page(int index, const host::PageGeometry &page, bool fit,
                                                      bool mayTurn) const {
  return std::make_unique<PdfPageSource>(readers_, index, page, fit, mayTurn);
}

}  // namespace inkband::tools
