#include <inkband/host/page_pipeline.h>

#include <sched.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kept_lines.h"
#include "page_halftoner.h"
#include "worker_thread.h"

namespace inkband::host {

int AvailableCores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void ShareThreadHeaps() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
#endif
}

namespace {

// How the threads are shared out by default: pages drawn at once, each by a
// thread of its own, and halftoning threads beside each. Drawing a page
// takes much longer than halftoning it, so one halftoning thread (with the
// planes side by side) keeps up, and pages in flight come first.
int PagesInFlight(int threads) { return std::clamp(threads / 2, 1, 8); }

// RGB rows waiting to be halftoned, per page in flight: half of a PDF
// source's strip. The drawing thread waits a little at the end of a strip
// (halftoning is much faster than drawing), and every page in flight holds
// 9 MB less than with room for a whole strip: at seven pages, some 600 MB in
// place of 670 for the benchmark document.
constexpr size_t kQueueBytes = size_t{8} << 20;

// While a page is awaited, the caller's progress is called this often.
constexpr auto kPatience = std::chrono::milliseconds(100);

}  // namespace

struct PagePipeline::State {
  struct Page {
    std::deque<KeptLines> ready;  // in row order
    bool done = false;            // every block is in `ready`, or `error` is set
    std::exception_ptr error;
    RasterSource *source = nullptr;  // while it is drawn: idle workers may draw parts of it ahead
    int helpers = 0;                 // workers running a task of `source`
  };

  const int threadsPerPage;
  const std::shared_ptr<const Separation> separation;  // the printer's when the pipeline was made
  const bool twoBits;            // every plane has at most four levels
  std::vector<uint8_t> scratch;  // the planes of a line being printed
  std::mutex mutex;
  // pageFree also wakes idle workers when a page being drawn may have work
  // for them; helped, a page's worker waiting for their tasks to end.
  std::condition_variable pageFree, linesReady, helped;
  std::vector<Page> pages;   // one per page in flight: page i in pages[i % size]
  std::vector<std::atomic<int32_t>> rows;  // beside each: the rows of the page drawn so far
  std::vector<size_t> order;               // pages to help, in turn (a worker's, under the mutex)
  size_t started = 0;        // pages taken by workers
  size_t printed = 0;        // pages printed
  size_t failed = SIZE_MAX;  // the first page whose drawing failed: none after it is started
  std::atomic<bool> stop = false;
  std::vector<std::jthread> workers;

  State(const PrintMode &mode, int32_t width, int inFlight, int perPage, std::shared_ptr<const Separation> separation)
      : threadsPerPage(perPage),
        separation(std::move(separation)),
        twoBits(std::all_of(mode.levels.begin(), mode.levels.begin() + mode.inputPlanes, [](int n) { return n <= 4; })),
        scratch(ErrorDiffusion::PackedBytes(width) * mode.inputPlanes),
        pages(static_cast<size_t>(inFlight)),
        rows(static_cast<size_t>(inFlight)) {
    order.reserve(pages.size());
  }
  Page &Slot(size_t index) { return pages[index % pages.size()]; }

  // While it lives, a page being drawn is offered to idle workers; it is
  // withdrawn, and their tasks awaited, before its source goes.
  class Offer {
   public:
    Offer(State &state, size_t index, RasterSource &source) : state_(state), page_(state.Slot(index)) {
      source.AllowAhead([&state] {
        { std::lock_guard lock(state.mutex); }  // a worker between its look and its wait sees the work or is woken
        state.pageFree.notify_all();
      });
      {
        std::lock_guard lock(state.mutex);
        page_.source = &source;
      }
      state.pageFree.notify_all();
    }
    ~Offer() {
      std::unique_lock lock(state_.mutex);
      page_.source = nullptr;
      state_.helped.wait(lock, [this] { return page_.helpers == 0; });
    }
    Offer(const Offer &) = delete;
    Offer &operator=(const Offer &) = delete;

   private:
    State &state_;
    Page &page_;
  };
};

PagePipeline::PagePipeline(PagePrinter &printer, size_t pages, int32_t height, PageOpener open, int threads,
                           int pagesInFlight)
    : printer_(printer), count_(pages), height_(height), open_(std::move(open)) {
  if (threads <= 1) return;
  const PrintMode &mode = printer.job().mode();
  // No more pages in flight than there are pages: the threads left halftone.
  const int inFlight = static_cast<int>(std::min<size_t>(
      std::max<size_t>(pages, 1), pagesInFlight > 0 ? std::min(pagesInFlight, threads) : PagesInFlight(threads)));
  state_ = std::make_unique<State>(mode, printer.job().pixelWidth(), inFlight,
                                   std::clamp(threads / inFlight - 1, 1, mode.inputPlanes), printer.separation_);
  try {
    // A document of one page also gets a worker that only draws parts of
    // it ahead, so that two of its strips are drawn at once.
    const size_t workers = state_->pages.size() + (pages == 1 && threads >= 3 ? 1 : 0);
    for (size_t worker = 0; worker < workers; ++worker) state_->workers.push_back(WorkerThread([this] { Work(); }));
  } catch (...) {
    state_->stop = true;
    state_->pageFree.notify_all();
    throw;
  }
}

PagePipeline::~PagePipeline() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->pageFree.notify_all();
  state_->workers.clear();  // joins
}

int PagePipeline::pagesInFlight() const { return state_ ? static_cast<int>(state_->pages.size()) : 0; }

void PagePipeline::PrintNext(const ProgressFn &progress) {
  if (printed_ >= count_) throw std::logic_error("PrintNext after the last page");
  if (!state_) {
    const std::unique_ptr<RasterSource> source = open_(printed_);
    printer_.Print(*source, height_, progress);
    ++printed_;
    return;
  }
  State &state = *state_;
  State::Page &page = state.Slot(printed_);
  printer_.BeginPage();
  int32_t lastRow = 0;
  for (;;) {
    KeptLines lines;
    {
      std::unique_lock lock(state.mutex);
      state.linesReady.wait_for(lock, kPatience, [&] { return !page.ready.empty() || page.done; });
      if (page.ready.empty() && page.done) {
        if (page.error) std::rethrow_exception(page.error);
        break;
      }
      if (!page.ready.empty()) {
        lines = std::move(page.ready.front());
        page.ready.pop_front();
      }
    }
    if (lines.lastRow() >= 0) {
      lines.Send(state.scratch, [this](int32_t row, std::span<uint8_t *const> planes) { printer_.Line(row, planes); });
      lastRow = lines.lastRow();
    }
    if (progress) progress(lastRow, height_);
  }
  printer_.PageDone(height_);
  {
    std::lock_guard lock(state.mutex);
    page = State::Page{};
    state.printed = ++printed_;
  }
  state.pageFree.notify_all();
}

void PagePipeline::Work() {
  State &state = *state_;
  size_t drawing = 0;  // the page this thread draws
  const int32_t width = printer_.job().pixelWidth();
  const size_t queueBytes = std::min(kQueueBytes, static_cast<size_t>(height_) * static_cast<size_t>(width) * 3);
  PageHalftoner halftoner(printer_.job().mode(), width, state.threadsPerPage, queueBytes,
                          [&state, &drawing](const PageHalftoner::Block &block) {
                            KeptLines lines(block, state.twoBits);
                            {
                              std::lock_guard lock(state.mutex);
                              state.Slot(drawing).ready.push_back(std::move(lines));
                            }
                            state.linesReady.notify_all();
                          });
  for (;;) {
    std::function<void()> task;  // a part of a page in flight drawn ahead for its worker
    size_t helping = 0;          // that page
    {
      std::unique_lock lock(state.mutex);
      state.pageFree.wait(lock, [&] {
        if (state.stop ||
            (state.started < std::min(count_, state.failed) && state.started < state.printed + state.pages.size())) {
          return true;
        }
        // No page to start: help a page being drawn that has work. While
        // pages wait to start, the earliest, which holds them back; after
        // the last has started, the one least far on, which ends last.
        std::vector<size_t> &order = state.order;
        order.clear();
        for (size_t index = state.printed; index < std::min(state.started, state.failed); ++index) {
          if (state.Slot(index).source) order.push_back(index);
        }
        if (state.started >= std::min(count_, state.failed)) {
          std::ranges::stable_sort(order, {}, [&state](size_t index) {
            return state.rows[index % state.pages.size()].load(std::memory_order_relaxed);
          });
        }
        for (const size_t index : order) {
          State::Page &page = state.Slot(index);
          try {
            task = page.source->TakeAhead();
          } catch (...) {
            continue;  // none from it this time
          }
          if (task) {
            ++page.helpers;
            helping = index;
            return true;
          }
        }
        return false;
      });
      if (!task) {
        if (state.stop) return;
        drawing = state.started++;
      }
    }
    if (task) {
      task();
      {
        std::lock_guard lock(state.mutex);
        --state.Slot(helping).helpers;
      }
      state.helped.notify_all();
      continue;
    }
    try {
      if (!Draw(drawing, halftoner)) return;  // stopped
      std::lock_guard lock(state.mutex);
      state.Slot(drawing).done = true;
    } catch (...) {
      // The job ends at this page: later pages are not started, and this
      // thread, its halftoner left in the middle of the page, stops.
      {
        std::lock_guard lock(state.mutex);
        State::Page &page = state.Slot(drawing);
        page.error = std::current_exception();
        page.done = true;
        state.failed = std::min(state.failed, drawing);
      }
      state.linesReady.notify_all();
      return;
    }
    state.linesReady.notify_all();
  }
}

// One page through the halftoner; false when the pipeline stopped first.
bool PagePipeline::Draw(size_t index, PageHalftoner &halftoner) {
  const std::unique_ptr<RasterSource> source = open_(index);
  std::atomic<int32_t> &drawn = state_->rows[index % state_->pages.size()];
  drawn.store(0, std::memory_order_relaxed);
  const State::Offer offer(*state_, index, *source);
  halftoner.BeginPage(state_->separation);
  for (int32_t y = 0; y < height_; ++y) {
    if (state_->stop) return false;
    drawn.store(y, std::memory_order_relaxed);
    source->Row(y, halftoner.NextRow());
    halftoner.RowDone();
  }
  halftoner.EndPage();
  return true;
}

}  // namespace inkband::host
