/*
 * Keeps a copy of a job's byte stream in a file and turns its pages into PNG pictures on a
 * detached thread. The job's side buffers bytes, writes them to the file and queues pieces: a byte
 * range with page number, scale and sheet size. The thread takes the pieces in order, reads each
 * range back, decodes it and draws the page. Both sides share one Drawing, whose mutex guards the
 * queue, the closing flag and the fault. Finish queues the rest and sets closing; the thread then
 * empties the queue, removes the stream, writes the summary and calls the callback.
 */
#include "job_preview.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <inkband/host/stream_reader.h>

#include "replaced_file.h"

namespace inkband::app {
namespace {

constexpr int32_t kPreviewWidth = 800, kPreviewHeight = 1600;  // at most, in pixels

// Printer 2 and job 15 give "p2-j15". Two 32-bit numbers with signs take at most 25 characters
// here, so 32 bytes hold them.
std::string Stem(int printer, int job) {
  char stem[32];
  std::snprintf(stem, sizeof stem, "p%d-j%d", printer, job);
  return stem;
}

// Writes an RGB picture; the file appears whole or not at all.
bool WritePng(const std::string &path, int32_t width, int32_t height, const std::vector<uint8_t> &rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  return ReplaceFile(path, [&](const std::string &part) {
    return png_image_write_to_file(&image, part.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  });
}

// Removes what an earlier job of the same number left (job numbers start
// again when a printer's state is lost).
void RemoveOld(const std::string &directory, int printer, int job) {
  const std::string stem = Stem(printer, job);
  DIR *dir = opendir(directory.c_str());
  if (!dir) return;
  while (const dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The prefix alone is not enough: "p1-j12-1.png" also begins with "p1-j1". The character after
    // the stem must be '-' (a page) or '.' (summary or stream), or the files of job 12 would go
    // with those of job 1.
    if (name.rfind(stem, 0) != 0 || name.size() == stem.size()) continue;
    const char next = name[stem.size()];
    if (next == '-' || next == '.') unlink((directory + "/" + name).c_str());
  }
  closedir(dir);
}

// Guards drawingNow, which the job's thread fills and each preview's thread clears when it ends.
std::mutex drawingLock;
std::set<std::pair<int, int>> drawingNow;  // (printer, job) of the previews being drawn

}  // namespace

bool PreviewBeingDrawn(int printer, int job) {
  const std::lock_guard<std::mutex> hold(drawingLock);
  return drawingNow.contains({printer, job});
}

std::string PreviewPagePath(const std::string &directory, int printer, int job, int page) {
  return directory + "/" + Stem(printer, job) + "-" + std::to_string(page) + ".png";
}

std::string PreviewSummaryPath(const std::string &directory, int printer, int job) {
  return directory + "/" + Stem(printer, job) + ".txt";
}


// The text file is written only after the last page is drawn, and RemoveOld deletes an older one
// first, so none is also the answer while pages are still being drawn. Lines with another
// beginning are skipped.
std::optional<PreviewSummary> ReadPreviewSummary(const std::string &directory, int printer, int job) {
  std::ifstream file(PreviewSummaryPath(directory, printer, job));
  if (!file) return std::nullopt;
  PreviewSummary summary;
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("pages ", 0) == 0) summary.pages = std::atoi(line.c_str() + 6);
    if (line.rfind("fault ", 0) == 0) summary.fault = line.substr(6);
  }
  return summary;
}

host::PreviewScale ScaleOfMode(const host::PrintMode &mode) {
  host::PreviewScale scale;
  const std::vector<uint8_t> letters = host::OutputLetters(mode.colour);
  scale.six = mode.colour == host::ColourMode::Six;
  for (size_t plane = 0; plane < letters.size(); ++plane) {
    int top = 0;
    if (scale.six) {
      // The planes share three level counts in turn, so plane 4 uses levels[1]. The largest value
      // is searched over all levels, which does not rely on the last level being the highest.
      const int levels = mode.levels[plane % 3];
      for (int level = 0; level < levels; ++level) {
        top = std::max<int>(top, host::SixPlaneValue(static_cast<int>(plane), level));
      }
    } else if (plane < mode.levels.size()) {
      // Values count from 0: four levels give a top of 3. A plane without a level count keeps 0.
      top = mode.levels[plane] - 1;
    }
    scale.top[letters[plane]] = top;
  }
  return scale;
}

struct JobPreview::Drawing {
  struct Piece {
    int page;  // from 1; 0 for bytes between pages (checked only)
    // Offsets in the kept stream, end not included; a piece starts where the one before it ended.
    int64_t start, end;
    host::PreviewScale scale;
    int32_t width, height;  // the sheet in pixels
  };

  ~Drawing() {
    if (fd >= 0) close(fd);
  }
  void Work();
  void Look(const Piece &piece);
  void End();

  std::string directory, streamPath;
  int printer = 0, job = 0;
  int fd = -1;
  Done done;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Piece> queue;
  bool closing = false;
  PreviewSummary summary;  // the fault under mutex while pages come; pages once closing
};

JobPreview::JobPreview(std::string directory, int printer, int job, Done done) {
  RemoveOld(directory, printer, job);
  auto drawing = std::make_shared<Drawing>();
  drawing->streamPath = directory + "/" + Stem(printer, job) + ".stream";
  // Must come after RemoveOld, which deletes this path too. If the open fails, drawing_ stays null
  // and the other methods return at once.
  drawing->fd = open(drawing->streamPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (drawing->fd < 0) return;
  drawing->directory = std::move(directory);
  drawing->printer = printer;
  drawing->job = job;
  drawing->done = std::move(done);
  drawing_ = drawing;
  {
    const std::lock_guard<std::mutex> hold(drawingLock);
    // Entered before the thread starts; otherwise a quick End could erase the pair first and the
    // job would count as being drawn from then on.
    drawingNow.insert({printer, job});
  }
  // The thread holds its own reference, so the Drawing lives on when the JobPreview is gone.
  std::thread([drawing] { drawing->Work(); }).detach();
}

JobPreview::~JobPreview() { Finish(); }

void JobPreview::Bytes(std::span<const uint8_t> bytes) {
  if (!drawing_) return;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  // Counts buffered bytes as well, so it is the stream offset of the next byte whether or not the
  // file has the bytes yet.
  written_ += static_cast<int64_t>(bytes.size());
  if (buffer_.size() >= (size_t{1} << 20)) Flush();
}

void JobPreview::PageBegins(const host::PrintMode &mode, int32_t width) {
  if (!drawing_) return;
  // Bytes since the last page, such as a stream's opening, become a piece of their own, numbered
  // 0, so that the page's piece starts with its own first byte.
  if (written_ > pieceStart_) Queue(0, 0);
  scale_ = ScaleOfMode(mode);
  width_ = width;
  inPage_ = true;
}

void JobPreview::PageEnds(int32_t height) {
  if (!drawing_ || !inPage_) return;
  inPage_ = false;
  Queue(++pages_, height);
}

void JobPreview::Flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    // A write can take only part of the buffer, so the loop goes on from `done`; a call
    // interrupted by a signal is repeated.
    const ssize_t wrote = write(drawing_->fd, buffer_.data() + done, buffer_.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;  // the disk is full: what is missing reads as a stream cut short
    done += static_cast<size_t>(wrote);
  }
  buffer_.clear();
}

void JobPreview::Queue(int page, int32_t height) {
  // The bytes must be in the file before the piece is in the queue, because the thread may read
  // the range at once.
  Flush();
  {
    const std::lock_guard<std::mutex> hold(drawing_->mutex);
    drawing_->queue.push_back({page, pieceStart_, written_, scale_, width_, height});
  }
  pieceStart_ = written_;
  drawing_->wake.notify_one();
}

void JobPreview::Finish() {
  if (finished_ || !drawing_) return;
  finished_ = true;
  if (inPage_) {
    PageEnds(0);  // a page cut short: as far as its bands went
  } else if (written_ > pieceStart_) {
    Queue(0, 0);
  }
  {
    const std::lock_guard<std::mutex> hold(drawing_->mutex);
    // Set under the same lock as closing, so the thread has the final page count when it sees the
    // flag.
    drawing_->summary.pages = pages_;
    drawing_->closing = true;
  }
  drawing_->wake.notify_one();
  drawing_.reset();
}

void JobPreview::Drawing::Work() {
  // Only what the machine has to spare: the printing goes first.
  sched_param idle{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
  for (;;) {
    Piece piece;
    {
      std::unique_lock<std::mutex> hold(mutex);
      wake.wait(hold, [this] { return closing || !queue.empty(); });
      // Leaves only when the queue is empty, so pieces queued before closing are still drawn.
      if (queue.empty()) break;
      piece = std::move(queue.front());
      queue.pop_front();
    }
    try {
      // Runs without the lock, so the job's thread can queue further pages while one is drawn.
      Look(piece);
    } catch (const std::exception &) {
      // No picture of this page (out of memory, a preview too large): the
      // job itself is not concerned.
    }
  }
  End();
}

// Order matters: the stream is removed before the job leaves drawingNow, since a stream of a job
// not in that set counts as left over. The lock is released before `done` runs, so the callback
// may call PreviewBeingDrawn.
void JobPreview::Drawing::End() {
  close(fd);
  fd = -1;
  unlink(streamPath.c_str());
  const std::string path = PreviewSummaryPath(directory, printer, job);
  ReplaceFileWith(path, "pages " + std::to_string(summary.pages) + "\n" +
                            (summary.fault.empty() ? "" : "fault " + summary.fault + "\n"));
  {
    const std::lock_guard<std::mutex> hold(drawingLock);
    drawingNow.erase({printer, job});
  }
  if (done) done(summary);
}

void JobPreview::Drawing::Look(const Piece &piece) {
  const int64_t size = piece.end - piece.start;
  if (size <= 0 || size > kMostPageBytes) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t got = 0;
  while (got < bytes.size()) {
    // pread takes its own offset and leaves alone the file position at which the job's thread goes
    // on writing.
    const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, piece.start + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  const host::DecodedStream stream = host::DecodeStream(bytes);
  if (stream.fault) {
    const std::lock_guard<std::mutex> hold(mutex);
    // Only the first fault is kept. Its offset counts from the piece, so offset 20 in a piece
    // starting at 5000 is reported as byte 5020.
    if (summary.fault.empty()) {
      summary.fault = stream.fault->command + " at byte " +
                      std::to_string(piece.start + static_cast<int64_t>(stream.fault->offset)) + ": " +
                      stream.fault->message;
    }
  }
  if (piece.page < 1 || piece.page > kMostPages || stream.pages.empty()) return;
  // The whole sheet; the stream's lines begin at its left edge and top line,
  // and reach no further than their ink (the preview of the page alone).
  const host::DecodedPage &page = stream.pages.front();
  const host::PreviewSize inked = host::PagePreview::SizeOf(page);
  const int64_t sheetWidth = std::max<int64_t>(piece.width, 1);
  const int64_t sheetHeight = piece.height > 0 ? piece.height : inked.height;
  // The smallest whole divisor that fits both limits. A sheet of 4960 x 7016 pixels needs 7 for
  // the width and 5 for the height, so 7 is taken and the picture is 709 x 1003.
  const int shrink = static_cast<int>(std::max<int64_t>(
      {1, (sheetWidth + kPreviewWidth - 1) / kPreviewWidth, (sheetHeight + kPreviewHeight - 1) / kPreviewHeight}));
  host::PagePreview preview(page, piece.scale, shrink);
  const int32_t width = static_cast<int32_t>((sheetWidth + shrink - 1) / shrink);
  const int32_t height = static_cast<int32_t>((sheetHeight + shrink - 1) / shrink);
  // Starts out white; what the inked lines do not reach stays so. Only the part common to sheet
  // and preview is copied, as either can be the larger.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 255);
  std::vector<uint8_t> line(static_cast<size_t>(preview.width()) * 3);
  const size_t copied = static_cast<size_t>(std::min(width, preview.width())) * 3;
  for (int32_t y = 0; y < std::min(height, preview.height()); ++y) {
    preview.Row(y, line);
    std::copy_n(line.begin(), copied, rgb.begin() + static_cast<ptrdiff_t>(y) * width * 3);
  }
  WritePng(PreviewPagePath(directory, printer, job, piece.page), width, height, rgb);
}

}  // namespace inkband::app
