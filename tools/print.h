// The three stages of `inkband print`: reading the command line, the job
// (every input read before the stream is opened, then every page printed),
// and the closing report.
#ifndef INKBAND_TOOLS_PRINT_H
#define INKBAND_TOOLS_PRINT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <inkband/host/colour.h>
#include <inkband/host/page_printer.h>
#include <inkband/host/paper.h>
#include <inkband/host/print_modes.h>
#include <inkband/host/stream_reader.h>

namespace inkband::tools {

// What the command line asks for, checked as far as it can be without
// reading any file.
struct PrintOptions {
  std::vector<std::string> inputs;
  std::string outputPath = "-";  // "-" is standard output
  bool quiet = false;
  bool fit = true;  // scale pictures to the page, or place them at their own size
  bool mayTurn = true;  // --rotate auto: turn pictures and pages a quarter where they fit better so
  std::string profilePath;  // --profile: the printer's output ICC profile, "" for the built-in separation
  bool continuous = false;
  const host::PrintMode *mode = nullptr;
  std::string paperName = "A4";  // as given, for the report and the test page
  host::PageGeometry page;       // no wider than the module can always take
  std::set<int> pages;           // pages of each document, from 1; empty for all
  int threads = 1;               // for drawing and halftoning; 1 prints page after page on one thread
};

// None after --help (printed). Throws UsageError.
std::optional<PrintOptions> ParsePrintOptions(int argc, char **argv);

// Refuses a terminal as the stream's destination and an output that is also
// an input or the output profile. Throws UsageError.
void CheckOutput(const PrintOptions &options);

// One page to print: where it comes from, and how to draw it. The source
// may be made and drawn on any thread (one page on one thread at a time).
struct PageItem {
  std::string label;
  std::function<std::unique_ptr<host::RasterSource>()> source;
};

class ReadablePath;

struct PrintInputs {
  std::vector<PageItem> pages;  // the test page when there is no input
  std::vector<std::shared_ptr<const ReadablePath>> paths;  // the inputs' paths, open while their pages are read
  int64_t bytes = 0;            // of the input files
  std::shared_ptr<const host::Separation> separation;  // through --profile, or the mode's built-in one
};

// Reads every input and the output profile, so that a bad file stops the
// job before anything is written. Throws std::runtime_error naming the file,
// UsageError when --pages is given with a picture or selects nothing, or the
// profile does not fit the colour mode.
PrintInputs ReadInputs(const PrintOptions &options);

struct PrintResult {
  std::string destination;  // the stream's file, or "standard output"
  host::PrintTotals totals;
  host::StreamTally tally;
  double seconds = 0;
  int pagesInFlight = 0;  // pages drawn at once; 0 when one thread printed page after page
};

// Prints every page into the stream. On failure the destination keeps what
// it had (see OutputFile) and the error says so.
PrintResult RunPrintJob(const PrintOptions &options, const PrintInputs &inputs);

// The closing summary on standard error.
void Report(const PrintOptions &options, const PrintInputs &inputs, const PrintResult &result);

}  // namespace inkband::tools

#endif
