// What every way into the printer shares (raster callbacks, the PDF filter,
// the test page): the print mode a job's options ask for, the checks on a
// page's size and raster header, and JobPrinter, which halftones RGB rows
// through the host library and hands each module call's chunks to the
// device before the next call.
#ifndef INKBAND_APP_JOB_PRINTER_H
#define INKBAND_APP_JOB_PRINTER_H

#include <pappl/pappl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <inkband/host/page_pipeline.h>
#include <inkband/host/page_printer.h>
#include <inkband/host/print_modes.h>

#include "job_preview.h"

namespace inkband::app {

// A job that cannot go on: the message for job-state-message and the
// job-state-reasons value that names the cause.
class JobError : public std::runtime_error {
 public:
  JobError(const std::string &message, pappl_jreason_t reason) : std::runtime_error(message), reason_(reason) {}
  pappl_jreason_t reason() const { return reason_; }

 private:
  pappl_jreason_t reason_;
};

// The vendor attribute naming a print mode explicitly ("auto": by print-quality).
inline constexpr const char *kPrintModeAttribute = "inkband-print-mode";

// "code0-a2-b5-c2-d0-e0" for a mode's keys, an IPP keyword; and back.
std::string ModeKeyword(const host::ModeKeys &keys);
const host::PrintMode *ModeFromKeyword(std::string_view keyword);

// The modes of a colour mode ordered from fewest to most tone levels.
std::vector<const host::PrintMode *> ModesOf(host::ColourMode colour);

// The mode for a colour mode at a print quality: draft takes the one with
// the fewest tone levels, normal and high the one with the most.
const host::PrintMode &ModeForQuality(host::ColourMode colour, ipp_quality_t quality);

// The mode a job prints with on a printer of colour mode `printer`:
// monochrome prints in K; otherwise the printer's colour mode, by the
// vendor attribute when it names one of its modes, else by print-quality.
const host::PrintMode &JobMode(host::ColourMode printer, const pappl_pr_options_t &options);

// Throws JobError when a line of `width` pixels is more than the module can
// take at this mode; the message names the paper and resolution.
void CheckWidth(int32_t width, int dpi, const host::PrintMode &mode);

// Sets the resolution of a job that names no printer-resolution by its
// print-quality (draft 300 dpi, normal the printer's default resolution, high
// 1200 dpi). Then lowers the resolution of a job whose paper is too wide for
// the module at it (high: A3 is too wide at 1200 dpi) to the finest of
// the printer's resolutions at which it fits; the options' raster header is
// rebuilt to match, for PAPPL's picture layout. Answers what was done, for
// the job's message ("600 dpi, not 1200: ...", "" when the job prints as it
// asked); logs it. Paper that fits at no resolution is left as it is, for
// CheckWidth to refuse.
std::string FitResolution(pappl_job_t *job, pappl_pr_options_t &options, const host::PrintMode &mode);

// What keeps a job request from printing exactly as it asks, checked when
// the client sets ipp-attribute-fidelity (PAPPL checks the values it knows
// of): a paper too wide for the module at the job's resolution, which
// FitResolution would print at a lower one, or a print mode the job's
// colour mode does not have, which JobMode would replace. Answers "" when
// the job prints as it asks; else why not, with the request's attributes
// that make it so added to `causes`.
std::string FidelityConflict(pappl_printer_t *printer, ipp_t *request, std::vector<ipp_attribute_t *> &causes);

// PAPPL 1.3's state file keeps the job history without the jobs' messages:
// they are kept in a file of their own ("<printer-id> <job-id> <message>" a
// line), saved with the state and given back to the ended jobs once the
// state is loaded, so that the reason a job failed outlives a restart.
bool SaveJobMessages(pappl_system_t *system, const std::string &path);
void LoadJobMessages(pappl_system_t *system, const std::string &path);

// A job's closing message with FitResolution's note: "Printed 1 page at 600
// dpi, not 1200: ...".
std::string WithResolution(std::string summary, const std::string &note);

// Checks a page's raster header before any line of it is read: 8-bit grey
// or RGB, a line length that matches width and depth, a size in bounds.
void CheckHeader(const cups_page_header2_t &header, const host::PrintMode &mode);

// Prints the pages of one job to a device through the host library: rows
// pushed one at a time, as PAPPL hands them over, or a document's pages
// drawn a few ahead on worker threads (a PagePipeline, as `inkband print`
// prints). Halftoning runs on worker threads either way. The chunks of every
// module call go to the device as they come; when the device takes fewer
// bytes than it was handed, the job stops with a JobError and nothing more
// is written.
class JobPrinter {
 public:
  // threads: for drawing and halftoning, 1 for none but the caller's.
  // previews: the directory for the job's previews (job_preview.h), "" for none.
  JobPrinter(pappl_job_t *job, pappl_device_t *device, int threads, const std::string &previews);
  ~JobPrinter();
  JobPrinter(const JobPrinter &) = delete;
  JobPrinter &operator=(const JobPrinter &) = delete;

  // Starts a page `width` pixels wide. A page of another width or mode than
  // the one before ends that module job and starts a new one.
  void BeginPage(const host::PrintMode &mode, int32_t width);
  // The page's next row, top to bottom: width pixels of RGB or grey.
  void Row(std::span<const uint8_t> pixels, host::PixelFormat format = host::PixelFormat::Rgb8);
  void EndPage();  // after the rows given; also ends a page cut short (canceled) cleanly

  // `pages` pages of `height` rows, page i drawn by open(i) on a worker
  // thread. A cancelled job stops at the end of a page: answers false.
  bool PrintDocument(const host::PrintMode &mode, int32_t width, int32_t height, size_t pages,
                     const host::PageOpener &open);

  void Finish();  // ends the module job
  // After a failure or a cancel: ends the page at the last row given and the
  // module job, so that the stream ends cleanly as far as the device takes
  // it (a document page cut short by a failure stays cut: the pipeline
  // cannot carry it on). Never throws.
  void Close() noexcept;
  // After a cancel: Close, and the job's message says how far it got
  // ("Canceled after 2 pages.").
  void Cancel() noexcept;

  bool inPage() const { return inPage_; }
  int pages() const { return pages_; }
  std::string Summary() const;  // "Printed 3 pages."

 private:
  void Open(const host::PrintMode &mode, int32_t width);
  void Write(std::span<const uint8_t> bytes);  // the module job's ChunkWriter
  void EndPreview() noexcept;                  // hands the rest of the stream to the preview

  pappl_job_t *job_;
  pappl_device_t *device_;
  int threads_;
  std::optional<host::PagePrinter> printer_;
  std::unique_ptr<JobPreview> preview_;  // none when the server keeps no previews
  int64_t written_ = 0;  // bytes the device took for this job
  size_t baseline_ = 0;  // the device's byte count before this job
  bool failed_ = false, inPage_ = false;
  int32_t rows_ = 0;     // of the page being printed
  bool broken_ = false;  // a document page failed halfway: the module job cannot go on
  int pages_ = 0;
};

// A JobPrinter for a job as the server is set up: the threads option (else
// the cores the server may run on) and the preview directory.
std::unique_ptr<JobPrinter> MakeJobPrinter(pappl_job_t *job, pappl_device_t *device);

// The message of a job that has ended, "" for one that has not.
std::string EndedJobMessage(pappl_job_t *job);

// Sets the job's message and reasons for an error and logs it.
void ReportJobError(pappl_job_t *job, const std::exception &error);

}  // namespace inkband::app

#endif
