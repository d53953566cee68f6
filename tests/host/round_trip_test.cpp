// Round trips through the module: the plane lines the host hands over come
// back, bit for bit, from the stream the module writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <inkband/host/output_job.h>
#include <inkband/host/page_printer.h>
#include <inkband/host/paper.h>
#include <inkband/host/print_modes.h>
#include <inkband/host/stream_reader.h>
#include <inkband/host/test_page.h>

namespace inkband::host {
namespace {

using Bytes = std::vector<uint8_t>;
using PlaneLines = std::map<uint8_t, std::map<int64_t, Bytes>>;

// A page of blocks of random colours, noise, solid runs and blank stretches:
// the first lines are blank (the first band sent follows a skip), a gap of
// several bands crosses the page, and some lines hold ink at the left only.
class PatternSource : public RasterSource {
 public:
  explicit PatternSource(uint32_t seed) : random_(seed) {}
  void Row(int32_t y, std::span<uint8_t> rgb) override {
    std::ranges::fill(rgb, 255);
    const size_t width = rgb.size() / 3;
    if (y < 19 || (y >= 40 && y < 70)) return;
    for (size_t x = 0; x < width; ++x) {
      uint8_t *pixel = &rgb[3 * x];
      if (y % 16 < 4) {
        if (x < width / 3) pixel[0] = pixel[1] = pixel[2] = 0;  // solid black at the left
      } else if (y % 16 < 10) {
        for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>(random_());  // noise
      } else if (y % 16 < 12) {
        pixel[0] = static_cast<uint8_t>(x * 255 / width);  // smooth ramp
      } else if (x == width - 1 || x == 0) {
        pixel[1] = 0;  // ink only at the edges
      }
    }
  }

 private:
  std::minstd_rand random_;
};

class BlankSource : public RasterSource {
 public:
  void Row(int32_t, std::span<uint8_t> rgb) override { std::ranges::fill(rgb, 255); }
};

struct Page {
  std::unique_ptr<RasterSource> source;
  int32_t height;
};

struct Job {
  Bytes stream;
  std::vector<std::map<int32_t, std::vector<Bytes>>> lines;  // per page: line -> planes (empty = blank)
  int64_t bandsSent = 0, bandsSkipped = 0, rasterStarts = 0;
};

Job Print(const PrintMode &mode, bool continuous, int32_t width, std::vector<Page> &pages) {
  Job job;
  PagePrinter printer(mode, continuous, width,
                      [&](std::span<const uint8_t> bytes) { job.stream.insert(job.stream.end(), bytes.begin(), bytes.end()); });
  printer.job().SetLineObserver([&](int32_t line, std::span<const std::span<const uint8_t>> planes) {
    std::vector<Bytes> copy;
    for (std::span<const uint8_t> plane : planes) copy.emplace_back(plane.begin(), plane.end());
    job.lines.back()[line] = std::move(copy);
  });
  for (Page &page : pages) {
    job.lines.emplace_back();
    printer.Print(*page.source, page.height);
  }
  printer.Finish();
  job.bandsSent = printer.job().tally().bandsSent();
  job.bandsSkipped = printer.job().tally().bandsSkipped();
  job.rasterStarts = printer.job().tally().rasterStarts();
  return job;
}

Bytes Trimmed(Bytes bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return bytes;
}

// What the stream must carry for one page's lines: every output plane's
// line up to its last non-zero byte, the six-plane mode's planes separated.
PlaneLines Expected(const PrintMode &mode, const std::map<int32_t, std::vector<Bytes>> &lines, int64_t shift) {
  const Bytes letters = OutputLetters(mode.colour);
  PlaneLines expected;
  for (const auto &[number, planes] : lines) {
    for (size_t j = 0; j < letters.size(); ++j) {
      Bytes bytes = planes[mode.colour == ColourMode::Six ? j % 3 : j];
      if (mode.colour == ColourMode::Six) {
        for (uint8_t &byte : bytes) {
          byte = static_cast<uint8_t>(SixPlaneValue(static_cast<int>(j), byte >> 4) << 4 |
                                      SixPlaneValue(static_cast<int>(j), byte & 0x0F));
        }
      }
      bytes = Trimmed(std::move(bytes));
      if (!bytes.empty()) expected[letters[j]][number + shift] = std::move(bytes);
    }
  }
  return expected;
}

void ExpectSame(const PlaneLines &expected, const PlaneLines &decoded, const std::string &where) {
  for (const auto &[letter, lines] : expected) {
    const auto plane = decoded.find(letter);
    ASSERT_NE(plane, decoded.end()) << where << ": no plane " << PlaneName(letter);
    for (const auto &[number, bytes] : lines) {
      const auto line = plane->second.find(number);
      ASSERT_NE(line, plane->second.end()) << where << ": plane " << PlaneName(letter) << " line " << number << " missing";
      ASSERT_EQ(line->second, bytes) << where << ": plane " << PlaneName(letter) << " line " << number;
    }
    ASSERT_EQ(plane->second.size(), lines.size()) << where << ": plane " << PlaneName(letter) << " has extra lines";
  }
  ASSERT_EQ(decoded.size(), expected.size()) << where << ": extra planes";
}

void CheckRoundTrip(const PrintMode &mode, bool continuous, const Job &job, const std::string &where) {
  const DecodedStream decoded = DecodeStream(job.stream, {.rasterStartBeginsPage = !continuous});
  EXPECT_EQ(LooksContinuous(DecodeStream(job.stream).commands), continuous) << where;
  ASSERT_FALSE(decoded.fault) << where << ": " << decoded.fault->message << " at " << decoded.fault->offset;
  int64_t sent = 0, skipped = 0;
  for (const DecodedPage &page : decoded.pages) {
    EXPECT_EQ(page.linesPerBand, 8);
    sent += page.bandsSent;
    skipped += page.bandsSkipped;
  }
  EXPECT_EQ(sent, job.bandsSent) << where;
  EXPECT_EQ(skipped, job.bandsSkipped) << where;
  if (!continuous) {
    ASSERT_EQ(decoded.pages.size(), job.lines.size()) << where;
    for (size_t p = 0; p < job.lines.size(); ++p) {
      ExpectSame(Expected(mode, job.lines[p], 0), decoded.pages[p].planes, where + " page " + std::to_string(p + 1));
    }
    return;
  }
  // One strip: each section goes on after the last band the one before it sent.
  ASSERT_EQ(decoded.pages.size(), 1u) << where;
  PlaneLines all;
  int64_t offsetBands = 0;
  for (const auto &section : job.lines) {
    const PlaneLines expected = Expected(mode, section, offsetBands * 8);
    int64_t last = -1;
    for (const auto &[letter, lines] : expected) {
      for (const auto &[number, bytes] : lines) {
        all[letter][number] = bytes;
        last = std::max(last, number / 8);
      }
    }
    if (last >= 0) offsetBands = last + 1;
  }
  ExpectSame(all, decoded.pages[0].planes, where);
  EXPECT_EQ(decoded.pages[0].sectionMarks.size(), job.lines.size()) << where;
}

const char *Name(ColourMode colour) { return ColourModeName(colour).data(); }

// Every colour mode, ordinary and continuous: the test page, a blank page and
// a page of patterns, each a page or a section.
TEST(RoundTrip, EveryColourModeOrdinaryAndContinuous) {
  for (ColourMode colour : {ColourMode::K, ColourMode::Cmyk, ColourMode::Cmy, ColourMode::Six}) {
    for (bool continuous : {false, true}) {
      const std::string where = std::string(Name(colour)) + (continuous ? " continuous" : " ordinary");
      SCOPED_TRACE(where);
      const int32_t width = 331, height = 430;
      std::vector<Page> pages;
      pages.push_back({std::make_unique<TestPage>(width, height, 100, "ROUND TRIP"), height});
      pages.push_back({std::make_unique<BlankSource>(), height});
      pages.push_back({std::make_unique<PatternSource>(7), 203});
      pages.push_back({std::make_unique<PatternSource>(8), 100});
      const Job job = Print(PreferredMode(colour), continuous, width, pages);
      CheckRoundTrip(PreferredMode(colour), continuous, job, where);
      EXPECT_TRUE(job.lines[1].empty());
    }
  }
}

// Every supported combination of keys, on a small page of patterns.
TEST(RoundTrip, EverySupportedMode) {
  for (const PrintMode &mode : SupportedModes()) {
    const std::string where = DescribeKeys(mode.keys);
    std::vector<Page> pages;
    pages.push_back({std::make_unique<PatternSource>(mode.keys.modeCode), 90});
    const Job job = Print(mode, false, 61, pages);
    CheckRoundTrip(mode, false, job, where);
    if (HasFatalFailure()) return;
  }
}

// Raw lines at the widest safe width: the densest codes still fit a band;
// and a refusal by the module reaches the host as a ModuleError naming the call.
TEST(RoundTrip, WidestSafeLinesAndRefusals) {
  const PrintMode &mode = PreferredMode(ColourMode::K);
  const int32_t width = MaxSafePixelWidth();
  const size_t bytes = (width + 1) / 2;
  Bytes stream;
  OutputJob job(mode, false, width, [&](std::span<const uint8_t> b) { stream.insert(stream.end(), b.begin(), b.end()); });
  job.BeginPage();
  std::minstd_rand random(1);
  std::vector<Bytes> sent;
  for (int32_t line = 0; line < 16; ++line) {
    Bytes data(bytes);
    // No two neighbours equal, broken by pairs every 126 bytes: literals as
    // costly as the codes allow; the first byte blank for a zero run.
    for (size_t i = 1; i < bytes; ++i) data[i] = static_cast<uint8_t>(1 + (random() % 255));
    for (size_t i = 2; i < bytes; ++i) {
      if (data[i] == data[i - 1]) data[i] = static_cast<uint8_t>(data[i] % 255 + 1);
    }
    for (size_t i = 127; i + 1 < bytes; i += 127) data[i + 1] = data[i];
    if (width % 2) data.back() &= 0xF0;
    sent.push_back(Trimmed(data));
    uint8_t *planes[] = {data.data()};
    job.Line(line, planes);
  }
  job.EndPage(16);
  job.Finish();
  const DecodedStream decoded = DecodeStream(stream);
  ASSERT_FALSE(decoded.fault) << decoded.fault->message;
  for (int32_t line = 0; line < 16; ++line) EXPECT_EQ(decoded.pages.at(0).planes.at('K').at(line), sent[line]);

  // A line number that does not follow the last one is refused.
  OutputJob refused(mode, false, 100, [](std::span<const uint8_t>) {});
  refused.BeginPage();
  Bytes data(50, 0x11);
  uint8_t *planes[] = {data.data()};
  refused.Line(5, planes);
  try {
    refused.Line(5, planes);
    FAIL() << "a repeated line was accepted";
  } catch (const ModuleError &error) {
    EXPECT_EQ(error.call(), "OutputProduceThree");
    EXPECT_EQ(error.result(), ResultInvalid);
    EXPECT_NE(std::string(error.what()).find("OutputProduceThree answered -128 (ResultInvalid) for line 5 of page 1"),
              std::string::npos)
        << error.what();
  }
  // An unknown combination of keys is refused when the job is opened.
  PrintMode unknown = mode;
  unknown.keys.modeCode = 1;
  try {
    OutputJob job2(unknown, false, 100, [](std::span<const uint8_t>) {});
    FAIL() << "an unsupported mode was accepted";
  } catch (const ModuleError &error) {
    EXPECT_EQ(error.call(), "OutputInitTwo");
    EXPECT_EQ(error.result(), ResultInvalid);
  }
}

// A writer that fails part-way stops the job; closing the context afterwards
// is clean (the sanitizers see no leak).
TEST(RoundTrip, WriterFailureStopsTheJob) {
  int writes = 0;
  PagePrinter printer(PreferredMode(ColourMode::Cmyk), false, 200, [&](std::span<const uint8_t>) {
    if (++writes == 3) throw std::runtime_error("disk full");
  });
  PatternSource source(3);
  EXPECT_THROW(printer.Print(source, 300), std::runtime_error);
}

// Rows pushed one by one, as a print system hands them over, print as a page
// pulled from a source does; a grey row prints as its RGB does.
TEST(PagePrinter, RowsPushedInGreyOrRgb) {
  const int32_t width = 97, height = 61;
  auto grey = [](int32_t y, std::span<uint8_t> row) {
    for (size_t x = 0; x < row.size(); ++x) row[x] = y < 20 ? 255 : static_cast<uint8_t>((x * 7 + y * 13) % 256);
  };
  class GreySource : public RasterSource {
   public:
    explicit GreySource(decltype(grey) &draw) : draw_(draw) {}
    void Row(int32_t y, std::span<uint8_t> rgb) override {
      std::vector<uint8_t> row(rgb.size() / 3);
      draw_(y, row);
      for (size_t x = 0; x < row.size(); ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = row[x];
    }

   private:
    decltype(grey) &draw_;
  };
  for (ColourMode colour : {ColourMode::K, ColourMode::Cmyk, ColourMode::Cmy, ColourMode::Six}) {
    for (bool continuous : {false, true}) {
      SCOPED_TRACE(std::string(Name(colour)) + (continuous ? " continuous" : " ordinary"));
      const PrintMode &mode = PreferredMode(colour);
      Bytes pulled, pushed;
      auto into = [](Bytes &stream) {
        return [&stream](std::span<const uint8_t> b) { stream.insert(stream.end(), b.begin(), b.end()); };
      };
      PagePrinter puller(mode, continuous, width, into(pulled));
      GreySource source(grey);
      puller.Print(source, height);
      puller.Print(source, height);
      puller.Finish();

      PagePrinter pusher(mode, continuous, width, into(pushed));
      std::vector<uint8_t> row(width);
      for (int page = 0; page < 2; ++page) {
        pusher.BeginPage();
        for (int32_t y = 0; y < height; ++y) {
          grey(y, row);
          pusher.Row(row, PixelFormat::Grey8);
        }
        pusher.EndPage();
      }
      pusher.Finish();
      EXPECT_EQ(pushed, pulled);
      EXPECT_EQ(pusher.totals().linesSent, puller.totals().linesSent);
      EXPECT_EQ(pusher.totals().rasterBytes, puller.totals().rasterBytes);
      EXPECT_EQ(pusher.totals().pages, 2);
    }
  }

  PagePrinter printer(PreferredMode(ColourMode::K), false, width, [](std::span<const uint8_t>) {});
  const std::vector<uint8_t> row(width * 3, 255);
  EXPECT_THROW(printer.Row(row), std::logic_error) << "outside a page";
  printer.BeginPage();
  EXPECT_THROW(printer.Row(std::span(row).first(width * 3 - 1)), std::invalid_argument);
  EXPECT_THROW(printer.Row(row, PixelFormat::Grey8), std::invalid_argument);
  printer.Row(row);
  printer.Row(std::span(row).first(width), PixelFormat::Grey8);
  printer.EndPage();
  EXPECT_EQ(printer.totals().linesSent, 0);
}

}  // namespace
}  // namespace inkband::host
