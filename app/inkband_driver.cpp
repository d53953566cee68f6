#include "inkband_driver.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <inkband/host/paper.h>

#include "app_context.h"
#include "job_file.h"
#include "job_printer.h"

namespace inkband::app {
namespace {

constexpr DriverEntry kDrivers[] = {
    {"inkband_k", "inkband K inkjet (black)", host::ColourMode::K},
    {"inkband_cmyk", "inkband CMYK inkjet", host::ColourMode::Cmyk},
    {"inkband_cmy", "inkband CMY inkjet", host::ColourMode::Cmy},
    {"inkband_six", "inkband six-colour inkjet", host::ColourMode::Six},
};

constexpr int kMargin = 300;  // 3 mm on every side, in hundredths of millimetres
constexpr int kPagesPerMinuteBlack = 125, kPagesPerMinuteColour = 109;
constexpr int kResolutions[] = {300, 600, 1200};

// State of a raster job between PAPPL's callbacks.
struct RasterJob {
  RasterJob(pappl_job_t *job, pappl_device_t *device) : owned(MakeJobPrinter(job, device)), printer(*owned) {}
  std::unique_ptr<JobPrinter> owned;
  JobPrinter &printer;
  bool broken = false;  // a callback failed: nothing more is printed
  unsigned width = 0, height = 0;
  host::PixelFormat format = host::PixelFormat::Rgb8;
  size_t lineBytes = 0;
};

RasterJob *Raster(pappl_job_t *job) { return static_cast<RasterJob *>(papplJobGetData(job)); }

bool Fail(pappl_job_t *job, RasterJob *raster, const std::exception &error) {
  if (raster) raster->broken = true;
  ReportJobError(job, error);
  return false;
}

bool StartJob(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device) {
  NameJobFile(job);
  try {
    papplJobSetData(job, new RasterJob(job, device));
    return true;
  } catch (const std::exception &error) {
    return Fail(job, nullptr, error);
  }
}

// PAPPL's picture filter goes on to the next copy after a cancel: no page
// starts once the job is cancelled.
bool StartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *, unsigned page) {
  RasterJob *raster = Raster(job);
  if (!raster || raster->broken) return false;
  if (papplJobIsCanceled(job)) {
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Canceled: no more pages are started.");
    return false;
  }
  try {
    const cups_page_header2_t &header = options->header;
    const host::PrintMode &mode = JobMode(PrinterColour(papplJobGetPrinter(job)), *options);
    CheckHeader(header, mode);
    raster->width = header.cupsWidth;
    raster->height = header.cupsHeight;
    raster->format = header.cupsBitsPerPixel == 8 ? host::PixelFormat::Grey8 : host::PixelFormat::Rgb8;
    raster->lineBytes = header.cupsBytesPerLine;
    raster->printer.BeginPage(mode, static_cast<int32_t>(header.cupsWidth));
    papplJobSetMessage(job, "Printing page %u.", page);
    return true;
  } catch (const std::exception &error) {
    return Fail(job, raster, error);
  }
}

bool WriteLine(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned y, const unsigned char *line) {
  RasterJob *raster = Raster(job);
  if (!raster || raster->broken) return false;
  // Past the page, or cancelled: nothing more to print (the page ends at
  // the last row printed).
  if (y >= raster->height || !raster->printer.inPage() || papplJobIsCanceled(job)) return true;
  try {
    raster->printer.Row(std::span<const uint8_t>(line, raster->lineBytes), raster->format);
    return true;
  } catch (const std::exception &error) {
    return Fail(job, raster, error);
  }
}

bool EndPage(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned) {
  RasterJob *raster = Raster(job);
  if (!raster || raster->broken) return false;
  try {
    raster->printer.EndPage();
    return true;
  } catch (const std::exception &error) {
    return Fail(job, raster, error);
  }
}

bool EndJob(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *) {
  std::unique_ptr<RasterJob> raster(Raster(job));
  papplJobSetData(job, nullptr);
  if (!raster) return false;
  if (raster->broken) {
    raster->printer.Close();
    return false;
  }
  if (papplJobIsCanceled(job)) {
    raster->printer.Cancel();
    return true;  // the job ends cancelled, as it should
  }
  try {
    raster->printer.Finish();
    papplJobSetMessage(job, "%s", raster->printer.Summary().c_str());
    return true;
  } catch (const std::exception &error) {
    return Fail(job, raster.get(), error);
  }
}

const char *TestPage(pappl_printer_t *printer, char *buffer, size_t size) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  const auto *context = static_cast<const AppContext *>(data.extension);
  if (!context || context->testPageFile.empty() || context->testPageFile.size() >= size) return nullptr;
  std::strncpy(buffer, context->testPageFile.c_str(), size);
  return buffer;
}

void Identify(pappl_printer_t *printer, pappl_identify_actions_t, const char *message) {
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message ? message : "(no message)");
}

}  // namespace

std::span<const DriverEntry> DriverEntries() { return kDrivers; }

std::optional<host::ColourMode> DriverColour(const char *name) {
  for (const DriverEntry &entry : kDrivers) {
    if (name && std::strcmp(name, entry.name) == 0) return entry.colour;
  }
  return std::nullopt;
}

host::ColourMode PrinterColour(pappl_printer_t *printer) {
  return DriverColour(papplPrinterGetDriverName(printer)).value_or(host::ColourMode::K);
}

bool DriverCallback(pappl_system_t *system, const char *driver_name, const char *, const char *,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *context) {
  const std::optional<host::ColourMode> colour = DriverColour(driver_name);
  if (!colour) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "No driver named '%s'.", driver_name ? driver_name : "");
    return false;
  }
  const DriverEntry *entry = nullptr;
  for (const DriverEntry &candidate : kDrivers) {
    if (candidate.colour == *colour) entry = &candidate;
  }
  const bool monochrome = *colour == host::ColourMode::K;

  data->extension = context;
  data->rstartjob_cb = StartJob;
  data->rstartpage_cb = StartPage;
  data->rwriteline_cb = WriteLine;
  data->rendpage_cb = EndPage;
  data->rendjob_cb = EndJob;
  data->testpage_cb = TestPage;
  data->identify_cb = Identify;
  data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->format = nullptr;  // no raw format: every job is rendered here

  std::strncpy(data->make_and_model, entry->description, sizeof data->make_and_model - 1);
  // The device's own speed is unknown to the app, and PAPPL wants a figure:
  // what the app itself prints on one core at 600 dpi, of the realistic
  // document of scripts/bench-app.sh (text, charts, photographs), measured
  // on the development machine; in black, and in colour.
  data->ppm = kPagesPerMinuteBlack;
  data->ppm_color = monochrome ? 0 : kPagesPerMinuteColour;
  data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO;
  data->has_supplies = false;
  data->orient_default = IPP_ORIENT_PORTRAIT;  // a job that names none is turned to fit (see filters.cpp)
  data->color_supported = monochrome ? PAPPL_COLOR_MODE_MONOCHROME
                                     : PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
  data->color_default = monochrome ? PAPPL_COLOR_MODE_MONOCHROME : PAPPL_COLOR_MODE_AUTO;
  data->content_default = PAPPL_CONTENT_AUTO;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->scaling_default = PAPPL_SCALING_AUTO;
  data->raster_types = monochrome ? PAPPL_PWG_RASTER_TYPE_SGRAY_8
                                  : PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8;
  data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
  data->duplex = PAPPL_DUPLEX_NONE;
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  data->finishings = PAPPL_FINISHINGS_NONE;

  data->num_resolution = 0;
  for (int dpi : kResolutions) {
    data->x_resolution[data->num_resolution] = dpi;
    data->y_resolution[data->num_resolution] = dpi;
    ++data->num_resolution;
  }
  data->x_default = data->y_default = 600;

  data->borderless = false;
  data->left_right = kMargin;
  data->bottom_top = kMargin;
  data->num_media = 0;
  // The names are string literals, so their views end in a NUL.
  for (const host::NamedPaper &paper : host::NamedPapers()) data->media[data->num_media++] = paper.pwgName.data();
  data->num_source = 1;
  data->source[0] = "main";
  data->num_type = 2;
  data->type[0] = "stationery";
  data->type[1] = "photographic";

  pappl_media_col_t &media = data->media_default;
  media = {};
  const host::NamedPaper &a4 = *std::ranges::find(host::NamedPapers(), std::string_view("A4"), &host::NamedPaper::name);
  std::strncpy(media.size_name, a4.pwgName.data(), sizeof media.size_name - 1);
  media.size_width = static_cast<int>(a4.size.widthMm * 100);
  media.size_length = static_cast<int>(a4.size.heightMm * 100);
  media.left_margin = media.right_margin = media.top_margin = media.bottom_margin = kMargin;
  std::strncpy(media.source, "main", sizeof media.source - 1);
  std::strncpy(media.type, "stationery", sizeof media.type - 1);
  data->media_ready[0] = media;

  // The print modes of the colour mode, as a vendor attribute.
  data->num_vendor = 1;
  data->vendor[0] = kPrintModeAttribute;
  const std::vector<const host::PrintMode *> modes = ModesOf(*colour);
  std::vector<std::string> keywords{"auto"};
  for (const host::PrintMode *mode : modes) keywords.push_back(ModeKeyword(mode->keys));
  std::vector<const char *> values;
  for (const std::string &keyword : keywords) values.push_back(keyword.c_str());
  if (*attrs == nullptr) *attrs = ippNew();
  ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (std::string(kPrintModeAttribute) + "-supported").c_str(),
                static_cast<int>(values.size()), nullptr, values.data());
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (std::string(kPrintModeAttribute) + "-default").c_str(),
               nullptr, "auto");

  // What IPP Everywhere asks for and PAPPL 1.3 leaves to the driver, as far
  // as it is true of this printer: one rendering, one-sided sheets, no
  // preferred-attributes. No supplies: the printer reports no ink levels.
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
  ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
  ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  return true;
}

}  // namespace inkband::app
