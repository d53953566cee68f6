#include <inkband/host/pdf_document.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "strips_ahead.h"

namespace inkband::host {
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
  // Encrypted with an owner password alone, a document opens and prints.
  if (document->is_locked()) throw std::runtime_error("PDF: the document is encrypted and needs a password to open");
  return document;
}

// poppler adds a turn to the page's own rotation and draws a page whose sum
// is no multiple of a quarter turn (an own rotation of 45 degrees, which it
// shows as upright) as it is stored. Seen in the shape of the page drawn
// tiny, turned a quarter; width and height are its size as shown.
bool TurnsAQuarter(poppler::page &page, double width, double height) {
  constexpr double kLongSide = 64;  // pixels: enough to tell pages that differ from squares by 2 %
  const double resolution = 72 * kLongSide / std::max(width, height);
  poppler::page_renderer renderer;
  const poppler::image probe = renderer.render_page(&page, resolution, resolution, -1, -1, -1, -1, poppler::rotate_90);
  popplerError.clear();  // drawing the page itself reports what it meets
  if (!probe.is_valid() || probe.width() == probe.height()) return true;
  return (probe.width() > probe.height()) == (height > width);
}

std::unique_ptr<poppler::page> OpenPage(const poppler::document &document, int index) {
  popplerError.clear();
  std::unique_ptr<poppler::page> page(document.create_page(index));
  if (!page) throw std::runtime_error("PDF: cannot read the page" + (popplerError.empty() ? "" : ": " + popplerError));
  return page;
}

void Configure(poppler::page_renderer &renderer) {
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_rgb24);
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
// reader of its own; in a pipeline, other threads may render the next
// strips, each with a reader of its own too.
class PdfPageSource : public RasterSource {
 public:
  PdfPageSource(std::shared_ptr<PdfDocument::Readers> readers, int index, const PageGeometry &size,
                const PdfLayoutFn &layout)
      : readers_(std::move(readers)), index_(index), document_(readers_->Take()), page_(OpenPage(*document_, index)) {
    const poppler::rectf box = page_->page_rect(poppler::crop_box);
    double width = box.width(), height = box.height();  // points, as the page's own rotation shows them
    const auto orientation = page_->orientation();
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape) std::swap(width, height);
    width = std::max(width, 1.0);
    height = std::max(height, 1.0);
    const double pixels = size.dpi / 72.0;
    PdfLayout place = layout(width * pixels, height * pixels, true);
    if ((place.quarterTurns & 1) && orientation == poppler::page::portrait && !TurnsAQuarter(*page_, width, height)) {
      place = layout(width * pixels, height * pixels, false);
    }
    resolution_ = size.dpi * place.scale;
    turn_ = static_cast<poppler::rotation_enum>(place.quarterTurns & 3);  // poppler turns clockwise
    placedWidth_ = std::max<int32_t>(1, place.width);
    placedHeight_ = std::max<int32_t>(1, place.height);
    left_ = place.left;
    top_ = place.top;
    // Only the columns on the sheet are drawn: a page far wider than the
    // sheet (at its own size) costs no more than one as wide.
    from_ = static_cast<int32_t>(std::clamp<int64_t>(-int64_t{left_}, 0, placedWidth_));
    to_ = static_cast<int32_t>(std::clamp<int64_t>(int64_t{size.width} - left_, from_, placedWidth_));
    Configure(renderer_);
    // Rows are asked for from the sheet's first on: the strips start at the
    // first placed row on the sheet and end with the sheet or the page.
    const int32_t first = static_cast<int32_t>(std::clamp<int64_t>(-int64_t{top_}, 0, placedHeight_));
    const int32_t end = static_cast<int32_t>(std::clamp<int64_t>(int64_t{size.height} - top_, first, placedHeight_));
    ahead_.Plan(first, from_ == to_ ? first : end, StripRows(), kStripsAhead);
  }

  void Row(int32_t y, std::span<uint8_t> rgb) override {
    std::ranges::fill(rgb, 255);
    const int32_t py = y - top_;
    if (py < 0 || py >= placedHeight_ || from_ == to_) return;
    if (!strip_.is_valid() || py < stripTop_ || py >= stripTop_ + strip_.height()) {
      stripTop_ = py;
      strip_ = poppler::image();  // out of memory before the next is made
      if (std::optional<poppler::image> drawn = ahead_.Reach(py)) {
        strip_ = std::move(*drawn);
      } else {
        strip_ = Strip(*page_, renderer_, py);
      }
    }
    const char *row = strip_.const_data() + static_cast<size_t>(py - stripTop_) * strip_.bytes_per_row();
    const int32_t pageWidth = static_cast<int32_t>(rgb.size() / 3);
    const int32_t start = std::clamp(left_ + from_, 0, pageWidth);
    const int32_t columns = std::clamp(std::min(strip_.width(), to_ - from_), 0, pageWidth - start);
    std::memcpy(rgb.data() + 3 * static_cast<size_t>(start), row, 3 * static_cast<size_t>(columns));
  }

  ~PdfPageSource() override {
    page_.reset();
    readers_->Give(std::move(document_));
  }

  void AllowAhead(std::function<void()> more) override { ahead_.Allow(std::move(more)); }

  std::function<void()> TakeAhead() override {
    const int32_t top = ahead_.Take();
    if (top < 0) return {};
    return [this, top] { DrawAhead(top); };
  }

 private:
  // Strips beyond the page's own that other threads may have taken, drawn
  // or being drawn: a drawn one waits for the page's thread in 16 MB.
  static constexpr int kStripsAhead = 2;

  // The strip from placed row `top`, whichever thread draws it.
  poppler::image Strip(poppler::page &page, poppler::page_renderer &renderer, int32_t top) const {
    const int32_t rows = std::min<int32_t>(StripRows(), placedHeight_ - top);
    popplerError.clear();
    poppler::image strip = renderer.render_page(&page, resolution_, resolution_, from_, top, to_ - from_, rows, turn_);
    // Any error poppler meets on the page (a damaged content stream, a
    // missing resource) leaves it drawn otherwise than meant.
    if (!popplerError.empty()) throw std::runtime_error("PDF: " + popplerError);
    if (!strip.is_valid() || strip.height() <= 0) throw std::runtime_error("PDF: cannot render the page");
    return strip;
  }

  // On another thread, with a reader of its own: what poppler reports is
  // the page's error when its thread reaches the strip; anything else (no
  // reader, no memory) leaves the strip for that thread to draw.
  void DrawAhead(int32_t top) noexcept {
    std::optional<poppler::image> strip;
    std::exception_ptr error;
    try {
      std::unique_ptr<poppler::document> document = readers_->Take();
      try {
        const std::unique_ptr<poppler::page> page = OpenPage(*document, index_);
        poppler::page_renderer renderer;
        Configure(renderer);
        try {
          strip = Strip(*page, renderer, top);
        } catch (const std::runtime_error &) {
          error = std::current_exception();
        }
      } catch (...) {  // no page, no memory: the owner's to draw
      }
      readers_->Give(std::move(document));
    } catch (...) {  // no reader
    }
    ahead_.Done(top, std::move(strip), error);
  }

  // Every object on a strip is drawn whole for it (a picture is scaled whole
  // for each strip it touches): taller strips are faster and take more
  // memory while they are drawn. Strips differ a little at their edges, so
  // their height depends on nothing but the page.
  static constexpr size_t kStripBytes = size_t{16} << 20;
  int32_t StripRows() const {
    return static_cast<int32_t>(std::max<size_t>(64, kStripBytes / (3 * static_cast<size_t>(to_ - from_))));
  }

  std::shared_ptr<PdfDocument::Readers> readers_;
  const int index_;
  std::unique_ptr<poppler::document> document_;
  std::unique_ptr<poppler::page> page_;
  poppler::page_renderer renderer_;
  poppler::image strip_;
  int32_t stripTop_ = 0;
  double resolution_;
  poppler::rotation_enum turn_;
  int32_t left_, top_, placedWidth_, placedHeight_;
  int32_t from_, to_;  // the placed page's columns that lie on the sheet
  StripsAhead<poppler::image> ahead_;
};

}  // namespace

PdfDocument::PdfDocument(const std::string &path) : readers_(std::make_shared<Readers>()) {
  poppler::set_debug_error_function(PopplerMessage, nullptr);
  readers_->path = path;
  std::unique_ptr<poppler::document> document = LoadDocument(path);
  pages_ = document->pages();
  if (pages_ <= 0) throw std::runtime_error("PDF: the document has no pages");
  // poppler takes the page count the page tree announces (/Count), and has
  // no page for an index past the pages the tree holds: such a document is
  // refused here, before any of its pages is drawn, rather than failing at
  // its first missing page. A page missing in the middle is missing too:
  // poppler numbers the later ones one less, its last index has none.
  int held = 0;
  for (int index = 0; index < pages_; ++index) {
    if (const std::unique_ptr<poppler::page> page(document->create_page(index)); page) ++held;
  }
  popplerError.clear();
  if (held < pages_) {
    throw std::runtime_error("PDF: the document announces " + std::to_string(pages_) + " pages but holds " +
                             std::to_string(held));
  }
  // poppler makes a colour profile of its own the first time it draws, with
  // no lock: two pages first drawn at once on two threads race for it (and
  // leak one). One pixel drawn here, once, on the thread that opens.
  static std::once_flag drawn;
  std::call_once(drawn, [&] {
    if (const std::unique_ptr<poppler::page> page(document->create_page(0)); page) {
      poppler::page_renderer().render_page(page.get(), 1, 1, 0, 0, 1, 1);
    }
    popplerError.clear();  // what the page holds is reported when it prints
  });
  readers_->Give(std::move(document));
}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<RasterSource> PdfDocument::Page(int index, const PageGeometry &page, const PdfLayoutFn &layout) const {
  return std::make_unique<PdfPageSource>(readers_, index, page, layout);
}

PdfLayoutFn PlacedOnPage(const PageGeometry &page, bool fit, bool mayTurn) {
  return [page, fit, mayTurn](double width, double height, bool turnable) {
    const Placement place = PlaceOnPage(width, height, page, fit, mayTurn && turnable);
    // PlaceOnPage turns anticlockwise: three clockwise quarters.
    return PdfLayout{place.scale, place.turned ? 3 : 0, place.left, place.top, place.width, place.height};
  };
}

}  // namespace inkband::host
