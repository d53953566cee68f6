// Pages halftoned and printed on worker threads: the same stream as one
// thread gives, and the same end when anything fails. Also built under
// ThreadSanitizer (scripts/test-threads.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <inkband/host/page_pipeline.h>
#include <inkband/host/page_printer.h>
#include <inkband/host/paper.h>
#include <inkband/host/print_modes.h>
#include <inkband/host/test_page.h>

#include "strips_ahead.h"

namespace inkband::host {
namespace {

using Bytes = std::vector<uint8_t>;

std::atomic<int> liveSources = 0;

// A page of the test's own: stretches of blank rows, noise, ramps, solid
// runs and ink at the edges (or only one of them), different for every
// seed; at row `failAt` it cannot be drawn. Counts the sources alive.
class Pattern : public RasterSource {
 public:
  enum Kind { kMixed = -1, kBlank, kNoise, kRamp, kSolid, kEdges, kSteps };
  explicit Pattern(uint32_t seed, int32_t failAt = -1, Kind kind = kMixed) : seed_(seed), failAt_(failAt), kind_(kind) {
    ++liveSources;
  }
  ~Pattern() override { --liveSources; }
  void Row(int32_t y, std::span<uint8_t> rgb) override {
    if (y == failAt_) throw std::runtime_error("cannot draw row " + std::to_string(y));
    std::ranges::fill(rgb, 255);
    std::minstd_rand random(seed_ * 7919 + static_cast<uint32_t>(y));
    const size_t width = rgb.size() / 3;
    const int kind = kind_ == kMixed ? static_cast<int>((y / 9 + seed_) % 6) : kind_;
    for (size_t x = 0; x < width; ++x) {
      uint8_t *pixel = &rgb[3 * x];
      switch (kind) {
        case 0: break;  // blank
        case 1:
          for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>(random());
          break;
        case 2:
          pixel[seed_ % 3] = static_cast<uint8_t>(x * 255 / width);
          break;
        case 3:
          if (x < width / 3) pixel[0] = pixel[1] = pixel[2] = 0;
          break;
        case 4:
          if (x == 0 || x + 1 == width) pixel[1] = 0;
          break;
        default:
          pixel[0] = static_cast<uint8_t>(40 * (x / 17 % 5));
          pixel[2] = static_cast<uint8_t>(y * 3);
      }
    }
  }

 private:
  uint32_t seed_;
  int32_t failAt_;
  Kind kind_;
};

std::atomic<int> stripsAhead = 0;  // strips drawn by threads other than their page's
std::atomic<int> failedAhead = 0;  // of them, strips that could not be drawn
// Set while a pipeline has workers to spare: a page's own thread, before its
// failing strip, waits until another thread has taken that strip, so that
// the error met ahead is what the job ends with, however busy the machine.
std::atomic<bool> awaitFailingAhead = false;

// A Pattern drawn in strips of 16 rows, as a PDF page is, which idle
// pipeline threads may draw ahead: each strip takes `slow` to draw, strip
// `failAt` cannot be drawn, and strip `giveBack` is handed back undrawn when
// drawn ahead (as a PDF page's is when no reader can be had). Checks that no
// strip is drawn twice (or tried twice) and that its tasks have ended when it
// goes.
class Striped : public RasterSource {
 public:
  static constexpr int32_t kRows = 16;
  Striped(uint32_t seed, int32_t width, int32_t height, std::chrono::microseconds slow, int32_t failAt = -1,
          int32_t giveBack = -1)
      : pattern_(seed), bytes_(3 * static_cast<size_t>(width)), height_(height), slow_(slow), failAt_(failAt),
        giveBack_(giveBack), draws_(static_cast<size_t>((height + kRows - 1) / kRows)) {
    ahead_.Plan(0, height, kRows, 2);
  }
  ~Striped() override {
    EXPECT_EQ(running_, 0) << "a task of the page still runs as it goes";
    for (size_t strip = 0; strip < draws_.size(); ++strip) EXPECT_LE(draws_[strip], 1) << "strip " << strip;
  }
  void Row(int32_t y, std::span<uint8_t> rgb) override {
    if (const int32_t top = y / kRows * kRows; strip_.empty() || top != top_) {
      if (top / kRows == failAt_ && awaitFailingAhead) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!failingTaken_ && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      top_ = top;
      strip_.clear();
      std::optional<Bytes> drawn = ahead_.Reach(top);
      strip_ = drawn ? std::move(*drawn) : Draw(top);
    }
    std::copy_n(strip_.begin() + static_cast<ptrdiff_t>((y - top_) * bytes_), bytes_, rgb.begin());
  }
  void AllowAhead(std::function<void()> more) override { ahead_.Allow(std::move(more)); }
  std::function<void()> TakeAhead() override {
    const int32_t top = ahead_.Take();
    if (top < 0) return {};
    if (top / kRows == failAt_) failingTaken_ = true;
    return [this, top] {
      ++running_;
      std::optional<Bytes> strip;
      std::exception_ptr error;
      if (top / kRows != giveBack_) {
        try {
          strip = Draw(top);
        } catch (...) {
          error = std::current_exception();
          ++failedAhead;
        }
        ++stripsAhead;
      }
      ahead_.Done(top, std::move(strip), error);
      --running_;  // the page may not go before its tasks return
    };
  }

 private:
  Bytes Draw(int32_t top) {
    std::this_thread::sleep_for(slow_);
    ++draws_[static_cast<size_t>(top / kRows)];
    if (top / kRows == failAt_) throw std::runtime_error("cannot draw strip " + std::to_string(failAt_));
    Bytes strip(static_cast<size_t>(std::min(kRows, height_ - top)) * bytes_);
    for (size_t row = 0; row * bytes_ < strip.size(); ++row) {
      pattern_.Row(top + static_cast<int32_t>(row), std::span(strip).subspan(row * bytes_, bytes_));
    }
    return strip;
  }

  Pattern pattern_;
  const size_t bytes_;
  const int32_t height_;
  const std::chrono::microseconds slow_;
  const int32_t failAt_, giveBack_;
  std::vector<std::atomic<int>> draws_;
  std::atomic<int> running_ = 0;
  std::atomic<bool> failingTaken_ = false;
  StripsAhead<Bytes> ahead_;
  Bytes strip_;  // the page's own thread's
  int32_t top_ = 0;
};

struct Outcome {
  Bytes stream;
  std::string error;  // what the job ended with, if not success
};

struct Job {
  const PrintMode *mode = &PreferredMode(ColourMode::Cmyk);
  bool continuous = false;
  int32_t width = 203, height = 150;
  size_t pages = 6;
  PageOpener open = [](size_t index) -> std::unique_ptr<RasterSource> {
    if (index == 1) return std::make_unique<TestPage>(203, 150, 60, "PIPELINE");
    return std::make_unique<Pattern>(static_cast<uint32_t>(index));
  };
  size_t writeLimit = SIZE_MAX;     // the writer fails beyond this many bytes
  size_t interruptAt = SIZE_MAX;    // progress throws on this page
};

// Prints the job's pages through a pipeline of `threads` (1: one after the
// other on this thread, the way it always was).
Outcome Print(const Job &job, int threads, int pagesInFlight = 0) {
  Outcome outcome;
  try {
    PagePrinter printer(*job.mode, job.continuous, job.width, [&](std::span<const uint8_t> bytes) {
      if (outcome.stream.size() + bytes.size() > job.writeLimit) throw std::runtime_error("disk full");
      outcome.stream.insert(outcome.stream.end(), bytes.begin(), bytes.end());
    });
    PagePipeline pipeline(printer, job.pages, job.height, job.open, threads, pagesInFlight);
    for (size_t page = 0; page < job.pages; ++page) {
      pipeline.PrintNext([&](int32_t, int32_t) {
        if (page == job.interruptAt) throw std::runtime_error("interrupted");
      });
    }
    printer.Finish();
  } catch (const std::exception &error) {
    outcome.error = error.what();
  }
  EXPECT_EQ(liveSources, 0) << "every page source is gone with the pipeline";
  return outcome;
}

const char *Name(ColourMode colour) { return ColourModeName(colour).data(); }

TEST(PagePipeline, SameStreamWhateverTheThreads) {
  for (ColourMode colour : {ColourMode::K, ColourMode::Cmyk, ColourMode::Cmy, ColourMode::Six}) {
    for (bool continuous : {false, true}) {
      Job job;
      job.mode = &PreferredMode(colour);
      job.continuous = continuous;
      const Outcome one = Print(job, 1);
      ASSERT_EQ(one.error, "");
      ASSERT_GT(one.stream.size(), 1000u);
      // Pages in flight and halftoning threads per page in several shares.
      const struct {
        int threads, pagesInFlight;
      } shares[] = {{2, 0}, {3, 0}, {8, 0}, {16, 0}, {6, 1}, {10, 2}, {3, 3}};
      for (const auto &share : shares) {
        const Outcome many = Print(job, share.threads, share.pagesInFlight);
        EXPECT_EQ(many.error, "");
        EXPECT_TRUE(many.stream == one.stream) << Name(colour) << (continuous ? " continuous" : " ordinary") << ", "
                                              << share.threads << " threads, " << share.pagesInFlight << " in flight";
      }
    }
  }
}

// Pushed a row at a time, in RGB and in grey, as a print system does.
TEST(PagePrinter, RowsPushedOnThreadsGiveTheSameStream) {
  const int32_t width = 157, height = 97;
  for (ColourMode colour : {ColourMode::K, ColourMode::Cmyk, ColourMode::Six}) {
    Bytes streams[3];
    const int threads[] = {1, 2, 4};
    for (int run = 0; run < 3; ++run) {
      PagePrinter printer(PreferredMode(colour), false, width,
                          [&](std::span<const uint8_t> bytes) { streams[run].insert(streams[run].end(), bytes.begin(), bytes.end()); },
                          threads[run]);
      std::vector<uint8_t> rgb(width * 3), grey(width);
      for (uint32_t page = 0; page < 3; ++page) {
        Pattern pattern(page);
        printer.BeginPage();
        for (int32_t y = 0; y < height; ++y) {
          pattern.Row(y, rgb);
          if (page == 1) {
            for (int32_t x = 0; x < width; ++x) grey[x] = rgb[3 * x + 1];
            printer.Row(grey, PixelFormat::Grey8);
          } else {
            printer.Row(rgb);
          }
        }
        printer.EndPage();
      }
      printer.Finish();
      EXPECT_EQ(printer.totals().pages, 3);
    }
    EXPECT_TRUE(streams[1] == streams[0]) << Name(colour);
    EXPECT_TRUE(streams[2] == streams[0]) << Name(colour);
  }
}

// Whatever fails, on whichever page, the job ends with the error it ends
// with on one thread, and nothing is left running or alive.
TEST(PagePipeline, FailuresEndTheJobAsOnOneThread) {
  struct Case {
    const char *what;
    Job job;
  };
  std::vector<Case> cases;
  Case drawing{"a page that cannot be drawn", {}};
  drawing.job.open = [](size_t index) { return std::make_unique<Pattern>(static_cast<uint32_t>(index), index == 3 ? 70 : -1); };
  cases.push_back(drawing);
  Case opening{"a page that cannot be opened", {}};
  opening.job.open = [](size_t index) -> std::unique_ptr<RasterSource> {
    if (index == 2) throw std::runtime_error("no such page");
    return std::make_unique<Pattern>(static_cast<uint32_t>(index));
  };
  cases.push_back(opening);
  // Lines of noise this wide code to more than the module's band buffer
  // holds: it refuses the page's first full band.
  Case refused{"a refusal by the module", {}};
  refused.job.width = 11800;
  refused.job.height = 40;
  refused.job.pages = 4;
  refused.job.open = [](size_t index) {
    return std::make_unique<Pattern>(0, -1, index < 2 ? Pattern::kEdges : Pattern::kNoise);
  };
  cases.push_back(refused);
  Case full{"a write that fails", {}};
  full.job.writeLimit = 9000;
  cases.push_back(full);
  Case interrupted{"a job stopped by its progress", {}};
  interrupted.job.interruptAt = 2;
  cases.push_back(interrupted);
  // Page 2 takes long: the others are done early and their threads draw
  // its strips ahead, the one that fails among them.
  Case ahead{"a strip drawn ahead that cannot be drawn", {}};
  ahead.job.open = [](size_t index) {
    return std::make_unique<Striped>(static_cast<uint32_t>(index), 203, 150,
                                     std::chrono::milliseconds(index == 2 ? 10 : 0), index == 2 ? 5 : -1);
  };
  cases.push_back(ahead);
  Case stopped{"a job stopped while strips are drawn ahead", {}};
  stopped.job.open = [](size_t index) {
    return std::make_unique<Striped>(static_cast<uint32_t>(index), 203, 150, std::chrono::milliseconds(index == 0 ? 0 : 4));
  };
  stopped.job.interruptAt = 0;
  cases.push_back(stopped);

  failedAhead = 0;
  for (Case &c : cases) {
    const Outcome one = Print(c.job, 1);
    ASSERT_NE(one.error, "") << c.what;
    for (int threads : {2, 5, 12}) {
      awaitFailingAhead = threads >= 5;  // two pages in flight or more: a worker comes free
      const Outcome many = Print(c.job, threads);
      awaitFailingAhead = false;
      EXPECT_EQ(many.error, one.error) << c.what << ", " << threads << " threads";
    }
  }
  EXPECT_GT(failedAhead, 0) << "the failing strip was drawn ahead";
}

// Strips of pages in flight drawn ahead by workers with no page to start,
// in the middle of the job and at its end, and by the extra worker of a
// document of one page: the stream of one thread, each strip drawn once,
// and one handed back drawn by the page's own thread.
TEST(PagePipeline, IdleWorkersDrawStripsAhead) {
  Job job;
  job.pages = 7;
  // Pages 1 and 5 take long: the first holds back the pages behind it, the
  // second ends the job.
  job.open = [](size_t index) {
    const bool slow = index == 1 || index == 5;
    return std::make_unique<Striped>(static_cast<uint32_t>(index), 203, 150,
                                     std::chrono::microseconds(slow ? 3000 : 100), -1, index == 1 ? 4 : -1);
  };
  const Outcome one = Print(job, 1);
  ASSERT_EQ(one.error, "");
  stripsAhead = 0;
  const struct {
    int threads, pagesInFlight;
  } shares[] = {{2, 0}, {4, 0}, {8, 0}, {16, 0}, {8, 3}, {16, 7}};
  for (const auto &share : shares) {
    const Outcome many = Print(job, share.threads, share.pagesInFlight);
    EXPECT_EQ(many.error, "");
    EXPECT_TRUE(many.stream == one.stream) << share.threads << " threads, " << share.pagesInFlight << " in flight";
  }
  EXPECT_GT(stripsAhead, 0);

  // A document of one page has a worker for its strips alone.
  Job single;
  single.pages = 1;
  single.open = [](size_t) { return std::make_unique<Striped>(9, 203, 150, std::chrono::microseconds(3000)); };
  const Outcome alone = Print(single, 1);
  stripsAhead = 0;
  const Outcome helped = Print(single, 3);
  EXPECT_EQ(helped.error, "");
  EXPECT_TRUE(helped.stream == alone.stream);
  EXPECT_GT(stripsAhead, 0) << "no strip of the page of one was drawn ahead";
}

// Pages are drawn no further ahead of the one printed than the pages in
// flight, however slowly the job takes them.
TEST(PagePipeline, DrawsOnlyAFewPagesAhead) {
  for (int inFlight : {1, 3}) {
    std::atomic<size_t> printed = 0, opened = 0;
    std::atomic<bool> ahead = false;
    Job job;
    job.pages = 30;
    job.height = 64;
    job.open = [&](size_t index) {
      // The pipeline counts a page printed a moment before PrintNext returns.
      if (index > printed + static_cast<size_t>(inFlight)) ahead = true;
      ++opened;
      return std::make_unique<Pattern>(static_cast<uint32_t>(index), index == 6 ? 10 : -1);
    };
    PagePrinter printer(*job.mode, false, job.width, [](std::span<const uint8_t>) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
    {
      PagePipeline pipeline(printer, job.pages, job.height, job.open, 8, inFlight);
      EXPECT_EQ(pipeline.pagesInFlight(), inFlight);
      for (size_t page = 0; page < 6; ++page) {
        pipeline.PrintNext();
        printed = page + 1;
      }
      EXPECT_THROW(pipeline.PrintNext(), std::runtime_error);
    }
    EXPECT_FALSE(ahead) << inFlight << " in flight";
    EXPECT_LE(opened, 6u + inFlight);
    EXPECT_EQ(liveSources, 0);
  }
}

}  // namespace
}  // namespace inkband::host
