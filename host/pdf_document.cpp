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

#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include "strips_ahead.h"

namespace inkband::host {
namespace {

thread_local std::string popplerError;

void PopplerMessage(ErrorCategory, Goffset, const char *message) {
  if (popplerError.empty()) popplerError = message;
}

// poppler's settings and its error callback, for the whole process; never
// taken down, so that no thread still drawing at exit finds them gone.
void StartPoppler() {
  [[maybe_unused]] static const GlobalParamsIniter *const started = new GlobalParamsIniter(PopplerMessage);
}

// A document and the device that draws its pages, for one thread at a time.
// The device is kept from strip to strip and page to page: its fonts and
// glyphs are made once, and the bitmap it draws is the strip, not a copy.
struct Reader {
  std::unique_ptr<PDFDoc> document;
  std::unique_ptr<SplashOutputDev> device;
};

std::unique_ptr<Reader> LoadDocument(const std::string &path) {
  popplerError.clear();
  auto reader = std::make_unique<Reader>();
  reader->document = std::make_unique<PDFDoc>(std::make_unique<GooString>(path), GooString(), GooString());
  if (reader->document->getErrorCode() == errEncrypted) {
    // Encrypted with an owner password alone, a document opens and prints.
    throw std::runtime_error("PDF: the document is encrypted and needs a password to open");
  }
  if (!reader->document->isOk()) {
    throw std::runtime_error("PDF: cannot read the document" + (popplerError.empty() ? "" : ": " + popplerError));
  }
  SplashColor white = {255, 255, 255};
  reader->device = std::make_unique<SplashOutputDev>(splashModeRGB8, 4, false, white);
  reader->device->setFontAntialias(true);
  reader->device->setVectorAntialias(true);
  reader->device->setFreeTypeHinting(false, false);
  reader->device->startDoc(reader->document.get());
  return reader;
}

// Page `index` (0-based) of the document, or nullptr where its page tree
// holds none.
Page *PageAt(PDFDoc &document, int index) {
  return index >= 0 && index < document.getNumPages() ? document.getCatalog()->getPage(index + 1) : nullptr;
}

// Draws the part of the page from column x, row y, w by h pixels (the whole
// page for -1), turned clockwise by `turn` quarters, and hands the bitmap
// over; a bitmap of another size is one poppler had no memory for.
std::unique_ptr<SplashBitmap> Draw(Reader &reader, int index, double resolution, int turn, int x, int y, int w,
                                   int h) {
  reader.document->displayPageSlice(reader.device.get(), index + 1, resolution, resolution, 90 * turn, false, true,
                                    false, x, y, w, h, nullptr, nullptr, nullptr, nullptr, true);
  std::unique_ptr<SplashBitmap> bitmap(reader.device->takeBitmap());
  if (w >= 0 && (bitmap->getWidth() != w || bitmap->getHeight() != h)) return nullptr;
  return bitmap;
}

// poppler adds a turn to the page's own rotation and draws a page whose sum
// is no multiple of a quarter turn (an own rotation of 45 degrees, which it
// shows as upright) as it is stored. Seen in the shape of the page drawn
// tiny, turned a quarter; width and height are its size as shown.
bool TurnsAQuarter(Reader &reader, int index, double width, double height) {
  constexpr double kLongSide = 64;  // pixels: enough to tell pages that differ from squares by 2 %
  const double resolution = 72 * kLongSide / std::max(width, height);
  const std::unique_ptr<SplashBitmap> probe = Draw(reader, index, resolution, 1, -1, -1, -1, -1);
  popplerError.clear();  // drawing the page itself reports what it meets
  if (probe->getWidth() == probe->getHeight()) return true;
  return (probe->getWidth() > probe->getHeight()) == (height > width);
}

Page &OpenPage(Reader &reader, int index) {
  popplerError.clear();
  Page *page = PageAt(*reader.document, index);
  if (!page) throw std::runtime_error("PDF: cannot read the page" + (popplerError.empty() ? "" : ": " + popplerError));
  return *page;
}

}  // namespace

// A reader is for one thread at a time: readers not in use wait here.
struct PdfDocument::Readers {
  std::string path;
  std::mutex mutex;
  std::vector<std::unique_ptr<Reader>> idle;

  std::unique_ptr<Reader> Take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        std::unique_ptr<Reader> reader = std::move(idle.back());
        idle.pop_back();
        return reader;
      }
    }
    return LoadDocument(path);
  }
  void Give(std::unique_ptr<Reader> reader) {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(reader));
  }
};

namespace {

using Strip = std::unique_ptr<SplashBitmap>;

// One PDF page, rendered in strips of rows as they are asked for, with a
// reader of its own; in a pipeline, other threads may render the next
// strips, each with a reader of its own too.
class PdfPageSource : public RasterSource {
 public:
  PdfPageSource(std::shared_ptr<PdfDocument::Readers> readers, int index, const PageGeometry &size,
                const PdfLayoutFn &layout)
      : readers_(std::move(readers)), index_(index), reader_(readers_->Take()) {
    const Page &page = OpenPage(*reader_, index);
    const PDFRectangle &box = *page.getCropBox();
    double width = box.x2 - box.x1, height = box.y2 - box.y1;  // points, as the page's own rotation shows them
    const int rotation = page.getRotate();
    if (rotation == 90 || rotation == 270) std::swap(width, height);
    width = std::max(width, 1.0);
    height = std::max(height, 1.0);
    const double pixels = size.dpi / 72.0;
    PdfLayout place = layout(width * pixels, height * pixels, true);
    const bool upright = rotation != 90 && rotation != 180 && rotation != 270;  // or no multiple of a quarter
    if ((place.quarterTurns & 1) && upright && !TurnsAQuarter(*reader_, index, width, height)) {
      place = layout(width * pixels, height * pixels, false);
    }
    resolution_ = size.dpi * place.scale;
    turn_ = place.quarterTurns & 3;  // poppler turns clockwise
    placedWidth_ = std::max<int32_t>(1, place.width);
    placedHeight_ = std::max<int32_t>(1, place.height);
    left_ = place.left;
    top_ = place.top;
    // Only the columns on the sheet are drawn: a page far wider than the
    // sheet (at its own size) costs no more than one as wide.
    from_ = static_cast<int32_t>(std::clamp<int64_t>(-int64_t{left_}, 0, placedWidth_));
    to_ = static_cast<int32_t>(std::clamp<int64_t>(int64_t{size.width} - left_, from_, placedWidth_));
    // Rows are asked for from the sheet's first on: the strips start at the
    // first placed row on the sheet and end with the sheet or the page.
    const int32_t first = static_cast<int32_t>(std::clamp<int64_t>(-int64_t{top_}, 0, placedHeight_));
    const int32_t end = static_cast<int32_t>(std::clamp<int64_t>(int64_t{size.height} - top_, first, placedHeight_));
    stripRows_ = StripRows(end - first);
    ahead_.Plan(first, from_ == to_ ? first : end, stripRows_, kStripsAhead);
  }

  void Row(int32_t y, std::span<uint8_t> rgb) override {
    std::ranges::fill(rgb, 255);
    const int32_t py = y - top_;
    if (py < 0 || py >= placedHeight_ || from_ == to_) return;
    if (!strip_ || py < stripTop_ || py >= stripTop_ + strip_->getHeight()) {
      stripTop_ = py;
      strip_.reset();  // out of memory before the next is made
      if (std::optional<Strip> drawn = ahead_.Reach(py)) {
        strip_ = std::move(*drawn);
      } else {
        strip_ = DrawStrip(*reader_, py);
      }
    }
    const uint8_t *row = strip_->getDataPtr() + static_cast<size_t>(py - stripTop_) * strip_->getRowSize();
    const int32_t pageWidth = static_cast<int32_t>(rgb.size() / 3);
    const int32_t start = std::clamp(left_ + from_, 0, pageWidth);
    const int32_t columns = std::clamp(std::min(strip_->getWidth(), to_ - from_), 0, pageWidth - start);
    std::memcpy(rgb.data() + 3 * static_cast<size_t>(start), row, 3 * static_cast<size_t>(columns));
  }

  ~PdfPageSource() override { readers_->Give(std::move(reader_)); }

  void AllowAhead(std::function<void()> more) override { ahead_.Allow(std::move(more)); }

  std::function<void()> TakeAhead() override {
    const int32_t top = ahead_.Take();
    if (top < 0) return {};
    return [this, top] { DrawAhead(top); };
  }

 private:
  // Strips beyond the page's own that other threads may have taken, drawn
  // or being drawn: a drawn one waits for the page's thread.
  static constexpr int kStripsAhead = 1;

  // The strip from placed row `top`, whichever thread draws it.
  Strip DrawStrip(Reader &reader, int32_t top) const {
    const int32_t rows = std::min<int32_t>(stripRows_, placedHeight_ - top);
    popplerError.clear();
    Strip strip = Draw(reader, index_, resolution_, turn_, from_, top, to_ - from_, rows);
    // Any error poppler meets on the page (a damaged content stream, a
    // missing resource) leaves it drawn otherwise than meant.
    if (!popplerError.empty()) throw std::runtime_error("PDF: " + popplerError);
    if (!strip) throw std::runtime_error("PDF: cannot render the page");
    return strip;
  }

  // On another thread, with a reader of its own: what poppler reports is
  // the page's error when its thread reaches the strip; anything else (no
  // reader, no memory) leaves the strip for that thread to draw.
  void DrawAhead(int32_t top) noexcept {
    std::optional<Strip> strip;
    std::exception_ptr error;
    try {
      std::unique_ptr<Reader> reader = readers_->Take();
      try {
        OpenPage(*reader, index_);
        try {
          strip = DrawStrip(*reader, top);
        } catch (const std::runtime_error &) {
          error = std::current_exception();
        }
      } catch (...) {  // no page, no memory: the owner's to draw
      }
      readers_->Give(std::move(reader));
    } catch (...) {  // no reader
    }
    ahead_.Done(top, std::move(strip), error);
  }

  // Every object on a strip is drawn whole for it (a picture is scaled whole
  // for each strip it touches): fewer strips are faster, and taller ones
  // take more memory while they are drawn. The rows are split into strips
  // of equal height, of at most 32 MB each. Strips differ a little at their
  // edges, so their height depends on nothing but the page.
  static constexpr size_t kStripBytes = size_t{32} << 20;
  int32_t StripRows(int32_t rows) const {
    const size_t most = std::max<size_t>(64, kStripBytes / (3 * static_cast<size_t>(std::max(1, to_ - from_))));
    const size_t strips = (static_cast<size_t>(rows) + most - 1) / most;
    return static_cast<int32_t>(strips <= 1 ? most : (static_cast<size_t>(rows) + strips - 1) / strips);
  }

  std::shared_ptr<PdfDocument::Readers> readers_;
  const int index_;
  std::unique_ptr<Reader> reader_;
  Strip strip_;
  int32_t stripTop_ = 0;
  int32_t stripRows_ = 0;
  double resolution_;
  int turn_;
  int32_t left_, top_, placedWidth_, placedHeight_;
  int32_t from_, to_;  // the placed page's columns that lie on the sheet
  StripsAhead<Strip> ahead_;
};

}  // namespace

PdfDocument::PdfDocument(const std::string &path) : readers_(std::make_shared<Readers>()) {
  StartPoppler();
  readers_->path = path;
  std::unique_ptr<Reader> reader = LoadDocument(path);
  pages_ = reader->document->getNumPages();
  if (pages_ <= 0) throw std::runtime_error("PDF: the document has no pages");
  // poppler takes the page count the page tree announces (/Count), and has
  // no page for an index past the pages the tree holds: such a document is
  // refused here, before any of its pages is drawn, rather than failing at
  // its first missing page. A page missing in the middle is missing too:
  // poppler numbers the later ones one less, its last index has none.
  int held = 0;
  for (int index = 0; index < pages_; ++index) held += PageAt(*reader->document, index) != nullptr;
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
    Draw(*reader, 0, 1, 0, 0, 0, 1, 1);
    popplerError.clear();  // what the page holds is reported when it prints
  });
  readers_->Give(std::move(reader));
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
