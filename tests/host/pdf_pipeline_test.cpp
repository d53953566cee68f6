// PDF pages through a pipeline whose idle workers draw their strips ahead,
// each with a poppler document of its own: the stream of one thread.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <inkband/host/page_pipeline.h>
#include <inkband/host/page_printer.h>
#include <inkband/host/paper.h>
#include <inkband/host/pdf_document.h>
#include <inkband/host/print_modes.h>

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include "make_pdf.h"

namespace inkband::host {
namespace {

using Bytes = std::vector<uint8_t>;

// A document page that counts the strips other threads take, and whose own
// thread, in a pipeline, waits at its first row until one is taken (or a
// while has passed), so that the strips after its first are drawn ahead.
class Watched : public RasterSource {
 public:
  Watched(std::unique_ptr<RasterSource> page, bool wait, std::atomic<int> &taken)
      : page_(std::move(page)), wait_(wait), taken_(taken) {}
  void Row(int32_t y, std::span<uint8_t> rgb) override {
    if (y == 0 && wait_ && ahead_) {
      std::unique_lock lock(mutex_);
      took_.wait_for(lock, std::chrono::seconds(20), [this] { return tookAny_; });
    }
    page_->Row(y, rgb);
  }
  void AllowAhead(std::function<void()> more) override {
    ahead_ = true;
    page_->AllowAhead(std::move(more));
  }
  std::function<void()> TakeAhead() override {
    std::function<void()> task = page_->TakeAhead();
    if (task) {
      ++taken_;
      {
        std::lock_guard lock(mutex_);
        tookAny_ = true;
      }
      took_.notify_all();
    }
    return task;
  }

 private:
  std::unique_ptr<RasterSource> page_;
  const bool wait_;
  std::atomic<int> &taken_;
  bool ahead_ = false;  // the page's own thread's
  std::mutex mutex_;
  std::condition_variable took_;
  bool tookAny_ = false;
};

TEST(PdfPipeline, StripsDrawnAheadMakeTheStreamOfOneThread) {
  char pattern[] = "/tmp/inkband-pdf-pipeline-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  // A6 pages fitted to A5 at 500 dpi: two strips a page. Page 2 has a
  // gradient of small squares and strokes across the strips' edge (no text:
  // fontconfig, which finds poppler its fonts, keeps memory LeakSanitizer
  // reports).
  std::string squares;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 28; ++x) {
      squares += std::to_string(x / 28.0) + ' ' + std::to_string(y / 40.0) + " 0.5 rg " + std::to_string(x * 10) + ' ' +
                 std::to_string(y * 10 + 10) + " 10 10 re f\n";
    }
  }
  const std::string page2 = squares + "0 0 1 RG 3 w 0 0 m 297 420 l S 297 0 m 0 420 l S";
  {
    std::ofstream(dir / "pages.pdf", std::ios::binary)
        << test::MakePdf({{297, 420, "1 0 0 rg 20 20 100 100 re f"}, {297, 420, page2}});
  }
  const PageGeometry sheet = PageInPixels(PaperSize{148, 210}, 500);
  const PdfDocument document((dir / "pages.pdf").string());
  const PdfLayoutFn layout = PlacedOnPage(sheet, true, false);

  std::atomic<int> taken = 0;
  // The document's pages from `first` on, `pages` of them.
  auto print = [&](int threads, int first, size_t pages) {
    Bytes stream;
    PagePrinter printer(PreferredMode(ColourMode::K), false, sheet.width,
                        [&](std::span<const uint8_t> bytes) { stream.insert(stream.end(), bytes.begin(), bytes.end()); });
    // The first page's worker is done early and takes strips of the second;
    // a document of one page has a worker for that alone.
    PagePipeline pipeline(printer, pages, sheet.height, [&](size_t index) -> std::unique_ptr<RasterSource> {
      const int page = first + static_cast<int>(index);
      return std::make_unique<Watched>(document.Page(page, sheet, layout), page == 1, taken);
    }, threads);
    for (size_t page = 0; page < pages; ++page) pipeline.PrintNext();
    printer.Finish();
    return stream;
  };
  const Bytes one = print(1, 0, 2);
  EXPECT_EQ(taken, 0);
  const Bytes many = print(4, 0, 2);
  EXPECT_GT(taken, 0) << "no strip was drawn ahead";
  EXPECT_TRUE(many == one);
  taken = 0;
  const Bytes alone = print(1, 1, 1);
  const Bytes helped = print(3, 1, 1);
  EXPECT_GT(taken, 0) << "no strip of the document of one page was drawn ahead";
  EXPECT_TRUE(helped == alone);
  std::filesystem::remove_all(dir);
}

// Pictures across the strips' edge, drawn by poppler's whole-page
// rendering for reference (where no picture crosses the bitmap's edge): the
// strips' rows are the page's, byte for byte. Two pictures scaled up many
// times without smoothing lie one in the open, one inside a diamond clip,
// whose edges poppler antialiases; one is scaled down one way, one both
// ways, and two are scaled up smoothly (by less than four, and asked to
// be), from places off the pixel grid. Three image masks, scaled up and
// down, one inside the diamond, are filled across the edge too.
TEST(PdfPipeline, PicturesAcrossStripsAreDrawnAsOnTheWholePage) {
  char pattern[] = "/tmp/inkband-pdf-pictures-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  auto picture = [](int width, int height, const std::string &keys = "") {
    std::string hex;
    char byte[3];
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c : {x * 255 / width, y * 255 / height, (x * 7 + y * 13) % 256}) {
          std::snprintf(byte, sizeof byte, "%02x", c);
          hex += byte;
        }
      }
    }
    return "BI /W " + std::to_string(width) + " /H " + std::to_string(height) +
           " /CS /RGB /BPC 8 /F /AHx " + keys + " ID " + hex + "> EI";
  };
  auto mask = [](int width, int height) {
    std::string hex;
    char byte[3];
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; x += 8) {
        int bits = 0;
        for (int b = 0; b < 8; ++b) bits |= ((x + b) / 3 + y / 2) % 3 == 0 ? 0x80 >> b : 0;
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(bits & 0xFF));
        hex += byte;
      }
    }
    return "BI /W " + std::to_string(width) + " /H " + std::to_string(height) + " /IM true /F /AHx ID " + hex + "> EI";
  };
  // 8 x 6 inches: at 500 dpi, 4000 x 3000 pixels, 36 MB in two strips.
  const std::string content = "q 300 0 0 380 20 30 cm " + picture(12, 9) + " Q\n" +
                              "q 380 216 m 560 20 l 400 420 l h W n 340 0 0 400 230 10 cm " + picture(7, 10) + " Q\n" +
                              "q 8.3 0 0 290.7 450.2 70.1 cm " + picture(300, 500) + " Q\n" +
                              "q 100.3 0 0 150.7 325.2 140.6 cm " + picture(200, 300) + " Q\n" +
                              "q 30.1 0 0 25.3 530.4 200.3 cm " + picture(6, 5, "/I true") + " Q\n" +
                              "q 16.2 0 0 60.3 2.4 180.5 cm " + picture(200, 600) + " Q\n" +
                              "q 0 0.5 0 rg 50.3 0 0 60.2 260.1 190.4 cm " + mask(40, 30) + " Q\n" +
                              "q 0.6 0 0.2 rg 10.2 0 0 30.1 565.3 190.2 cm " + mask(400, 600) + " Q\n" +
                              "q 380 216 m 560 20 l 400 420 l h W n 0.1 0.2 0.9 rg 60.4 0 0 70.2 400.3 180.1 cm " +
                              mask(50, 40) + " Q";
  {
    std::ofstream(dir / "pictures.pdf", std::ios::binary) << test::MakePdf({{576, 432, content}});
  }
  const PageGeometry sheet = PageInPixels(PaperSize{203.2, 152.4}, 500);
  ASSERT_EQ(sheet.width, 4000);
  ASSERT_EQ(sheet.height, 3000);
  const PdfDocument document((dir / "pictures.pdf").string());
  std::unique_ptr<RasterSource> page = document.Page(0, sheet, PlacedOnPage(sheet, false, false));

  const GlobalParamsIniter started(nullptr);
  PDFDoc whole(std::make_unique<GooString>((dir / "pictures.pdf").string()));
  ASSERT_TRUE(whole.isOk());
  SplashColor white = {255, 255, 255};
  SplashOutputDev device(splashModeRGB8, 4, false, white);
  device.setFontAntialias(true);
  device.setVectorAntialias(true);
  device.startDoc(&whole);
  whole.displayPage(&device, 1, 500, 500, 0, false, true, false);
  SplashBitmap *drawn = device.getBitmap();
  ASSERT_EQ(drawn->getWidth(), 4000);
  ASSERT_EQ(drawn->getHeight(), 3000);

  std::vector<uint8_t> row(3 * 4000);
  int differ = 0;
  for (int32_t y = 0; y < 3000; ++y) {
    page->Row(y, row);
    differ += std::memcmp(row.data(), drawn->getDataPtr() + static_cast<size_t>(y) * drawn->getRowSize(), row.size()) != 0;
  }
  EXPECT_EQ(differ, 0) << "rows unlike the whole page's";
  page.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace inkband::host
