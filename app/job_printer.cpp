/*
 * Picks the print mode and resolution of a job, checks its pages and turns them into the byte
 * stream for the device. JobPrinter takes pages either row by row (BeginPage, Row, EndPage) or as
 * a whole document through a pipeline; both ways the bytes come out in Write, which hands them to
 * the device, checks that it took them and copies them to the preview. Refusals and device
 * failures are thrown as JobError, which ReportJobError turns into the job's message and reason,
 * while Close and Cancel end a job without throwing. Messages of ended jobs are also touched by
 * the previews' threads, so one lock covers them; they can be saved to a file and put back.
 */
#include "job_printer.h"

#include <cups/raster.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <numeric>
#include <sstream>

#include <inkband/host/output_job.h>
#include <inkband/host/paper.h>

#include "app_context.h"
#include "inkband_driver.h"
#include "replaced_file.h"

namespace inkband::app {
namespace {

// Adds up the level counts of the input planes only: 3, 3, 3 and 2 give 11. ModesOf sorts by this
// sum. The mode must have at least inputPlanes counts.
int TotalLevels(const host::PrintMode &mode) {
  return std::accumulate(mode.levels.begin(), mode.levels.begin() + mode.inputPlanes, 0);
}

// Null when the job does not carry the setting. The text belongs to `options`, so it must not be
// used after them.
const char *Setting(const pappl_pr_options_t &options, const char *name) {
  return cupsGetOption(name, options.num_vendor, options.vendor);
}

// PAPPL hands out a job's message unlocked and frees it when it is set
// again. Once the job has ended only the app sets it (MarkDamaged), and it
// reads and sets it under this lock.
std::mutex endedMessages;

// Once a job's preview is drawn (after the job, see job_preview.h): a
// stream the reader rejects marks the job, if it is still in its printer's
// history.
void MarkDamaged(pappl_system_t *system, int printerId, int jobId, const PreviewSummary &summary) {
  if (summary.fault.empty()) return;
  // This runs on the preview's thread, possibly long after the job, so the job is looked up by its
  // numbers instead of through a kept pointer; it may have left the history.
  pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr);
  pappl_job_t *job = printer ? papplPrinterFindJob(printer, jobId) : nullptr;
  if (!job) return;
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The stream reader rejects the stream sent to the printer: %s.",
              summary.fault.c_str());
  const std::lock_guard<std::mutex> hold(endedMessages);
  const char *message = papplJobGetMessage(job);
  // Adds to the message the job ended with, as in "Printed 3 pages. The stream sent to the printer
  // is damaged: ...". The separating space is left out when there was no text.
  papplJobSetMessage(job, "%s%sThe stream sent to the printer is damaged: %s.", message ? message : "",
                     message && *message ? " " : "", summary.fault.c_str());
  papplJobSetReasons(job, PAPPL_JREASON_ERRORS_DETECTED, PAPPL_JREASON_NONE);
}

// The paper's line in pixels at `dpi`, as PageInPixels rounds it (the
// widest a path makes it).
int32_t PaperWidth(const pappl_media_col_t &media, int dpi) {
  return host::PageInPixels({media.size_width / 100.0, media.size_length / 100.0}, dpi).width;
}

// "A3" for a paper of ours, else its media name.
std::string PaperName(const pappl_media_col_t &media) {
  for (const host::NamedPaper &paper : host::NamedPapers()) {
    if (paper.pwgName == media.size_name) return std::string(paper.name);
  }
  return media.size_name;
}

// Sets the options to `dpi` with their raster header rebuilt as PAPPL 1.3
// builds it from the media (lengths in hundredths of millimetres, rounded
// down), the printable area's top and bottom swapped as PAPPL swaps them.
void SetResolution(pappl_pr_options_t &options, int dpi) {
  const pappl_media_col_t &media = options.media;
  const unsigned d = static_cast<unsigned>(dpi);
  // An inch is 2540 hundredths of a millimetre: 21000 (A4's width) at 600 dpi gives 4960, with the
  // fraction dropped. Negative lengths count as 0, since the sum is done unsigned.
  auto pixels = [d](int length) { return static_cast<unsigned>(std::max(length, 0)) * d / 2540; };
  cups_page_header2_t &h = options.header;
  options.printer_resolution[0] = options.printer_resolution[1] = dpi;
  h.HWResolution[0] = h.HWResolution[1] = d;
  h.cupsWidth = pixels(media.size_width);
  h.cupsHeight = pixels(media.size_length);
  // Rests on the cupsBitsPerPixel already in the header, which is left as it is: 4960 pixels of 24
  // bits make 14880 bytes.
  h.cupsBytesPerLine = (h.cupsWidth * h.cupsBitsPerPixel + 7) / 8;
  h.cupsInteger[CUPS_RASTER_PWG_ImageBoxLeft] = pixels(media.left_margin);
  h.cupsInteger[CUPS_RASTER_PWG_ImageBoxRight] = h.cupsWidth - pixels(media.right_margin);
  h.cupsInteger[CUPS_RASTER_PWG_ImageBoxTop] = h.cupsHeight - pixels(media.bottom_margin);
  h.cupsInteger[CUPS_RASTER_PWG_ImageBoxBottom] = pixels(media.top_margin);
}

// The finest of the printer's resolutions below `asked` at which the paper
// fits lines of `most` pixels, none when it fits at `asked` (or at no
// lower one); with the reason: "A3 paper is 14031 pixels wide at 1200 dpi,
// and the printer takes at most 11166 a line."
struct Narrowing {
  int dpi;
  std::string reason;
};
std::optional<Narrowing> NarrowerResolution(const pappl_pr_driver_data_t &data, const pappl_media_col_t &media,
                                            int asked, int32_t most) {
  if (asked <= 0 || PaperWidth(media, asked) <= most) return std::nullopt;
  int best = 0;
  for (int i = 0; i < data.num_resolution; ++i) {
    const int dpi = data.x_resolution[i];
    // Compares with the best so far, so the order of the list does not matter; only resolutions
    // equal in both directions count. With 300, 600 and 1200 dpi and a limit of 11166, A3 asked at
    // 1200 goes to 600, where its line is about half of 14031 pixels.
    if (dpi < asked && dpi > best && data.y_resolution[i] == dpi && PaperWidth(media, dpi) <= most) best = dpi;
  }
  if (best == 0) return std::nullopt;
  return Narrowing{best, PaperName(media) + " paper is " + std::to_string(PaperWidth(media, asked)) +
                             " pixels wide at " + std::to_string(asked) + " dpi, and the printer takes at most " +
                             std::to_string(most) + " a line."};
}

// The resolution of a job that names no printer-resolution, by its
// print-quality: draft at the printer's lowest, high at its highest, normal
// at its default resolution (printer-resolution-default, which the Printing
// Defaults page sets; PAPPL 1.3 takes the middle one and so ignores it).
int QualityResolution(const pappl_pr_driver_data_t &data, int quality) {
  // 0 means that the printer lists no resolution; FitResolution then leaves the job's own. The
  // picks for draft and high take the first and last entries, so the driver has to list
  // resolutions in rising order.
  if (data.num_resolution <= 0) return 0;
  if (quality == IPP_QUALITY_DRAFT) return data.x_resolution[0];
  if (quality == IPP_QUALITY_HIGH) return data.x_resolution[data.num_resolution - 1];
  // The default counts only if it is in the list; otherwise the middle entry is taken, the second
  // of three.
  for (int i = 0; i < data.num_resolution; ++i) {
    if (data.x_resolution[i] == data.x_default && data.y_resolution[i] == data.y_default) return data.x_default;
  }
  return data.x_resolution[data.num_resolution / 2];
}

}  // namespace

std::string EndedJobMessage(pappl_job_t *job) {
  // Canceled, aborted and completed are the highest IPP job states, so anything lower has not
  // ended. PAPPL can still replace the message of such a job without our lock, so it is not read.
  if (papplJobGetState(job) < IPP_JSTATE_CANCELED) return "";
  const std::lock_guard<std::mutex> hold(endedMessages);
  // Copied while the lock is held, because the next call that sets the message frees this text.
  const char *message = papplJobGetMessage(job);
  return message ? message : "";
}

bool SaveJobMessages(pappl_system_t *system, const std::string &path) {
  // PAPPL's iterators take plain function pointers, so the lambdas capture nothing and reach their
  // state through the void pointer. The outer one notes the printer's number for the lines of its
  // jobs.
  struct Lines {
    std::ostringstream text;
    int printer = 0;
  } lines;
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t *printer, void *data) {
        auto *lines = static_cast<Lines *>(data);
        lines->printer = papplPrinterGetID(printer);
        papplPrinterIterateAllJobs(
            printer,
            [](pappl_job_t *job, void *data) {
              auto *lines = static_cast<Lines *>(data);
              std::string message = EndedJobMessage(job);
              if (message.empty()) return;
              // The file holds one message a line, for example "2 15 Printed 3 pages.", so a line
              // break inside a message would split its entry.
              std::ranges::replace(message, '\n', ' ');
              lines->text << lines->printer << ' ' << papplJobGetID(job) << ' ' << message << '\n';
            },
            lines, 1, 1000000);
      },
      &lines);
  return ReplaceFileWith(path, lines.text.str());
}

void LoadJobMessages(pappl_system_t *system, const std::string &path) {
  std::ifstream file(path);
  int printerId = 0, jobId = 0;
  // Reads back the two numbers, skips the blank after them and takes the rest of the line as the
  // message. Reading stops at the first line that does not begin with two numbers.
  for (std::string message; file >> printerId >> jobId && std::getline(file >> std::ws, message);) {
    pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr);
    pappl_job_t *job = printer ? papplPrinterFindJob(printer, jobId) : nullptr;
    // A job that has not ended, or that already has a message, keeps what it has.
    if (job && papplJobGetState(job) >= IPP_JSTATE_CANCELED && EndedJobMessage(job).empty()) {
      papplJobSetMessage(job, "%s", message.c_str());
    }
  }
}

// Gives text such as "code1-a2-b0-c3-d0-e1". ModeFromKeyword compares against this same text, so a
// change of the format makes keywords stored earlier unknown.
std::string ModeKeyword(const host::ModeKeys &k) {
  return "code" + std::to_string(k.modeCode) + "-a" + std::to_string(k.keyA) + "-b" + std::to_string(k.keyB) + "-c" +
         std::to_string(k.keyC) + "-d" + std::to_string(k.keyD) + "-e" + std::to_string(k.keyE);
}

// Answers an entry of the host's own list, which the caller must not free, or null for an unknown
// keyword; "auto" is unknown here as well.
const host::PrintMode *ModeFromKeyword(std::string_view keyword) {
  for (const host::PrintMode &mode : host::SupportedModes()) {
    if (ModeKeyword(mode.keys) == keyword) return &mode;
  }
  return nullptr;
}

std::vector<const host::PrintMode *> ModesOf(host::ColourMode colour) {
  std::vector<const host::PrintMode *> modes;
  for (const host::PrintMode &mode : host::SupportedModes()) {
    if (mode.colour == colour) modes.push_back(&mode);
  }
  // Fewest levels first; the sort is stable, so modes with equal sums keep the order of the host's
  // list.
  std::ranges::stable_sort(modes, {}, [](const host::PrintMode *mode) { return TotalLevels(*mode); });
  return modes;
}

const host::PrintMode &ModeForQuality(host::ColourMode colour, ipp_quality_t quality) {
  // Draft takes the mode with the fewest levels. The colour must have at least one mode, as
  // front() of an empty list is undefined.
  if (quality == IPP_QUALITY_DRAFT) return *ModesOf(colour).front();
  return host::PreferredMode(colour);
}

const host::PrintMode &JobMode(host::ColourMode printer, const pappl_pr_options_t &options) {
  const pappl_color_mode_t grey = PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_BI_LEVEL |
                                  PAPPL_COLOR_MODE_AUTO_MONOCHROME | PAPPL_COLOR_MODE_PROCESS_MONOCHROME;
  // The colour modes are bits, so one test covers the four grey ones. A grey job prints with a K
  // mode on a colour printer too.
  const host::ColourMode colour = (options.print_color_mode & grey) ? host::ColourMode::K : printer;
  if (const char *keyword = Setting(options, kPrintModeAttribute)) {
    const host::PrintMode *mode = ModeFromKeyword(keyword);
    // A named mode counts only when it has the job's colour. A CMYK mode named in a monochrome job
    // is passed over, and the print quality decides instead.
    if (mode && mode->colour == colour) return *mode;
  }
  return ModeForQuality(colour, options.print_quality);
}

// The limit depends on the mode, through its lines per band. Throws for a width below 1 or above
// the limit and otherwise does nothing.
void CheckWidth(int32_t width, int dpi, const host::PrintMode &mode) {
  const int32_t most = host::MaxSafePixelWidth(mode.linesPerBand);
  if (width >= 1 && width <= most) return;
  char text[300];
  // The widths are also given in millimetres: 14031 pixels at 1200 dpi are 297 mm. Taking dpi as
  // at least 1 avoids a division by zero.
  std::snprintf(text, sizeof text,
                "The page is %d pixels wide (%.0f mm at %d dpi); the printer takes at most %d pixels a line "
                "(%.0f mm at %d dpi): print at a lower resolution or on narrower paper.",
                width, width * 25.4 / std::max(dpi, 1), dpi, most, most * 25.4 / std::max(dpi, 1), dpi);
  throw JobError(text, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR);
}

std::string FitResolution(pappl_job_t *job, pappl_pr_options_t &options, const host::PrintMode &mode) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(papplJobGetPrinter(job), &data);
  // Only a job that names no resolution gets the pick by print quality; one the job asked for
  // stays unless the paper is too wide for it.
  if (!papplJobGetAttribute(job, "printer-resolution")) {
    const int dpi = QualityResolution(data, options.print_quality);
    if (dpi > 0 && dpi != options.printer_resolution[0]) SetResolution(options, dpi);
  }
  // Read after the step above, so the narrowing starts from the resolution chosen by quality and
  // not from the one PAPPL had filled in.
  const int asked = options.printer_resolution[0];
  const std::optional<Narrowing> narrower =
      NarrowerResolution(data, options.media, asked, host::MaxSafePixelWidth(mode.linesPerBand));
  // An empty note means nothing was narrowed, even if the pick by quality changed the resolution.
  // Otherwise the note reads "600 dpi, not 1200: A3 paper is ...", in the form WithResolution
  // appends.
  if (!narrower) return "";
  SetResolution(options, narrower->dpi);
  const std::string note = std::to_string(narrower->dpi) + " dpi, not " + std::to_string(asked) + ": " + narrower->reason;
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing at %s", note.c_str());
  return note;
}

// Works out from the request alone, before there are print options, whether the job would have to
// be printed otherwise than asked. Answers the reason and adds the attributes at fault to
// `causes`, or answers "" and adds none. The attributes still belong to the request.
std::string FidelityConflict(pappl_printer_t *printer, ipp_t *request, std::vector<ipp_attribute_t *> &causes) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  const host::ColourMode printerColour = PrinterColour(printer);

  // The paper and resolution as papplJobCreatePrintOptions will work them
  // out: media-col, else media, else the printer's default paper; the
  // resolution asked, else the pick by print-quality.
  pappl_media_col_t media = data.media_default;
  ipp_attribute_t *mediaCol = ippFindAttribute(request, "media-col", IPP_TAG_BEGIN_COLLECTION);
  ipp_attribute_t *mediaName = mediaCol ? nullptr : ippFindAttribute(request, "media", IPP_TAG_ZERO);
  const pwg_media_t *paper = nullptr;
  if (mediaCol) {
    ipp_t *col = ippGetCollection(mediaCol, 0);
    // The IPP getters answer null or 0 for a missing attribute, so the nested lookups need no
    // checks between them. A size name goes before the dimensions.
    ipp_t *size = ippGetCollection(ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION), 0);
    if (const char *name = ippGetString(ippFindAttribute(col, "media-size-name", IPP_TAG_ZERO), 0, nullptr)) {
      paper = pwgMediaForPWG(name);
    } else if (size) {
      paper = pwgMediaForSize(ippGetInteger(ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER), 0),
                              ippGetInteger(ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER), 0));
    }
  } else if (mediaName) {
    paper = pwgMediaForPWG(ippGetString(mediaName, 0, nullptr));
  }
  // Values the printer does not support are PAPPL's to refuse.
  const auto supported = [&data](const pwg_media_t *size) {
    for (int i = 0; size && i < data.num_media; ++i) {
      if (std::strcmp(data.media[i], size->pwg) == 0) return true;
    }
    return false;
  };
  // Only a paper that was asked for is held against the list; with neither attribute given,
  // `paper` is null and the printer's default media stays in place.
  if ((mediaCol || mediaName) && !supported(paper)) return "";
  if (paper) {
    std::snprintf(media.size_name, sizeof media.size_name, "%s", paper->pwg);
    media.size_width = paper->width;
    media.size_length = paper->length;
  }
  ipp_attribute_t *resolution = ippFindAttribute(request, "printer-resolution", IPP_TAG_RESOLUTION);
  ipp_attribute_t *quality = ippFindAttribute(request, "print-quality", IPP_TAG_ENUM);
  int asked = 0;
  if (resolution) {
    int vertical = 0;
    ipp_res_t units;
    asked = ippGetResolution(resolution, 0, &vertical, &units);
    bool listed = false;
    // Both directions must match the same entry of the list. A resolution not listed or not given
    // per inch ends the check here.
    for (int i = 0; i < data.num_resolution; ++i) listed = listed || (data.x_resolution[i] == asked && data.y_resolution[i] == vertical);
    if (!listed || units != IPP_RES_PER_INCH) return "";
  } else if (data.num_resolution > 0) {
    const int q = quality ? ippGetInteger(quality, 0) : data.quality_default;
    if (q < IPP_QUALITY_DRAFT || q > IPP_QUALITY_HIGH) return "";
    asked = QualityResolution(data, q);
  }
  // The narrowest line any mode of the printer takes: a job in colour or in
  // black (the job's colour can rest on its document).
  int32_t most = INT32_MAX;
  for (host::ColourMode colour : {printerColour, host::ColourMode::K}) {
    // Takes the smallest limit of all these modes, so the check does not depend on which of them
    // the job ends up with.
    for (const host::PrintMode *mode : ModesOf(colour)) most = std::min(most, host::MaxSafePixelWidth(mode->linesPerBand));
  }
  if (const std::optional<Narrowing> narrower = NarrowerResolution(data, media, asked, most)) {
    // The attributes that led to the conflict, as far as the request has them; mediaName is null
    // whenever mediaCol is given.
    for (ipp_attribute_t *cause : {mediaCol, mediaName, resolution, quality}) {
      if (cause) causes.push_back(cause);
    }
    return narrower->reason + " The job asks not to be printed otherwise, and would print at " +
           std::to_string(narrower->dpi) + " dpi.";
  }

  // A print mode named outright must be one of the job's colour mode.
  ipp_attribute_t *named = ippFindAttribute(request, kPrintModeAttribute, IPP_TAG_ZERO);
  const char *keyword = ippGetString(named, 0, nullptr);
  if (keyword && std::strcmp(keyword, "auto") != 0) {
    ipp_attribute_t *colourMode = ippFindAttribute(request, "print-color-mode", IPP_TAG_KEYWORD);
    // Without print-color-mode in the request the printer's default decides whether the job is
    // grey.
    const std::string_view colour = colourMode ? ippGetString(colourMode, 0, nullptr) : "";
    const bool grey = colourMode ? colour == "monochrome" || colour == "bi-level" || colour == "auto-monochrome" ||
                                       colour == "process-monochrome"
                                 : (data.color_default & PAPPL_COLOR_MODE_MONOCHROME) != 0;
    const host::ColourMode jobColour = grey ? host::ColourMode::K : printerColour;
    const host::PrintMode *mode = ModeFromKeyword(keyword);
    if (!mode || mode->colour != jobColour) {
      causes.push_back(named);
      // The colour mode shares the blame when it made the job grey on a colour printer:
      // "monochrome" together with a CMYK mode reports both attributes.
      if (colourMode && grey && jobColour != printerColour) causes.push_back(colourMode);
      return std::string("The printer has no print mode '") + keyword + "' for " +
             std::string(host::ColourModeName(jobColour)) + " jobs. The job asks not to be printed otherwise.";
    }
  }
  return "";
}

std::string WithResolution(std::string summary, const std::string &note) {
  if (note.empty()) return summary;
  // Drops the full stop so that the note continues the sentence: "Printed 3 pages." becomes
  // "Printed 3 pages at 600 dpi, not 1200: ...". The note brings its own full stop.
  if (summary.ends_with('.')) summary.pop_back();
  return summary + " at " + note;
}

void CheckHeader(const cups_page_header2_t &h, const host::PrintMode &mode) {
  // Throws, so each check below can rely on those before it; after the switch, `channels` is 1 or
  // 3.
  auto refuse = [](const std::string &what) {
    throw JobError("Bad raster page: " + what + ".", PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
  };
  unsigned channels = 0;
  switch (h.cupsColorSpace) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
      channels = 1;
      break;
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_ADOBERGB:
      channels = 3;
      break;
    default:
      refuse("colour space " + std::to_string(h.cupsColorSpace) + " is neither grey nor RGB");
  }
  if (h.cupsBitsPerColor != 8 || h.cupsBitsPerPixel != 8 * channels) {
    refuse(std::to_string(h.cupsBitsPerColor) + " bits per colour and " + std::to_string(h.cupsBitsPerPixel) +
           " per pixel; the printer takes 8 bits per colour");
  }
  if (h.cupsWidth == 0 || h.cupsHeight == 0) refuse("the page has no pixels");
  // Lines must be packed, without padding: 4960 RGB pixels need exactly 14880 bytes. The product
  // is taken in 64 bits so that a huge width cannot wrap round to a matching number.
  if (static_cast<uint64_t>(h.cupsBytesPerLine) != static_cast<uint64_t>(h.cupsWidth) * channels) {
    refuse("lines of " + std::to_string(h.cupsBytesPerLine) + " bytes for " + std::to_string(h.cupsWidth) +
           " pixels of " + std::to_string(channels) + " bytes");
  }
  const unsigned dpi = h.HWResolution[0];
  if ((dpi != 300 && dpi != 600 && dpi != 1200) || h.HWResolution[1] != dpi) {
    refuse("resolution " + std::to_string(h.HWResolution[0]) + "x" + std::to_string(h.HWResolution[1]) +
           " dpi; the printer prints at 300, 600 or 1200 dpi");
  }
  if (h.cupsHeight > 1000000) refuse(std::to_string(h.cupsHeight) + " lines, more than a page can have");
  // Larger widths go in as 32768, because the cast could turn a very large unsigned value
  // negative.
  CheckWidth(h.cupsWidth > 32767 ? 32768 : static_cast<int32_t>(h.cupsWidth), static_cast<int>(dpi), mode);
}

JobPrinter::JobPrinter(pappl_job_t *job, pappl_device_t *device, int threads, const std::string &previews)
    : job_(job), device_(device), threads_(std::max(1, threads)) {
  pappl_devmetrics_t metrics{};
  // The device's counter may already stand above 0 when the job starts; Write counts from this
  // value.
  if (device_ && papplDeviceGetMetrics(device_, &metrics)) baseline_ = metrics.write_bytes;
  if (!previews.empty()) {
    pappl_printer_t *printer = papplJobGetPrinter(job);
    preview_ = std::make_unique<JobPreview>(
        previews, papplPrinterGetID(printer), papplJobGetID(job),
        [system = papplPrinterGetSystem(printer), printerId = papplPrinterGetID(printer),
         jobId = papplJobGetID(job)](const PreviewSummary &summary) { MarkDamaged(system, printerId, jobId, summary); });
  }
}

JobPrinter::~JobPrinter() = default;

// Pages of the same width and mode keys go into one open stream. A change of either finishes that
// stream and starts another. The callback holds `this`, so the object has to stay where it is
// while a stream is open.
void JobPrinter::Open(const host::PrintMode &mode, int32_t width) {
  if (printer_ && (printer_->job().pixelWidth() != width || !(printer_->job().mode().keys == mode.keys))) {
    printer_->Finish();
    printer_.reset();
  }
  if (!printer_) {
    printer_.emplace(mode, false, width, [this](std::span<const uint8_t> bytes) { Write(bytes); }, threads_);
  }
}

void JobPrinter::BeginPage(const host::PrintMode &mode, int32_t width) {
  // Open comes first, because it may finish an earlier stream whose last bytes do not belong to
  // this page. The preview then hears of the page before the printer writes any of it, so the
  // page's piece holds all its bytes.
  Open(mode, width);
  if (preview_) preview_->PageBegins(mode, width);
  printer_->BeginPage();
  inPage_ = true;
  rows_ = 0;
}

// Needs a BeginPage before it, as the open stream is used unchecked. The rows counted here become
// the height of the page's preview.
void JobPrinter::Row(std::span<const uint8_t> pixels, host::PixelFormat format) {
  printer_->Row(pixels, format);
  ++rows_;
}

void JobPrinter::EndPage() {
  if (!inPage_) return;
  // Cleared before the page is ended, so if that throws, Close does not try to end the page a
  // second time.
  inPage_ = false;
  // Goes before PageEnds, so that the last bytes of the page still fall into its piece of the
  // preview.
  printer_->EndPage();
  ++pages_;
  if (preview_) preview_->PageEnds(rows_);
}

bool JobPrinter::PrintDocument(const host::PrintMode &mode, int32_t width, int32_t height, size_t pages,
                               const host::PageOpener &open) {
  Open(mode, width);
  try {
    host::PagePipeline pipeline(*printer_, pages, height, open, threads_);
    for (size_t page = 0; page < pages; ++page) {
      // Cancelling is noticed between pages: a page begun is printed to its end. False leaves the
      // stream open for Close or Cancel to end.
      if (papplJobIsCanceled(job_)) return false;
      papplJobSetMessage(job_, "Printing page %d of %d.", static_cast<int>(page + 1), static_cast<int>(pages));
      if (preview_) preview_->PageBegins(mode, width);
      pipeline.PrintNext();
      ++pages_;
      if (preview_) preview_->PageEnds(height);
      // The number is added to the job's count, so each page passes 1 and not the total.
      papplJobSetImpressionsCompleted(job_, 1);
    }
  } catch (...) {
    // The stream may have stopped in the middle of a page. Close sees this flag and does not try
    // to end the page or the stream.
    broken_ = true;
    throw;
  }
  return true;
}

// Can throw, since ending the stream writes to the device. After it a further page opens a new
// stream, but the preview takes no more.
void JobPrinter::Finish() {
  if (printer_) {
    printer_->Finish();
    printer_.reset();
  }
  EndPreview();
}

void JobPrinter::EndPreview() noexcept {
  if (preview_) preview_->Finish();
}

// Can be called in whatever state the job is, also after Finish, when nothing is left to end. The
// preview is finished in each case, so a job that failed still gets pictures of what was sent.
void JobPrinter::Close() noexcept {
  try {
    if (!broken_) {
      EndPage();
      Finish();
    }
  } catch (const std::exception &) {
    // The device has stopped taking data: nothing more reaches it.
  }
  inPage_ = false;
  printer_.reset();
  EndPreview();
}

void JobPrinter::Cancel() noexcept {
  // Comes before the message because it may end an open page and count it.
  Close();
  papplJobSetMessage(job_, "Canceled after %d %s.", pages_, pages_ == 1 ? "page" : "pages");
}

std::string JobPrinter::Summary() const {
  return "Printed " + std::to_string(pages_) + (pages_ == 1 ? " page." : " pages.");
}

void JobPrinter::Write(std::span<const uint8_t> bytes) {
  // After a failure further bytes are dropped silently, so code that is still ending the job does
  // not raise the same error again.
  if (failed_ || device_ == nullptr || bytes.empty()) return;
  const ssize_t handed = papplDeviceWrite(device_, bytes.data(), bytes.size());
  // PAPPL may hold written bytes in a buffer; they have to go out before the counter read below
  // can tell what the device took.
  papplDeviceFlush(device_);
  pappl_devmetrics_t metrics{};
  papplDeviceGetMetrics(device_, &metrics);
  const int64_t took = static_cast<int64_t>(metrics.write_bytes - baseline_);
  // Checks the counter as well as the result of the write. With a baseline of 500, 1000 bytes
  // written before and a block of 200, the counter must stand at 1700 or more.
  if (handed < 0 || took < written_ + static_cast<int64_t>(bytes.size())) {
    failed_ = true;
    // Set to what the device did take of this block, so that the message gives the true count.
    written_ = std::max<int64_t>(written_, took);
    throw JobError("The printer stopped taking data after " + std::to_string(written_) + " bytes (page " +
                       std::to_string(pages_ + 1) + ").",
                   PAPPL_JREASON_ABORTED_BY_SYSTEM);
  }
  written_ += static_cast<int64_t>(bytes.size());
  // Only blocks the device took whole reach the preview, which keeps its offsets in step with
  // written_.
  if (preview_) preview_->Bytes(bytes);
}

std::unique_ptr<JobPrinter> MakeJobPrinter(pappl_job_t *job, pappl_device_t *device) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(papplJobGetPrinter(job), &data);
  const auto *context = static_cast<const AppContext *>(data.extension);
  int threads = context ? context->threads : 0;
  // 0 or less, also when the printer has no context, means one thread for each core available.
  // Without a context there are no previews either.
  if (threads <= 0) threads = host::AvailableCores();
  return std::make_unique<JobPrinter>(job, device, threads, context ? context->previewDirectory : std::string());
}

void ReportJobError(pappl_job_t *job, const std::exception &error) {
  pappl_jreason_t reason = PAPPL_JREASON_ABORTED_BY_SYSTEM;
  // A JobError brings its own reason; other exceptions, such as running out of memory, count as
  // aborted by the system.
  if (const auto *jobError = dynamic_cast<const JobError *>(&error)) reason = jobError->reason();
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", error.what());
  // The text goes in as an argument of "%s", because a percent sign in it would otherwise be read
  // as a format.
  papplJobSetMessage(job, "%s", error.what());
  papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
}

}  // namespace inkband::app
