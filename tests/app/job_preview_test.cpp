// Previews of what a job sent: its stream kept page by page, each page read
// back and drawn, and a damaged stream reported with its offset.
#include "job_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

#include <inkband/host/page_printer.h>
#include <inkband/host/stream_reader.h>

#include "app_harness.h"
#include "fixtures.h"

namespace inkband::app {
namespace {

using apptest::Slurp;
using apptest::TestFolder;

constexpr int32_t kWidth = 1200, kHeight = 1600;

// A two-page CMYK stream: a black square on the first page, a cyan bar on
// the second; where the second page begins.
struct Stream {
  std::vector<uint8_t> bytes;
  size_t secondPage = 0;
};

Stream TwoPages() {
  Stream stream;
  const host::PrintMode &mode = host::PreferredMode(host::ColourMode::Cmyk);
  host::PagePrinter printer(mode, false, kWidth,
                            [&](std::span<const uint8_t> bytes) { stream.bytes.insert(stream.bytes.end(), bytes.begin(), bytes.end()); });
  std::vector<uint8_t> row(kWidth * 3);
  for (int page = 0; page < 2; ++page) {
    if (page == 1) stream.secondPage = stream.bytes.size();
    printer.BeginPage();
    for (int32_t y = 0; y < kHeight; ++y) {
      std::fill(row.begin(), row.end(), 255);
      for (int32_t x = 0; x < kWidth; ++x) {
        const bool square = page == 0 && x >= 100 && x < 500 && y >= 200 && y < 600;
        const bool bar = page == 1 && x >= 400 && x < 1200 && y >= 1000 && y < 1200;
        if (square) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0;
        if (bar) row[3 * x] = 0;
      }
      printer.Row(row);
    }
    printer.EndPage();
  }
  printer.Finish();
  return stream;
}

// Feeds a stream to a preview as a job writes it, in pieces, page by page;
// answers the summary once the pages are drawn (after the "job").
PreviewSummary Preview(const std::string &directory, const Stream &stream, int job) {
  const host::PrintMode &mode = host::PreferredMode(host::ColourMode::Cmyk);
  std::promise<PreviewSummary> drawn;
  std::future<PreviewSummary> summary = drawn.get_future();
  JobPreview preview(directory, 7, job, [&](const PreviewSummary &done) { drawn.set_value(done); });
  const std::span<const uint8_t> bytes(stream.bytes);
  for (const auto &[from, to] : {std::pair<size_t, size_t>{0, stream.secondPage}, {stream.secondPage, bytes.size()}}) {
    preview.PageBegins(mode, kWidth);
    for (size_t at = from; at < to; at += 1000) preview.Bytes(bytes.subspan(at, std::min<size_t>(1000, to - at)));
    preview.PageEnds(kHeight);
  }
  preview.Finish();
  if (summary.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the pages were not drawn within 20 s";
    return {};
  }
  return summary.get();
}

apptest::RgbPicture Picture(const std::string &directory, int job, int page) {
  return apptest::ReadPng(Slurp(PreviewPagePath(directory, 7, job, page)));
}

TEST(JobPreview, DrawsEverySheetFromTheStreamSent) {
  const TestFolder folder(INKBAND_APP_TEST_DIR);
  const std::string directory = folder.path().string();
  const PreviewSummary summary = Preview(directory, TwoPages(), 1);
  EXPECT_EQ(summary.pages, 2);
  EXPECT_EQ(summary.fault, "");
  const std::optional<PreviewSummary> kept = ReadPreviewSummary(directory, 7, 1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pages, 2);
  // 1200 x 1600 pixels drawn at half size, the whole sheet, the inks where they lie.
  const apptest::RgbPicture first = Picture(directory, 1, 1), second = Picture(directory, 1, 2);
  ASSERT_EQ(first.width, 600);
  ASSERT_EQ(first.height, 800);
  EXPECT_EQ(second.height, 800);
  const apptest::InkBox black = first.BoxOf([](const uint8_t *p) { return p[0] + p[1] + p[2] < 100; });
  EXPECT_EQ(black.left, 50);
  EXPECT_EQ(black.top, 100);
  EXPECT_EQ(black.right, 249);
  EXPECT_EQ(black.bottom, 299);
  const apptest::InkBox cyan = second.BoxOf([](const uint8_t *p) { return p[0] < 64 && p[1] > 192 && p[2] > 192; });
  EXPECT_EQ(cyan.left, 200);
  EXPECT_EQ(cyan.top, 500);
  EXPECT_EQ(cyan.right, 599);
  EXPECT_EQ(cyan.bottom, 599);
  // The stream itself is not kept.
  size_t files = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(directory)) ++files;
  EXPECT_EQ(files, 3u);
}

TEST(JobPreview, AStreamTheReaderRejectsIsReportedWithItsOffset) {
  const TestFolder folder(INKBAND_APP_TEST_DIR);
  const std::string directory = folder.path().string();
  Stream stream = TwoPages();
  // The second page's first raster block gets another command letter.
  const host::DecodedStream decoded = host::DecodeStream(stream.bytes);
  size_t block = 0;
  for (const host::StreamCommand &command : decoded.commands) {
    if (command.kind == host::CommandKind::RasterBlock && command.offset > stream.secondPage) {
      block = command.offset;
      break;
    }
  }
  ASSERT_GT(block, 0u);
  stream.bytes[block + 2] = 'Q';
  const host::DecodedStream damaged = host::DecodeStream(stream.bytes);
  ASSERT_TRUE(damaged.fault);
  const PreviewSummary summary = Preview(directory, stream, 2);
  EXPECT_EQ(summary.pages, 2);
  EXPECT_NE(summary.fault.find("at byte " + std::to_string(damaged.fault->offset) + ": "), std::string::npos)
      << summary.fault << " / reader: " << damaged.fault->offset << " " << damaged.fault->message;
  EXPECT_EQ(ReadPreviewSummary(directory, 7, 2)->fault, summary.fault);
  EXPECT_EQ(Picture(directory, 2, 1).width, 600);  // the first page is drawn all the same
  // A later job of the same number starts afresh.
  EXPECT_EQ(Preview(directory, TwoPages(), 2).fault, "");
  EXPECT_EQ(ReadPreviewSummary(directory, 7, 2)->fault, "");
}

// Full ink is a plane's top level, not the most a page happens to hold.
TEST(JobPreview, ScaleOfModeIsFullInk) {
  const host::PrintMode &draft = *std::ranges::min_element(host::SupportedModes(), {}, [](const host::PrintMode &m) {
    return m.colour == host::ColourMode::Cmyk ? m.levels[0] : 99;
  });
  const host::PreviewScale cmyk = ScaleOfMode(draft);
  const std::vector<uint8_t> letters = host::OutputLetters(host::ColourMode::Cmyk);
  for (size_t plane = 0; plane < letters.size(); ++plane) {
    EXPECT_EQ(cmyk.top.at(letters[plane]), draft.levels[plane] - 1) << host::PlaneName(letters[plane]);
  }
  const host::PreviewScale six = ScaleOfMode(host::PreferredMode(host::ColourMode::Six));
  EXPECT_TRUE(six.six);
  EXPECT_EQ(six.top.at('C'), host::SixPlaneValue(0, 7));
  EXPECT_EQ(six.top.at(0xC3), host::SixPlaneValue(3, 7));
}

}  // namespace
}  // namespace inkband::app
