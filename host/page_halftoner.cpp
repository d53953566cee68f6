/*
 * Turns RGB rows into packed halftone planes, a block of rows at a time, and hands each block to a
 * sink. The caller fills rows through NextRow and RowDone; a full block, or the remainder at
 * EndPage, is submitted to a ring of buffers. Every worker takes part in every block: together
 * they convert its rows to ink, wait for one another, then diffuse separate planes. The last to
 * finish calls the sink. With no workers, all of this happens on the caller's thread inside
 * Submit.
 */
#include "page_halftoner.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "worker_thread.h"

namespace inkband::host {

PageHalftoner::PageHalftoner(const PrintMode &mode, int32_t width, int threads, size_t queueBytes, Sink sink)
    : mode_(mode),
      width_(width),
      bytesPerPlane_(ErrorDiffusion::PackedBytes(width)),
      workerCount_(std::clamp(threads, 0, mode.inputPlanes)),
      sink_(std::move(sink)) {
  const size_t planes = static_cast<size_t>(mode.inputPlanes);
  const size_t blockBytes = static_cast<size_t>(kBlockRows) * width * 3;
  for (size_t p = 0; p < planes; ++p) diffusion_.emplace_back(width, mode.levels[p]);
  // Without workers a block is used up before Submit returns, so one buffer is enough; with them
  // there are at least 4, however small queueBytes is.
  queue_.resize(workerCount_ == 0 ? 1 : std::max<size_t>(4, queueBytes / blockBytes));
  for (Queued &block : queue_) block.rgb = std::make_unique_for_overwrite<uint8_t[]>(blockBytes);
  for (Work &work : work_) {
    work.ink.assign(kBlockRows, std::vector<std::vector<uint8_t>>(planes, std::vector<uint8_t>(width)));
    work.packed.resize(kBlockRows * planes * bytesPerPlane_);
    work.lines.resize(kBlockRows * planes);
  }
  try {
    for (int worker = 0; worker < workerCount_; ++worker) workers_.push_back(WorkerThread([this, worker] { Run(worker); }));
  } catch (...) {
    {
      // Workers already started have to be told to return, or joining them while the exception
      // unwinds would never end.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    submittedChanged_.notify_all();
    convertedChanged_.notify_all();
    throw;
  }
}

PageHalftoner::~PageHalftoner() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  submittedChanged_.notify_all();
  convertedChanged_.notify_all();
  workers_.clear();  // joins
}

// The workers read separation_ and the diffusion state without the lock, so this may run only
// while they are idle: before the first row, or after EndPage has returned.
void PageHalftoner::BeginPage(std::shared_ptr<const Separation> separation) {
  separation_ = std::move(separation);
  for (ErrorDiffusion &diffusion : diffusion_) diffusion.Reset();
  rows_ = 0;
}

std::span<uint8_t> PageHalftoner::NextRow() {
  if (filled_ == 0 && workerCount_ > 0) {
    std::unique_lock lock(mutex_);
    // Waits only at the start of a block, until the slot it will use has been converted. A sink's
    // failure on a worker also reaches the caller here, or in EndPage.
    progressChanged_.wait(lock, [&] { return submitted_ - converted_ < queue_.size(); });
    if (failure_) std::rethrow_exception(failure_);
  }
  const size_t bytes = static_cast<size_t>(width_) * 3;
  // submitted_ is read without the lock because only the caller's thread changes it. The row still
  // holds old or uninitialised bytes, so the caller must fill all of it.
  return {queue_[submitted_ % queue_.size()].rgb.get() + filled_ * bytes, bytes};
}

void PageHalftoner::RowDone() {
  ++rows_;
  if (++filled_ == kBlockRows) Submit();
}

void PageHalftoner::EndPage() {
  if (filled_ > 0) Submit();
  if (workerCount_ == 0) return;
  std::unique_lock lock(mutex_);
  progressChanged_.wait(lock, [&] { return handedOut_ == submitted_; });
  if (failure_) std::rethrow_exception(failure_);
}

void PageHalftoner::Submit() {
  Queued &block = queue_[submitted_ % queue_.size()];
  // RowDone has already counted these rows: with 20 done and 4 in the block, it starts at row 16.
  block.firstRow = rows_ - filled_;
  block.rows = filled_;
  filled_ = 0;
  if (workerCount_ == 0) {
    Convert(block, work_[0], 0, block.rows);
    Diffuse(work_[0], block.rows, 0, 1);
    ++submitted_;
    // An exception from the sink goes straight to the caller here, through RowDone or EndPage.
    sink_(View(work_[0], block.firstRow, block.rows));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ++submitted_;
  }
  submittedChanged_.notify_all();
}

void PageHalftoner::Convert(const Queued &block, Work &work, int32_t from, int32_t to) const {
  const size_t bytes = static_cast<size_t>(width_) * 3;
  for (int32_t row = from; row < to; ++row) {
    separation_->Convert({block.rgb.get() + row * bytes, bytes}, work.ink[row]);
  }
}

// The planes of one worker (p % workers == worker) through every row of the
// block, side by side.
void PageHalftoner::Diffuse(Work &work, int32_t rowCount, int worker, int workers) {
  const size_t planes = diffusion_.size();
  ErrorDiffusion::PlaneRow rows[4];
  for (int32_t row = 0; row < rowCount; ++row) {
    size_t count = 0;
    // With 4 planes and 2 workers, worker 1 takes planes 1 and 3. A plane stays with the same
    // worker for every block, so its diffusion state sees the rows in order and needs no lock.
    for (size_t p = static_cast<size_t>(worker); p < planes; p += static_cast<size_t>(workers)) {
      const size_t line = static_cast<size_t>(row) * planes + p;
      rows[count++] = {&diffusion_[p], work.ink[row][p],
                       std::span<uint8_t>(work.packed).subspan(line * bytesPerPlane_, bytesPerPlane_)};
    }
    ErrorDiffusion::Rows(std::span(rows, count));
    count = 0;
    for (size_t p = static_cast<size_t>(worker); p < planes; p += static_cast<size_t>(workers)) {
      const size_t line = static_cast<size_t>(row) * planes + p;
      work.lines[line] = rows[count++].inked ? work.packed.data() + line * bytesPerPlane_ : nullptr;
    }
  }
}

PageHalftoner::Block PageHalftoner::View(const Work &work, int32_t firstRow, int32_t rows) const {
  return {firstRow, rows, mode_.inputPlanes, bytesPerPlane_, work.lines.data()};
}

// Blocks reach the sink one at a time and in order, though on varying threads: the next block
// cannot pass its conversion until the worker in the sink has come back to do its share.
void PageHalftoner::Run(int worker) {
  for (uint64_t number = 0;; ++number) {
    {
      std::unique_lock lock(mutex_);
      submittedChanged_.wait(lock, [&] { return stop_ || number < submitted_; });
      if (stop_) return;
    }
    // The block's place in the queue is taken again once every worker has
    // converted its rows: what is needed after that is kept now.
    const Queued &block = queue_[number % queue_.size()];
    const int32_t firstRow = block.firstRow, rows = block.rows;
    Work &work = work_[number % 2];
    // Splits the rows without gap or overlap: 10 rows among 3 workers give 0 to 3, 3 to 6 and 6 to
    // 10, each end excluded.
    Convert(block, work, rows * worker / workerCount_, rows * (worker + 1) / workerCount_);
    {
      std::unique_lock lock(mutex_);
      // Diffusion needs whole rows in all planes, so no worker goes on until all have converted.
      // The last one also frees the queue slot for the caller.
      if (++work.converted == workerCount_) {
        ++converted_;
        convertedChanged_.notify_all();
        progressChanged_.notify_all();
      } else {
        convertedChanged_.wait(lock, [&] { return stop_ || work.converted == workerCount_; });
        if (stop_) return;
      }
    }
    Diffuse(work, rows, worker, workerCount_);
    bool last;
    {
      std::lock_guard lock(mutex_);
      last = ++work.diffused == workerCount_;
    }
    if (!last) continue;
    // The other workers go on to the next block, which uses the other Work;
    // this one is reused two blocks on, after this worker has converted its
    // part of the next.
    std::exception_ptr failure;
    try {
      sink_(View(work, firstRow, rows));
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      // Cleared before handedOut_ grows, so EndPage returns only once this Work is ready for
      // reuse. Only the first failure is kept.
      work.converted = work.diffused = 0;
      ++handedOut_;
      if (failure && !failure_) failure_ = failure;
    }
    progressChanged_.notify_all();
  }
}

}  // namespace inkband::host
