// Previews of what a job really sent to its printer. While the job prints,
// every byte that goes to the device is kept in a file in the preview
// directory, page by page; each page is then decoded by the host's stream
// reader and drawn by its preview renderer (as `inkband inspect --png`
// draws a stream) on a thread of its own, into a PNG that stays beside the
// job's summary after the job: p<printer>-j<job>-<page>.png and
// p<printer>-j<job>.txt (written once every page is drawn). A stream the
// reader rejects is reported with the fault and its byte offset in the
// job's stream.
#ifndef INKBAND_APP_JOB_PREVIEW_H
#define INKBAND_APP_JOB_PREVIEW_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <inkband/host/preview.h>
#include <inkband/host/print_modes.h>

namespace inkband::app {

// What the summary file of a job holds.
struct PreviewSummary {
  int pages = 0;      // pages sent; the first kMostPages have a picture
  std::string fault;  // the first fault the reader found, "" for none
};

// File names in the preview directory; only numbers go into them.
std::string PreviewPagePath(const std::string &directory, int printer, int job, int page);
std::string PreviewSummaryPath(const std::string &directory, int printer, int job);
// Whether this process is drawing the job's pages: the kept stream of a job
// that is not was left by a server that stopped.
bool PreviewBeingDrawn(int printer, int job);
// The summary of a job, none when it has no previews.
std::optional<PreviewSummary> ReadPreviewSummary(const std::string &directory, int printer, int job);

// The largest value of each plane of a print mode: its full ink.
host::PreviewScale ScaleOfMode(const host::PrintMode &mode);

// Keeps a job's stream and draws its pages. Bytes, PageBegins and PageEnds
// come from the job's thread in the order the job writes; the pages are
// read back and drawn on a thread of the preview's own at idle priority, so
// that printing never waits for them: it goes on after the job has ended.
class JobPreview {
 public:
  using Done = std::function<void(const PreviewSummary &)>;
  // Nothing is kept when the directory cannot be written to. `done` is
  // called on the preview's thread once every page is drawn and the summary
  // written.
  JobPreview(std::string directory, int printer, int job, Done done = {});
  ~JobPreview();  // Finish()
  JobPreview(const JobPreview &) = delete;
  JobPreview &operator=(const JobPreview &) = delete;

  void Bytes(std::span<const uint8_t> bytes);
  // A page of `width` pixels begins; it ended after `height` rows. The
  // picture shows the whole sheet.
  void PageBegins(const host::PrintMode &mode, int32_t width);
  void PageEnds(int32_t height);
  // The job's stream is complete: what is left is drawn, then the summary
  // written and the kept stream removed.
  void Finish();

  static constexpr int kMostPages = 100;                          // pages drawn; later ones are only checked
  static constexpr int64_t kMostPageBytes = int64_t{256} << 20;  // larger pages are not read back

 private:
  struct Drawing;  // what the preview's thread works on; it outlives the preview
  void Flush();
  void Queue(int page, int32_t height);

  std::shared_ptr<Drawing> drawing_;  // none when nothing is kept
  std::vector<uint8_t> buffer_;
  int64_t written_ = 0;  // bytes of the stream so far
  int64_t pieceStart_ = 0;
  bool inPage_ = false, finished_ = false;
  host::PreviewScale scale_;
  int32_t width_ = 0;
  int pages_ = 0;
};

}  // namespace inkband::app

#endif
