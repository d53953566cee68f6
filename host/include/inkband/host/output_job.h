// Drives one print job through the module's exports, in the order the module
// requires: open, accept the job, then per page set-up, lines and flush (or
// per section a form feed, and one flush for the whole continuous job), and
// close. Every result is checked; every chunk is written, in order, before
// the next call.
#ifndef INKBAND_HOST_OUTPUT_JOB_H
#define INKBAND_HOST_OUTPUT_JOB_H

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include <inkband/host/print_modes.h>
#include <inkband/host/stream_reader.h>
#include <inkband/output_api.h>

namespace inkband::host {

// A call the module refused: which call, its result code, and what it was doing.
class ModuleError : public std::runtime_error {
 public:
  ModuleError(std::string call, int result, const std::string &what);
  const std::string &call() const { return call_; }
  int result() const { return result_; }

 private:
  std::string call_;
  int result_;
};

// "ResultInvalid" and the like for a result code; "" for an unknown one.
std::string ResultName(int result);

// Writes a piece of the stream; throws when it cannot.
using ChunkWriter = std::function<void(std::span<const uint8_t>)>;

// Sees every line just before it is handed over: line number on the page and
// the packed bytes of each input plane (empty for a blank plane).
using LineObserver = std::function<void(int32_t line, std::span<const std::span<const uint8_t>> planes)>;

class OutputJob {
 public:
  // Opens a context and has the job accepted. pixelWidth is the width of
  // every page (a continuous job keeps the buffers of its first section).
  OutputJob(const PrintMode &mode, bool continuous, int32_t pixelWidth, ChunkWriter write);
  ~OutputJob();  // closes the context, at any point of the job
  OutputJob(const OutputJob &) = delete;
  OutputJob &operator=(const OutputJob &) = delete;

  void BeginPage();

  // One raster line: planes[p] holds PackedBytes(pixelWidth) bytes of input
  // plane p, or is null for a plane with nothing on this line. Lines of a
  // page come in increasing order; lines left out are blank. The module may
  // clear pixels of the buffers in the six-plane mode.
  void Line(int32_t lineNumber, std::span<uint8_t *const> planes);

  // Ends the page (flush) or, in a continuous job, the section (form feed
  // past its last line); `lines` is the height of the page.
  void EndPage(int32_t lines);

  // Ends the job: the single flush of a continuous job; nothing in an ordinary one.
  void Finish();

  void SetLineObserver(LineObserver observer) { observer_ = std::move(observer); }

  const StreamTally &tally() const { return tally_; }
  int pages() const { return pages_; }
  int32_t pixelWidth() const { return pixelWidth_; }
  const PrintMode &mode() const { return mode_; }

 private:
  void Check(const char *call, int16_t result, const std::string &what);
  void Write(const char *call, const OutputChunkList *list);
  std::string Where() const;

  PrintMode mode_;
  bool continuous_;
  int32_t pixelWidth_;
  ChunkWriter write_;
  LineObserver observer_;
  OutputHandle context_ = nullptr;
  JobParams params_{};
  StreamTally tally_;
  int pages_ = 0;
  bool inPage_ = false;
  bool finished_ = false;
};

}  // namespace inkband::host

#endif
