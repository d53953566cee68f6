#include "filters.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include <inkband/host/paper.h>
#include <inkband/host/pdf_document.h>
#include <inkband/host/test_page.h>

#include <inkband/host/pictures.h>

#include "inkband_driver.h"
#include "job_file.h"
#include "job_printer.h"

namespace inkband::app {
namespace {

constexpr char kTestPageMagic[] = "%inkband-test-page\n";

bool NamesOrientation(pappl_job_t *job) { return papplJobGetAttribute(job, "orientation-requested") != nullptr; }

// A job's page in pixels with its margins, and its print mode, as the job's
// options give them; at a lower resolution than they ask where the paper is
// too wide at theirs (`note` says so, for the job's message).
struct Paper {
  host::PageGeometry page;
  const host::PrintMode *mode;
  std::string note;
};

Paper PaperOf(pappl_job_t *job, pappl_pr_options_t &options) {
  Paper paper;
  paper.mode = &JobMode(PrinterColour(papplJobGetPrinter(job)), options);
  paper.note = FitResolution(job, options, *paper.mode);
  const int dpi = options.printer_resolution[0] > 0 ? options.printer_resolution[0] : 600;
  const pappl_media_col_t &media = options.media;  // lengths in hundredths of millimetres
  const host::Margins margins{media.left_margin / 100.0, media.top_margin / 100.0, media.right_margin / 100.0,
                              media.bottom_margin / 100.0};
  paper.page = host::PageInPixels({media.size_width / 100.0, media.size_length / 100.0}, dpi,
                                  host::Orientation::Portrait, margins);
  if (paper.page.height < 1 || paper.page.height > 1000000) {
    throw JobError("The paper size " + std::string(media.size_name) + " cannot be printed.",
                   PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR);
  }
  CheckWidth(paper.page.width, dpi, *paper.mode);
  return paper;
}

// How document pages lie on the sheet, from print-scaling and
// orientation-requested: fitted into the printable area (fit), covering the
// whole sheet and cropped (fill), at their own size and cropped (none), or
// at their own size unless that is too large for the printable area (auto,
// auto-fit); centred. A job that names no orientation has a page turned a
// quarter anticlockwise when its long side lies across the area's.
host::PdfLayoutFn DocumentLayout(pappl_job_t *job, const pappl_pr_options_t &options, const host::PageGeometry &sheet) {
  int turns = -1;  // clockwise quarters; -1: by the page's shape
  if (NamesOrientation(job)) {
    switch (options.orientation_requested) {
      case IPP_ORIENT_PORTRAIT: turns = 0; break;
      case IPP_ORIENT_LANDSCAPE: turns = 3; break;
      case IPP_ORIENT_REVERSE_LANDSCAPE: turns = 1; break;
      case IPP_ORIENT_REVERSE_PORTRAIT: turns = 2; break;
      default: break;
    }
  }
  const pappl_scaling_t scaling = options.print_scaling;
  return [sheet, turns, scaling](double width, double height, bool turnable) {
    const double areaWidth = std::max<int32_t>(1, sheet.printableWidth);
    const double areaHeight = std::max<int32_t>(1, sheet.printableHeight);
    host::PdfLayout layout;
    layout.quarterTurns = !turnable ? 0
                          : turns >= 0 ? turns
                          : width != height && (width > height) != (areaWidth > areaHeight) ? 3 : 0;
    if (layout.quarterTurns & 1) std::swap(width, height);
    const double fit = std::min(areaWidth / width, areaHeight / height);
    const bool fill = scaling & PAPPL_SCALING_FILL;
    if (fill) {
      layout.scale = std::max(sheet.width / width, sheet.height / height);
    } else if (scaling & PAPPL_SCALING_NONE) {
      layout.scale = 1;
    } else if (scaling & PAPPL_SCALING_FIT) {
      layout.scale = fit;
    } else {
      layout.scale = std::min(fit, 1.0);
    }
    layout.width = std::max<int32_t>(1, static_cast<int32_t>(std::lround(width * layout.scale)));
    layout.height = std::max<int32_t>(1, static_cast<int32_t>(std::lround(height * layout.scale)));
    if (fill) {
      layout.left = (sheet.width - layout.width) / 2;
      layout.top = (sheet.height - layout.height) / 2;
    } else {
      layout.left = sheet.left + (static_cast<int32_t>(areaWidth) - layout.width) / 2;
      layout.top = sheet.top + (static_cast<int32_t>(areaHeight) - layout.height) / 2;
    }
    return layout;
  };
}

// Prints `copies` copies of `perCopy` pages, page i of them all drawn by
// open(i), stopping at a page's end when the job is cancelled. The job's
// impressions are those of one copy, as IPP counts them.
bool PrintPages(pappl_job_t *job, pappl_device_t *device, const Paper &paper, size_t perCopy, size_t copies,
                const host::PageOpener &open) {
  const std::unique_ptr<JobPrinter> printer = MakeJobPrinter(job, device);
  const size_t count = perCopy * copies;
  papplJobSetImpressions(job, static_cast<int>(perCopy));
  try {
    if (!printer->PrintDocument(*paper.mode, paper.page.width, paper.page.height, count, open)) {
      printer->Cancel();
      return false;
    }
    printer->Finish();
  } catch (const std::exception &error) {
    printer->Close();
    ReportJobError(job, error);
    return false;
  }
  papplJobSetMessage(job, "%s", WithResolution(printer->Summary(), paper.note).c_str());
  return true;
}

struct Options {
  Options(pappl_job_t *job, unsigned pages, bool colour = true)
      : value(papplJobCreatePrintOptions(job, pages,
                                         colour && PrinterColour(papplJobGetPrinter(job)) != host::ColourMode::K)) {}
  ~Options() { papplJobDeletePrintOptions(value); }
  pappl_pr_options_t *value;
};

bool PdfFilter(pappl_job_t *job, pappl_device_t *device, void *) {
  NameJobFile(job);
  std::unique_ptr<host::PdfDocument> document;
  try {
    document = std::make_unique<host::PdfDocument>(papplJobGetFilename(job));
  } catch (const std::exception &error) {
    ReportJobError(job, JobError(std::string("Cannot print the document: ") + error.what() + ".",
                                 PAPPL_JREASON_DOCUMENT_FORMAT_ERROR));
    return false;
  }
  const int count = document->pages();
  Options options(job, static_cast<unsigned>(count));
  try {
    const Paper paper = PaperOf(job, *options.value);
    const host::PdfLayoutFn layout = DocumentLayout(job, *options.value, paper.page);
    // The pages of the range that the document has; none when the range
    // begins past its end.
    const int first = static_cast<int>(std::clamp(options.value->first_page, 1u, static_cast<unsigned>(count) + 1));
    const int last = static_cast<int>(std::min(options.value->last_page, static_cast<unsigned>(count)));
    if (first > last) {
      papplJobSetMessage(job, "Printed 0 pages: the document has %d, and the page range begins past them.", count);
      return true;
    }
    const int copies = std::clamp(options.value->copies, 1, 999);
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "PDF of %d pages: pages %d to %d, %d %s, %dx%d pixels at %d dpi.", count,
                first, last, copies, copies == 1 ? "copy" : "copies", paper.page.width, paper.page.height, paper.page.dpi);
    // Every copy of the range, page after page; pages are drawn on worker
    // threads, each with a reader of the document of its own.
    const int perCopy = last - first + 1;
    return PrintPages(job, device, paper, static_cast<size_t>(perCopy), static_cast<size_t>(copies), [&](size_t index) {
      return document->Page(first - 1 + static_cast<int>(index % perCopy), paper.page, layout);
    });
  } catch (const std::exception &error) {
    ReportJobError(job, error);
    return false;
  }
}

bool TestPageFilter(pappl_job_t *job, pappl_device_t *device, void *) {
  NameJobFile(job);
  Options options(job, 1);
  try {
    const Paper paper = PaperOf(job, *options.value);
    const host::PrintMode &mode = *paper.mode;
    std::string caption = std::string(options.value->media.size_name) + " " + std::to_string(paper.page.dpi) +
                          " DPI " + std::string(host::ColourModeName(mode.colour)) + " " + ModeKeyword(mode.keys);
    for (char &ch : caption) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const host::PageGeometry size = paper.page;
    return PrintPages(job, device, paper, 1, 1, [&](size_t) {
      return std::make_unique<host::TestPage>(size.width, size.height, size.dpi, caption);
    });
  } catch (const std::exception &error) {
    ReportJobError(job, error);
    return false;
  }
}

// A picture in the depth of the job's raster lines: grey (Rec. 601 luma,
// as the halftoner takes it) or RGB.
std::vector<uint8_t> InDepth(std::vector<uint8_t> rgb, int depth) {
  if (depth == 3) return rgb;
  const size_t pixels = rgb.size() / 3;
  for (size_t i = 0; i < pixels; ++i) {
    rgb[i] = static_cast<uint8_t>((299 * rgb[3 * i] + 587 * rgb[3 * i + 1] + 114 * rgb[3 * i + 2] + 500) / 1000);
  }
  rgb.resize(pixels);
  return rgb;
}

const char *MimeType(const unsigned char *header, size_t size, void *) {
  const size_t magic = sizeof kTestPageMagic - 1;
  if (size >= magic && std::memcmp(header, kTestPageMagic, magic) == 0) return kTestPageFormat;
  return nullptr;
}

struct RasterFile {
  explicit RasterFile(const char *path)
      : fd(open(path, O_RDONLY | O_CLOEXEC)), raster(fd >= 0 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr) {}
  ~RasterFile() {
    if (raster) cupsRasterClose(raster);
    if (fd >= 0) close(fd);
  }
  RasterFile(const RasterFile &) = delete;
  RasterFile &operator=(const RasterFile &) = delete;
  int fd;
  cups_raster_t *raster;
};

JobError BadRaster(const std::string &what) {
  return JobError("Bad raster document: " + what + ".", PAPPL_JREASON_DOCUMENT_FORMAT_ERROR);
}

// One copy of the raster document: the pages in [first, last] printed, the
// others read past.
void PrintRasterCopy(pappl_job_t *job, JobPrinter &printer, const host::PrintMode &mode, unsigned first,
                     unsigned last) {
  const RasterFile file(papplJobGetFilename(job));
  if (!file.raster) throw BadRaster("it cannot be read");
  cups_page_header2_t header;
  std::vector<uint8_t> line;
  unsigned page = 0;
  while (cupsRasterReadHeader2(file.raster, &header)) {
    ++page;
    try {
      CheckHeader(header, mode);
    } catch (const JobError &error) {
      throw JobError("Page " + std::to_string(page) + ": " + error.what(), error.reason());
    }
    if (page == 1 && header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] > 0) {
      papplJobSetImpressions(job, static_cast<int>(header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount]));
    }
    const bool wanted = page >= first && page <= last;
    const host::PixelFormat format = header.cupsBitsPerPixel == 8 ? host::PixelFormat::Grey8 : host::PixelFormat::Rgb8;
    line.resize(header.cupsBytesPerLine);
    if (wanted) {
      papplJobSetMessage(job, "Printing page %u.", page);
      printer.BeginPage(mode, static_cast<int32_t>(header.cupsWidth));
    }
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      if (papplJobIsCanceled(job)) return;
      if (cupsRasterReadPixels(file.raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
        throw BadRaster("page " + std::to_string(page) + " ends after " + std::to_string(y) + " of its " +
                        std::to_string(header.cupsHeight) + " lines");
      }
      if (wanted) printer.Row(line, format);
    }
    if (wanted) {
      printer.EndPage();
      papplJobSetImpressionsCompleted(job, 1);
    }
  }
  if (page == 0) throw BadRaster("it holds no page");
}

}  // namespace

bool RasterFilter(pappl_job_t *job, pappl_device_t *device, void *) {
  NameJobFile(job);
  Options options(job, 0);
  const std::unique_ptr<JobPrinter> owned = MakeJobPrinter(job, device);
  JobPrinter &printer = *owned;
  try {
    const host::PrintMode &mode = JobMode(PrinterColour(papplJobGetPrinter(job)), *options.value);
    const int copies = std::clamp(options.value->copies, 1, 999);
    for (int copy = 0; copy < copies && !papplJobIsCanceled(job); ++copy) {
      PrintRasterCopy(job, printer, mode, options.value->first_page, options.value->last_page);
    }
    if (papplJobIsCanceled(job)) {
      printer.Cancel();
      return false;
    }
    printer.Finish();
  } catch (const std::exception &error) {
    printer.Close();
    ReportJobError(job, error);
    return false;
  }
  papplJobSetMessage(job, "%s", printer.Summary().c_str());
  return true;
}

bool PictureFilter(pappl_job_t *job, pappl_device_t *device, void *) {
  host::Picture picture;
  try {
    const std::string path = papplJobGetFilename(job);
    const host::InputFormat format = host::SniffFormat(path);
    if (format != host::InputFormat::Jpeg && format != host::InputFormat::Png) {
      throw std::runtime_error(std::string("the document is ") + host::FormatName(format) + ", not JPEG or PNG");
    }
    picture = std::move(host::LoadPictures(path, format).front());
  } catch (const std::exception &error) {
    NameJobFile(job);  // else named as the raster job starts (inkband_driver.cpp)
    ReportJobError(job, JobError(std::string("Cannot print the picture: ") + error.what() + ".",
                                 PAPPL_JREASON_DOCUMENT_FORMAT_ERROR));
    return false;
  }
  bool colour = false;
  for (size_t i = 0; i + 2 < picture.rgb.size() && !colour; i += 3) {
    colour = picture.rgb[i] != picture.rgb[i + 1] || picture.rgb[i + 1] != picture.rgb[i + 2];
  }
  Options options(job, 1, colour);
  const std::string note =
      FitResolution(job, *options.value, JobMode(PrinterColour(papplJobGetPrinter(job)), *options.value));
  // A job that names no orientation has PAPPL turn the picture by its
  // shape, as DocumentLayout turns a PDF page (the options hold the
  // printer's default, portrait).
  if (!NamesOrientation(job)) options.value->orientation_requested = IPP_ORIENT_NONE;
  const int depth = options.value->header.cupsBitsPerPixel == 8 ? 1 : 3;
  const std::vector<uint8_t> pixels = InDepth(std::move(picture.rgb), depth);
  // PAPPL takes one resolution for both directions; none when they differ.
  const int ppi = std::lround(picture.dpiX) == std::lround(picture.dpiY) ? static_cast<int>(std::lround(picture.dpiX)) : 0;
  const bool photo = std::strcmp(papplJobGetFormat(job), "image/jpeg") == 0;  // smoothed when scaled, as PAPPL does
  if (!papplJobFilterImage(job, device, options.value, pixels.data(), picture.width, picture.height, depth, ppi,
                           photo)) {
    return false;
  }
  // The message the job's end left (driver's EndJob), with the resolution.
  const char *done = papplJobGetMessage(job);
  if (!note.empty()) papplJobSetMessage(job, "%s", WithResolution(done ? done : "", note).c_str());
  return true;
}

bool Printable(const char *format) {
  for (const char *printable :
       {"application/pdf", "image/jpeg", "image/png", "image/pwg-raster", "image/urf", kTestPageFormat}) {
    if (format && std::strcmp(format, printable) == 0) return true;
  }
  return false;
}

void AddFilters(pappl_system_t *system) {
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", PdfFilter, nullptr);
  papplSystemAddMIMEFilter(system, kTestPageFormat, "image/pwg-raster", TestPageFilter, nullptr);
  // Used once raster jobs are spooled (see pappl_mends.cpp); PAPPL streams them otherwise.
  papplSystemAddMIMEFilter(system, "image/pwg-raster", "image/pwg-raster", RasterFilter, nullptr);
  papplSystemAddMIMEFilter(system, "image/urf", "image/pwg-raster", RasterFilter, nullptr);
  papplSystemSetMIMECallback(system, MimeType, nullptr);
}

std::string WriteTestPageFile(const std::string &directory) {
  const std::string path = directory + "/inkband-test-page.txt";
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << kTestPageMagic << "The inkband test page, drawn at the printer's paper size and resolution.\n";
  file.close();
  return file ? path : "";
}

}  // namespace inkband::app
