// The strips of a page drawn ahead of it on other threads (a private part of
// the host library): what a RasterSource drawn in strips of rows (a PDF page)
// keeps to hand out strips beyond the one its own thread is at, and to find
// them drawn when that thread reaches them.
//
//   owner, for the strip from row `top`:
//     if (std::optional<Strip> drawn = ahead.Reach(top)) use *drawn; else draw it
//   another thread (RasterSource::TakeAhead):
//     if (int32_t top = ahead.Take(); top >= 0) ahead.Done(top, drawn, error);
//
// Strips are drawn in the same geometry by whichever thread draws them: only
// the work moves, not the rows in a strip.
#ifndef INKBAND_HOST_STRIPS_AHEAD_H
#define INKBAND_HOST_STRIPS_AHEAD_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

namespace inkband::host {

template <typename Strip>
class StripsAhead {
 public:
  // Strips of `rows` rows each from row `first` on, up to row `end`, at most
  // `most` of them beyond the owner's taken by other threads at once (drawn
  // or being drawn), so that finished strips waiting for the owner stay few.
  void Plan(int32_t first, int32_t end, int32_t rows, int most) {
    std::lock_guard lock(mutex_);
    at_ = first;
    end_ = end;
    rows_ = rows;
    most_ = most;
  }

  // Strips are handed out from now on; `more` is called (from Reach, with no
  // lock held) whenever the owner moves on and more may be taken.
  void Allow(std::function<void()> more) {
    std::lock_guard lock(mutex_);
    more_ = std::move(more);
  }

  // For another thread: the first row of a strip to draw now and to hand to
  // Done, or -1 for none.
  int32_t Take() {
    std::lock_guard lock(mutex_);
    if (!more_ || rows_ <= 0) return -1;
    int taken = 0;
    for (const Ahead &ahead : strips_) taken += ahead.top > at_;
    for (int64_t next = int64_t{at_} + rows_; taken < most_ && next < end_; next += rows_) {  // no overflow near 2^31
      const auto top = static_cast<int32_t>(next);
      bool held = false;
      for (const Ahead &ahead : strips_) held = held || ahead.top == top;
      if (held) continue;
      strips_.push_back(Ahead{top, true, std::nullopt, nullptr});
      return top;
    }
    return -1;
  }

  // The strip Take gave, drawn; or the error it met, which the owner throws
  // when it reaches the strip; or neither, when it could not be drawn here
  // (no reader, no memory): the owner then draws it itself.
  void Done(int32_t top, std::optional<Strip> drawn, std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      const auto ahead = Find(top);
      if (top < at_ || (!drawn && !error)) {
        strips_.erase(ahead);  // passed already (rows asked out of order), or the owner's to draw
      } else {
        ahead->strip = std::move(drawn);
        ahead->error = error;
        ahead->drawing = false;
      }
    }
    drawn_.notify_all();
  }

  // For the owner, at the strip from row `top`: that strip, drawn ahead
  // (waiting for it while it is being drawn), or nothing for the owner to
  // draw it itself. Throws the error met drawing it.
  std::optional<Strip> Reach(int32_t top) {
    std::unique_lock lock(mutex_);
    if (!more_) return std::nullopt;
    at_ = top;
    strips_.remove_if([&](const Ahead &ahead) { return ahead.top < top && !ahead.drawing; });  // rows asked out of order
    drawn_.wait(lock, [&] {
      const auto ahead = Find(top);
      return ahead == strips_.end() || !ahead->drawing;
    });
    std::optional<Strip> strip;
    std::exception_ptr error;
    if (const auto ahead = Find(top); ahead != strips_.end()) {
      strip = std::move(ahead->strip);
      error = ahead->error;
      strips_.erase(ahead);
    }
    const std::function<void()> more = more_;
    lock.unlock();
    more();
    if (error) std::rethrow_exception(error);
    return strip;
  }

 private:
  struct Ahead {
    int32_t top;
    bool drawing = true;
    std::optional<Strip> strip;
    std::exception_ptr error;
  };

  typename std::list<Ahead>::iterator Find(int32_t top) {
    auto ahead = strips_.begin();
    while (ahead != strips_.end() && ahead->top != top) ++ahead;
    return ahead;
  }

  std::mutex mutex_;
  std::condition_variable drawn_;
  std::function<void()> more_;  // empty: nothing is handed out
  int32_t at_ = 0;              // the first row of the owner's strip
  int32_t end_ = 0, rows_ = 0;
  int most_ = 0;
  std::list<Ahead> strips_;  // taken by other threads, drawn or being drawn
};

}  // namespace inkband::host

#endif
