// inkband print: reading every input into pages, then printing them.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <inkband/host/page_pipeline.h>
#include <inkband/host/pdf_document.h>
#include <inkband/host/test_page.h>

#include "cli.h"
#include "files.h"
#include <inkband/host/pictures.h>
#include "print.h"
#include "sources.h"

namespace inkband::tools {
namespace {

// The built-in test page, captioned with the job's paper, resolution and mode.
PageItem TestPage(const PrintOptions &options) {
  const host::PrintMode *mode = options.mode;
  const host::PageGeometry &page = options.page;
  std::string caption = options.paperName + " " + std::to_string(page.dpi) + " DPI " +
                        std::string(host::ColourModeName(mode->colour)) + " MODE-CODE " +
                        std::to_string(mode->keys.modeCode) + " KEYS A" + std::to_string(mode->keys.keyA) + " B" +
                        std::to_string(mode->keys.keyB) + " C" + std::to_string(mode->keys.keyC) + " D" +
                        std::to_string(mode->keys.keyD) + " E" + std::to_string(mode->keys.keyE) + " LEVELS " +
                        Levels(*mode) + (options.continuous ? " CONTINUOUS" : "");
  // The cast to unsigned char comes first because toupper is undefined for negative values, which
  // a plain char holds for bytes above 127 where char is signed.
  for (char &ch : caption) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The lambda runs only when the page is drawn, after this function has returned, so it keeps its
  // own copies of the geometry and the caption. Although page is a reference here, capturing it by
  // value copies the object it refers to.
  return {"test page", [page, caption] {
            return std::make_unique<host::TestPage>(page.width, page.height, page.dpi, caption);
          }};
}

// Shows the job's advance on standard error when it is a terminal: one line,
// rewritten in place and kept within the terminal's width (a long label
// loses its beginning), so that it never wraps.
class Progress {
 public:
  Progress(bool enabled, size_t pages) : enabled_(enabled), pages_(pages) {}
  // Runs on every way out of the job's scope, so an exception leaves no half-written line on the
  // terminal.
  ~Progress() { Clear(); }
  void Show(size_t page, const std::string &label, int32_t row, int32_t height) {
    if (!enabled_) return;
    // Counts the row just done, so the last row gives 100: row 499 of 1000 gives 100 * 500 / 1000
    // = 50. The long long factor keeps the product from overflowing int32_t, and a height of zero
    // counts as finished instead of dividing by it.
    const int percent = height > 0 ? static_cast<int>(100LL * (row + 1) / height) : 100;
    // Called for each reported row, but the terminal is written only when the page or the whole
    // percentage changes.
    if (page == page_ && percent == percent_) return;
    page_ = page;
    percent_ = percent;
    const std::string head = "inkband: page " + std::to_string(page + 1) + " of " + std::to_string(pages_) + " (";
    const std::string tail = ") " + std::to_string(percent) + "%";
    // The label gets what the fixed parts leave, less one column kept free at the right edge. On
    // 80 columns, a head of 22 characters and a tail of 5 leave 80 - 1 - 22 - 5 = 52 for it. On a
    // narrow terminal the result can be negative, which Shortened accepts.
    std::string line = head + Shortened(label, Columns() - 1 - Width(head) - Width(tail)) + tail;
    // The carriage return goes back to the first column and the escape sequence erases to the end
    // of the line, so a shorter line leaves nothing of a longer one behind.
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void Clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  static int Columns() {
    winsize size{};
    // Asked anew for each line drawn, so a resized terminal is followed. 80 columns stand in when
    // the size can't be had or is reported as zero.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
  }
  // Characters of UTF-8 text (every byte but continuation bytes).
  static int Width(std::string_view text) {
    return static_cast<int>(std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  }
  static std::string Shortened(const std::string &text, int columns) {
    if (Width(text) <= columns) return text;
    // Too narrow for the three dots and one character, or negative: the label is dropped
    // altogether.
    if (columns < 4) return "";
    size_t start = 0;
    // Drops whole characters from the front until the rest fits beside the dots: with 10 columns,
    // a label of 15 characters loses 8 and keeps its last 7. The inner loop steps over
    // continuation bytes, so the cut never falls inside a UTF-8 sequence.
    while (start < text.size() && Width(std::string_view(text).substr(start)) > columns - 3) {
      ++start;
      while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    }
    return "..." + text.substr(start);
  }

  bool enabled_;
  size_t pages_;
  // With percent_ at -1, a state that Show can't be called with for a real page, so the first call
  // is never taken for a repeat.
  size_t page_ = SIZE_MAX;
  int percent_ = -1;
  bool shown_ = false;
};

// The separation through --profile's output profile, or the mode's own.
std::shared_ptr<const host::Separation> ReadSeparation(const PrintOptions &options) {
  const host::ColourMode colour = options.mode->colour;
  if (options.profilePath.empty()) return std::make_shared<const host::Separation>(colour);
  const std::vector<uint8_t> bytes = ReadAll(options.profilePath);
  // Held outside the first try block so that the two failures stay apart: bytes that don't parse
  // as a profile give a runtime error, while a parsed profile that the separation refuses for this
  // colour mode is a usage error.
  std::optional<host::IccProfile> profile;
  try {
    profile.emplace(bytes);
  } catch (const std::invalid_argument &error) {
    throw std::runtime_error(options.profilePath + ": " + error.what());
  }
  try {
    return std::make_shared<const host::Separation>(colour, *profile);
  } catch (const std::invalid_argument &error) {
    throw UsageError("--profile " + options.profilePath + ": " + error.what());
  }
}

}  // namespace

PrintInputs ReadInputs(const PrintOptions &options) {
  PrintInputs result;
  std::vector<PageItem> &items = result.pages;
  const host::PageGeometry &page = options.page;
  const bool fit = options.fit, mayTurn = options.mayTurn;
  // Page numbers are 1-based and count within each input, so --pages 2 takes the second page of
  // every document named.
  auto wanted = [&](int number) { return options.pages.empty() || options.pages.contains(number); };
  if (!options.pages.empty() && options.inputs.empty()) {
    throw UsageError("--pages applies to documents (PDF, TIFF) only, and no input is given");
  }
  // Read before the inputs, so a bad profile ends the job before any of them is opened.
  result.separation = ReadSeparation(options);
  for (const std::string &named : options.inputs) {
    const std::string input = named == "-" ? "standard input" : named;  // in labels and messages
    try {
      // Stored in the result, so the object behind path lives at least as long as the result that
      // carries the page items made from it.
      result.paths.push_back(std::make_shared<const ReadablePath>(named));
      const std::string &path = result.paths.back()->path();
      const InputFormat format = host::SniffFormat(path);
      if (!options.pages.empty() && format != InputFormat::Pdf && format != InputFormat::Tiff) {
        throw UsageError("--pages applies to documents (PDF, TIFF) only; " + input + " is a " + host::FormatName(format) +
                         " picture");
      }
      if (FILE *file = std::fopen(path.c_str(), "rb")) {
        std::fseek(file, 0, SEEK_END);
        // The size only feeds the byte total: a file that can't be opened adds nothing, and max
        // keeps the -1 of a failed ftell out of the sum.
        result.bytes += std::max(0L, std::ftell(file));
        std::fclose(file);
      }
      if (format == InputFormat::Pdf) {
        // Shared by the lambdas of all its pages, so the document stays alive until the last of
        // those items is gone.
        auto document = std::make_shared<host::PdfDocument>(path);
        const host::PdfLayoutFn layout = host::PlacedOnPage(page, fit, mayTurn);
        for (int index = 0; index < document->pages(); ++index) {
          if (!wanted(index + 1)) continue;
          items.push_back({input + " page " + std::to_string(index + 1),
                           [document, index, page, layout] { return document->Page(index, page, layout); }});
        }
        continue;
      }
      // Each page decoded only as it is drawn: memory holds the pages in
      // flight, not every page of every input.
      auto file = std::make_shared<const host::PictureFile>(path, format);
      for (int index = 0; index < file->pages(); ++index) {
        if (!wanted(index + 1)) continue;
        const std::string label = file->pages() > 1 ? input + " page " + std::to_string(index + 1) : input;
        items.push_back({label, [file, index, page, fit, mayTurn] {
                           return std::make_unique<PictureSource>(file->Load(index), page, fit, mayTurn);
                         }});
      }
    } catch (const UsageError &) {
      // Rethrown ahead of the other handlers, so a usage error keeps its type and its message gets
      // no input name in front.
      throw;
    } catch (const PictureError &error) {
      const std::string page = error.page() > 0 ? " page " + std::to_string(error.page()) : "";
      throw std::runtime_error(input + page + ": " + error.what());
    } catch (const std::runtime_error &error) {
      throw std::runtime_error(input + ": " + error.what());
    }
  }
  // Numbers past the end are ignored while something is selected: --pages 2,9 on a three-page
  // document prints page 2.
  if (!options.inputs.empty() && items.empty()) throw UsageError("--pages selects none of the input's pages");
  if (options.inputs.empty()) items.push_back(TestPage(options));
  return result;
}

PrintResult RunPrintJob(const PrintOptions &options, const PrintInputs &inputs) {
  const auto start = std::chrono::steady_clock::now();
  struct stat before {};
  // Looked up before OutputFile is constructed, so that the error message below can tell a
  // destination that was there before the job from one that was not.
  const bool existed = options.outputPath != "-" && stat(options.outputPath.c_str(), &before) == 0;
  bool copying = false;
  OutputFile output(options.outputPath);
  const bool regular = !output.copies();
  const std::vector<PageItem> &items = inputs.pages;
  Progress progress(!options.quiet && isatty(STDERR_FILENO), items.size());
  // Declared outside the try block because its totals and tally are read after it, but built
  // inside, so a failure to build it also reports the state of the destination.
  std::optional<host::PagePrinter> printer;
  int pagesInFlight = 0;
  try {
    printer.emplace(*options.mode, options.continuous, options.page.width,
                    [&output](std::span<const uint8_t> bytes) { output.Write(bytes); });
    printer->SetSeparation(inputs.separation);
    // Later pages are drawn and halftoned on worker threads while the job
    // takes the earlier ones; the pipeline stops them when it is left.
    host::PagePipeline pipeline(*printer, items.size(), options.page.height,
                                [&items](size_t index) { return items[index].source(); }, options.threads);
    // Copied out now, as the pipeline ends with the try block and the result is filled in after
    // it.
    pagesInFlight = pipeline.pagesInFlight();
    for (size_t index = 0; index < items.size(); ++index) {
      const PageItem &item = items[index];
      try {
        pipeline.PrintNext([&](int32_t row, int32_t height) {
          // An interruption is noticed between rows and leaves as an exception, so it takes the
          // same way out as any failure and the output is not committed.
          if (Interrupted()) throw std::runtime_error(Interruption());
          progress.Show(index, item.label, row, height);
        });
      } catch (const std::exception &error) {
        throw std::runtime_error("printing " + item.label + ": " + error.what());
      }
    }
    printer->Finish();
    // Set only once all pages are printed and just before Commit, so an earlier failure can still
    // say that nothing was written.
    copying = !regular;
    output.Commit();
  } catch (const std::exception &error) {
    progress.Clear();
    // A failed copy to standard output or a device may have got part of the
    // stream out; anything else left the destination as it was.
    const std::string left = copying  ? ""
                             : !regular ? "; nothing was written to " + output.name()
                             : existed  ? "; " + output.name() + " was left untouched"
                                        : "; " + output.name() + " was not written";
    throw std::runtime_error(error.what() + left);
  }
  progress.Clear();
  PrintResult result;
  result.destination = output.name();
  result.totals = printer->totals();
  result.tally = printer->job().tally();
  // Measures printing and committing; the time spent in ReadInputs is not included.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.pagesInFlight = pagesInFlight;
  return result;
}

}  // namespace inkband::tools
