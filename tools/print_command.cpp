// inkband print: reads the command line, prints every page, reports.
#include <cstdio>
#include <string>

#include "cli.h"
#include "print.h"

namespace inkband::tools {

// Carries out one print job from command line to summary. PrintCommand parses the options, reads
// all inputs, checks the output and only then prints, so a problem found in the first three steps
// leaves the destination untouched. Errors pass through as exceptions, and the only value returned
// is kExitOk. Report takes its facts from the options, the inputs and the job's result, and writes
// to standard error, because standard output may be carrying the stream.
const char kPrintHelp[] =
    "Usage: inkband print [OPTIONS] [INPUT...]\n"
    "\n"
    "Prints each INPUT into one printer stream: every picture is a page, every\n"
    "page of a PDF document is a page. Pictures may be PNG, JPEG, TIFF (every\n"
    "directory a page but thumbnails) or PNM (PBM, PGM, PPM, PAM); the format is\n"
    "recognised from the file's contents. An INPUT of '-' is standard input; it\n"
    "and a pipe are first copied into a temporary file (in $TMPDIR, else /tmp).\n"
    "With no INPUT the built-in test page is printed.\n"
    "A damaged input (a truncated file, a corrupt JPEG, a PNG chunk with a bad\n"
    "CRC, an unreadable TIFF directory, a PDF holding fewer pages than it\n"
    "announces, an error on a PDF page) fails the job, and no stream is written,\n"
    "not even of the pages before the damage.\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE     write the stream to FILE; '-' is standard output, which\n"
    "                        is also the default when it is not a terminal. The\n"
    "                        stream reaches FILE (or standard output, a pipe or a\n"
    "                        device) only when the whole job succeeded.\n"
    "  -q, --quiet           no progress display and no closing summary\n"
    "\n"
    "Print mode (see 'inkband modes'):\n"
    "  --colour MODE         K, CMYK, CMY or six (default CMYK); picks the mode's\n"
    "                        combination with the most tone levels\n"
    "  --mode-code N, --key-a N, --key-b N, --key-c N, --key-d N, --key-e N\n"
    "                        the print-mode keys of the job; keys left out are taken\n"
    "                        from the first supported combination that matches\n"
    "  --profile FILE        separate colours through the printer's ICC output\n"
    "                        profile FILE: RGB for any mode, CMYK for CMYK, CMY and\n"
    "                        six, grey for K (default: the built-in separation,\n"
    "                        which prints greys and black in K alone); the profile\n"
    "                        then decides every colour's inks, black's too\n"
    "\n"
    "Page:\n"
    "  --paper SIZE          A3, A4, A5, A6, Letter, Legal, 4x6in, or WIDTHxHEIGHT\n"
    "                        with its unit, mm (210x297mm) or in (8.5x11in);\n"
    "                        default A4\n"
    "  --landscape           turn the paper\n"
    "  --rotate auto|none    auto (the default) turns a picture or page a quarter\n"
    "                        anticlockwise when it fits the paper better so, as a\n"
    "                        landscape picture on portrait paper; none never does\n"
    "  --resolution DPI      dots per inch, 72 to 2400 (default 600)\n"
    "  --actual-size         place pictures at their own resolution (or one pixel\n"
    "                        per printer dot when they have none) and PDF pages at\n"
    "                        their own size instead of scaling them to fit the\n"
    "                        page; larger ones are cropped\n"
    "  --pages LIST          pages of each document (PDF, TIFF) to print, e.g.\n"
    "                        1-3,5 (default all)\n"
    "\n"
    "Job:\n"
    "  --continuous          one continuous job: every page is a section that ends\n"
    "                        with a form feed, and the job ends with one flush\n"
    "  --threads N           threads for drawing and halftoning pages (default: the\n"
    "                        cores this process may use); later pages are drawn\n"
    "                        while earlier ones are printed, a few at a time. 1\n"
    "                        prints page after page on one thread. The stream is\n"
    "                        the same whatever N is.\n"
    "\n"
    "Pictures and pages are centred on the paper. JPEG, TIFF and PNG pictures\n"
    "are printed upright as their orientation tag says. Transparent pictures are\n"
    "laid over white as viewers show them; pictures with an embedded ICC profile are\n"
    "converted from it to sRGB, as PDF pages are by the renderer. Colours are\n"
    "separated into the inks of the mode (grey goes to black in CMYK, saturated\n"
    "colours keep their hue) and halftoned by error diffusion to the mode's tone\n"
    "levels, 4 bits per pixel. Lines without ink are not sent. A refusal by the\n"
    "output module is reported with the call and its result code. SIGINT,\n"
    "SIGTERM, SIGHUP and SIGQUIT stop the job and leave nothing behind.\n"
    "\n"
    "Example:\n"
    "  inkband print -o testpage.prn\n"
    "  inkband print --colour K --paper Letter -o report.prn report.pdf\n";

namespace {

// Gives the exact count first and adds a rounded size only where the count gets hard to read:
// 10239 stays \"10239 bytes\", while 15360 becomes \"15360 bytes (15.0 KiB)\".
std::string Bytes(int64_t bytes) {
  char text[64];
  if (bytes < 10 * 1024) {
    std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    // Just below the next step the rounding shows: 1048575 bytes print as 1024.0 KiB, and one byte
    // more as 1.0 MiB.
    std::snprintf(text, sizeof text, "%lld bytes (%.1f KiB)", static_cast<long long>(bytes), static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%lld bytes (%.1f MiB)", static_cast<long long>(bytes), static_cast<double>(bytes) / 1048576.0);
  }
  return text;
}

}  // namespace

void Report(const PrintOptions &options, const PrintInputs &inputs, const PrintResult &result) {
  // The mode pointer starts out null in PrintOptions, so Report needs options in which a mode has
  // been chosen.
  const host::PrintMode &mode = *options.mode;
  const host::PageGeometry &page = options.page;
  const std::string modeText = std::string(host::ColourModeName(mode.colour)) + " (" + host::DescribeKeys(mode.keys) +
                               "; levels " + Levels(mode) + ")";
  char paperText[64];
  // A paper name too long for the buffer is cut short by snprintf, and the millimetres after it
  // may be lost from the report. The size is rounded to whole millimetres, so Letter's 215.9 x
  // 279.4 reads 216 x 279.
  std::snprintf(paperText, sizeof paperText, "%s (%.0f x %.0f mm)", options.paperName.c_str(), page.sheet.widthMm,
                page.sheet.heightMm);
  // Stays empty when there is no separation or when it has no profile name, so the line then says
  // nothing about separation.
  const std::string profile = inputs.separation && !inputs.separation->profileName().empty()
                                  ? ", separated through '" + inputs.separation->profileName() + "'"
                                  : "";
  // The first line says what was printed, where to and in which mode. Its page count comes from
  // the job's totals, not from the list of inputs, and also decides between singular and plural.
  std::fprintf(stderr, "inkband: %d %s%s to %s: %s at %d dpi, %d x %d pixels, %s%s\n", result.totals.pages,
               result.totals.pages == 1 ? "page" : "pages", options.continuous ? " in one continuous job" : "",
               result.destination.c_str(), paperText, page.dpi, page.width, page.height, modeText.c_str(),
               profile.c_str());
  // On one thread, pages are printed in turn and pagesInFlight is 0, so that figure is left out.
  // Otherwise the text reads, for example, \"4 threads, 3 pages at a time\".
  const std::string threads =
      options.threads == 1 ? "1 thread"
                           : std::to_string(options.threads) + " threads, " + std::to_string(result.pagesInFlight) +
                                 (result.pagesInFlight == 1 ? " page" : " pages") + " at a time";
  // The second line gives the volume of work: bands and output bytes from the stream's tally,
  // plane bytes from the printer's totals. Without inputs the test page is named in place of a
  // byte count. The strings made by Bytes last until fprintf returns.
  std::fprintf(stderr, "inkband: %lld bands sent, %lld skipped; in: %s, %s of halftoned planes; out: %s; %.2f s on %s\n",
               static_cast<long long>(result.tally.bandsSent()), static_cast<long long>(result.tally.bandsSkipped()),
               options.inputs.empty() ? "the test page" : Bytes(inputs.bytes).c_str(),
               Bytes(result.totals.rasterBytes).c_str(), Bytes(result.tally.bytes()).c_str(), result.seconds,
               threads.c_str());
}

int PrintCommand(int argc, char **argv) {
  // Throws UsageError for a bad command line, before any file has been opened.
  const std::optional<PrintOptions> options = ParsePrintOptions(argc, argv);
  if (!options) return kExitOk;  // --help
  // Must stay alive until the job is done: the pages hold the functions that draw them, and the
  // paths keep the input files open while they are read.
  const PrintInputs inputs = ReadInputs(*options);
  // Comes after the inputs, so when an input is damaged and the output is refused as well, the
  // input's error is the one reported. It has to come before RunPrintJob, which writes the stream.
  CheckOutput(*options);
  const PrintResult result = RunPrintJob(*options, inputs);
  // Reached only after success, as a failed job leaves through an exception; --quiet drops the
  // summary but not the errors.
  if (!options->quiet) Report(*options, inputs, result);
  return kExitOk;
}

}  // namespace inkband::tools
