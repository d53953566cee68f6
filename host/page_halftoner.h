// Colour conversion and halftoning of a page's rows, in blocks of rows, on
// worker threads (a private part of the host library).
//
// The rows given wait in a queue of blocks. Each block's colour conversion is
// split by rows between the workers; then each worker diffuses its planes
// (plane p on worker p % workers, its planes side by side) through the
// block's rows, which keeps every plane's rows in order; the worker that
// finishes a block last hands it to the sink, so blocks go out one at a
// time, in order, each on some worker thread. The giving thread waits only
// when the queue is full: a source that draws many rows at once goes on
// drawing the next ones while the workers halftone the last.
//
// With no worker, each block is converted, halftoned and handed out on the
// giving thread as it fills. What the sink throws on a worker comes out of
// the giving thread's next NextRow() or EndPage(); the page is lost then.
#ifndef INKBAND_HOST_PAGE_HALFTONER_H
#define INKBAND_HOST_PAGE_HALFTONER_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <inkband/host/colour.h>
#include <inkband/host/halftone.h>
#include <inkband/host/print_modes.h>

namespace inkband::host {

class PageHalftoner {
 public:
  // A block of halftoned rows, as the sink sees it: for each row the packed
  // bytes of each input plane, null for a plane without ink on that row.
  // The bytes are the halftoner's, for the length of the call.
  struct Block {
    int32_t firstRow = 0;  // on the page
    int32_t rows = 0;
    int planes = 0;
    size_t bytesPerPlane = 0;
    uint8_t *const *lines = nullptr;  // rows x planes

    std::span<uint8_t *const> Planes(int32_t row) const {
      return {lines + static_cast<size_t>(row) * planes, static_cast<size_t>(planes)};
    }
  };
  using Sink = std::function<void(const Block &)>;

  static constexpr int32_t kBlockRows = 32;

  // threads: workers, 0 for none; at most one per input plane is used.
  // queueBytes: RGB rows that may wait to be halftoned (at least four blocks).
  PageHalftoner(const PrintMode &mode, int32_t width, int threads, size_t queueBytes, Sink sink);
  ~PageHalftoner();  // stops the workers, whatever they are doing, and joins them
  PageHalftoner(const PageHalftoner &) = delete;
  PageHalftoner &operator=(const PageHalftoner &) = delete;

  // Begins a page, converted by `separation` (of the mode's colour mode):
  // the error carried from the page before is forgotten.
  // REQUIRES: the page before has ended (or none began).
  void BeginPage(std::shared_ptr<const Separation> separation);
  // The next row's RGB pixels (width x 3 bytes) to fill, then RowDone().
  // NextRow() may wait for room in the queue.
  std::span<uint8_t> NextRow();
  void RowDone();
  // Waits until every block of the page went to the sink.
  void EndPage();

  int32_t rows() const { return rows_; }  // rows of the page so far

 private:
  // What a block needs from conversion to hand-out; two, for one block
  // being diffused while the next is converted.
  struct Work {
    std::vector<std::vector<std::vector<uint8_t>>> ink;  // row -> plane -> ink amounts
    std::vector<uint8_t> packed;                         // row -> plane -> packed bytes
    std::vector<uint8_t *> lines;                        // row -> plane -> packed bytes, or null without ink
    int converted = 0, diffused = 0;                     // workers done with each step
  };
  struct Queued {
    // kBlockRows x width x 3, left untouched (and so out of memory) until used
    std::unique_ptr<uint8_t[]> rgb;
    int32_t firstRow = 0, rows = 0;
  };

  void Submit();
  void Convert(const Queued &block, Work &work, int32_t from, int32_t to) const;
  void Diffuse(Work &work, int32_t rows, int worker, int workers);
  Block View(const Work &work, int32_t firstRow, int32_t rows) const;
  void Run(int worker);

  const PrintMode mode_;
  const int32_t width_;
  const size_t bytesPerPlane_;
  const int workerCount_;
  Sink sink_;
  std::shared_ptr<const Separation> separation_;
  std::vector<ErrorDiffusion> diffusion_;
  std::vector<Queued> queue_;  // block b waits in queue_[b % size]
  Work work_[2];               // block b is worked on in work_[b % 2]
  int32_t filled_ = 0;         // rows of the block being filled
  int32_t rows_ = 0;

  std::mutex mutex_;
  std::condition_variable submittedChanged_, convertedChanged_, progressChanged_;
  uint64_t submitted_ = 0;  // blocks since the start
  uint64_t converted_ = 0;  // of them, converted: their place in the queue is free
  uint64_t handedOut_ = 0;  // of them, gone to the sink (or failed to)
  std::exception_ptr failure_;  // what the sink threw on a worker, for the giving thread
  bool stop_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace inkband::host

#endif
