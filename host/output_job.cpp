/*
 * Drives the output module through one print job and passes the bytes it produces to the caller's
 * writer. The constructor opens and initialises the module's context, then each page or section
 * runs BeginPage, Line for its lines and EndPage, and Finish closes the sequence. Calls out of
 * that order throw std::logic_error. Each call that yields chunks follows the same path: check the
 * result, write and tally the chunks, then tell the module that the output is complete.
 */
#include <inkband/host/output_job.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace inkband::host {

// The base class is initialised first, so the message can still use call before it is moved into
// call_. A result without a name is given by its number alone.
ModuleError::ModuleError(std::string call, int result, const std::string &what)
    : std::runtime_error(call + " answered " + std::to_string(result) +
                         (ResultName(result).empty() ? "" : " (" + ResultName(result) + ")") + " " + what),
      call_(std::move(call)),
      result_(result) {}

std::string ResultName(int result) {
  switch (result) {
    case ResultOk:
      return "ResultOk";
    case ResultOpened:
      return "ResultOpened";
    case ResultOpenFailed:
      return "ResultOpenFailed";
    case ResultInvalid:
      return "ResultInvalid";
    case ResultNoMemory:
      return "ResultNoMemory";
    case ResultOutOfSequence:
      return "ResultOutOfSequence";
    case ResultFailed:
      return "ResultFailed";
    default:
      return "";
  }
}

OutputJob::OutputJob(const PrintMode &mode, bool continuous, int32_t pixelWidth, ChunkWriter write)
    : mode_(mode), continuous_(continuous), pixelWidth_(pixelWidth), write_(std::move(write)) {
  // The module takes the width as an int16_t, hence the limit of 32767. Checking before OutputOpen
  // means there is no context to close when this throws.
  if (pixelWidth < 1 || pixelWidth > 32767) {
    throw std::invalid_argument("page width of " + std::to_string(pixelWidth) +
                                " pixels is outside 1 to 32767");
  }
  params_.modeCode = mode.keys.modeCode;
  params_.modeKeyA = mode.keys.keyA;
  params_.modeKeyB = mode.keys.keyB;
  params_.modeKeyC = mode.keys.keyC;
  params_.modeKeyD = mode.keys.keyD;
  params_.modeKeyE = mode.keys.keyE;
  params_.continuousFlag = continuous ? 1 : 0;
  params_.pixelWidth = static_cast<int16_t>(pixelWidth);
  const int16_t opened = OutputOpen(&context_);
  // Success here is ResultOpened, not ResultOk, which is why Check is not used.
  if (opened != ResultOpened) {
    context_ = nullptr;
    throw ModuleError("OutputOpen", opened, "when opening the job");
  }
  try {
    Check("OutputInitTwo", OutputInitTwo(&context_, &params_, OutputInterfaceVersion),
          "for the job (" + DescribeKeys(mode.keys) + ")");
  } catch (...) {
    OutputClose(&context_);  // the destructor does not run for a constructor that throws
    throw;
  }
}

OutputJob::~OutputJob() { OutputClose(&context_); }

std::string OutputJob::Where() const {
  // pages_ counts the finished pages, so the one in progress is the next number: after 2 finished
  // pages this says "page 3".
  return (continuous_ ? "section " : "page ") + std::to_string(pages_ + 1);
}

void OutputJob::Check(const char *call, int16_t result, const std::string &what) {
  if (result != ResultOk) throw ModuleError(call, result, what);
}

void OutputJob::Write(const char *call, const OutputChunkList *list) {
  if (list == nullptr) throw std::runtime_error(std::string(call) + " handed back no chunk list");
  // An empty list may come with a null chunk pointer; a list with chunks may not.
  if (list->count < 0 || list->count > OutputMaxChunks || (list->count > 0 && list->chunks == nullptr)) {
    throw std::runtime_error(std::string(call) + " handed back a chunk list of " + std::to_string(list->count) +
                             " chunks");
  }
  for (int i = 0; i < list->count; ++i) {
    const OutputChunk &chunk = list->chunks[i];
    // Empty chunks are passed over before their pointer is looked at, so they may have none.
    if (chunk.length == 0) continue;
    if (chunk.data == nullptr) throw std::runtime_error(std::string(call) + " handed back a chunk without data");
    const std::span<const uint8_t> bytes(chunk.data, chunk.length);
    // The tally follows the write, so a chunk whose write throws is not counted.
    write_(bytes);
    tally_.Feed(bytes);
  }
}

void OutputJob::BeginPage() {
  if (inPage_ || finished_) throw std::logic_error("BeginPage out of order");
  // The same parameters set up every page or section, so the mode and width stay fixed for the
  // whole job.
  Check("OutputInitPart", OutputInitPart(&context_, &params_), "setting up " + Where());
  inPage_ = true;
}

void OutputJob::Line(int32_t lineNumber, std::span<uint8_t *const> planes) {
  if (!inPage_) throw std::logic_error("Line outside a page");
  if (planes.size() != static_cast<size_t>(mode_.inputPlanes)) throw std::logic_error("wrong plane count");
  // Two 4-bit pixels share a byte, and an odd last pixel takes one of its own: 5 pixels need (5 +
  // 1) / 2 = 3 bytes.
  const size_t bytes = (static_cast<size_t>(pixelWidth_) + 1) / 2;
  ProduceRequest request{};
  request.lineNumber = lineNumber;
  for (size_t p = 0; p < planes.size(); ++p) {
    request.plane[p].data = planes[p];
    request.plane[p].pixelCount = static_cast<int16_t>(pixelWidth_);
  }
  // The observer sees the planes before the module is handed them; a plane without ink arrives as
  // an empty span.
  if (observer_) {
    std::vector<std::span<const uint8_t>> seen;
    for (uint8_t *plane : planes) seen.push_back(plane ? std::span<const uint8_t>(plane, bytes) : std::span<const uint8_t>());
    observer_(lineNumber, seen);
  }
  OutputChunkList *list = nullptr;
  Check("OutputProduceThree", OutputProduceThree(&context_, &request, &list),
        "for line " + std::to_string(lineNumber) + " of " + Where());
  Write("OutputProduceThree", list);
  Check("OutputCompleteThree", OutputCompleteThree(&context_), "after line " + std::to_string(lineNumber) + " of " + Where());
}

void OutputJob::EndPage(int32_t lines) {
  if (!inPage_) throw std::logic_error("EndPage outside a page");
  OutputChunkList *list = nullptr;
  if (continuous_) {
    // The form feed sends the bands below its line count: round it up to a
    // whole band so that the section's last band goes out with it.
    const int64_t band = mode_.linesPerBand;
    // With 8 lines to a band, 20 lines become (20 + 7) / 8 * 8 = 24. The sum is done in 64 bits,
    // and the result is capped at the largest whole band an int32_t can hold.
    const int64_t rounded = (static_cast<int64_t>(lines) + band - 1) / band * band;
    const int32_t past = static_cast<int32_t>(std::min<int64_t>(rounded, INT32_MAX / band * band));
    Check("OutputFormFeedThree", OutputFormFeedThree(&context_, &list, past), "ending " + Where());
    Write("OutputFormFeedThree", list);
    Check("OutputCompleteThree", OutputCompleteThree(&context_), "after the form feed of " + Where());
  } else {
    Check("OutputFlushThree", OutputFlushThree(&context_, &list), "ending " + Where());
    Write("OutputFlushThree", list);
    Check("OutputCompleteThree", OutputCompleteThree(&context_), "after the flush of " + Where());
  }
  // Reached only when every call above succeeded: after a failure the page still counts as open,
  // and BeginPage and Finish refuse to go on.
  inPage_ = false;
  ++pages_;
}

void OutputJob::Finish() {
  if (inPage_) throw std::logic_error("Finish inside a page");
  if (finished_) return;
  // Set before the flush, so that a second call after a failed one returns without flushing again.
  finished_ = true;
  // In a job of separate pages each EndPage has already flushed its own output.
  if (!continuous_) return;
  OutputChunkList *list = nullptr;
  Check("OutputFlushThree", OutputFlushThree(&context_, &list), "ending the continuous job");
  Write("OutputFlushThree", list);
  Check("OutputCompleteThree", OutputCompleteThree(&context_), "after the flush of the continuous job");
}

}  // namespace inkband::host
