// inkband print: reading every input into pages, then printing them.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include <inkband/host/test_page.h>

#include "cli.h"
#include "files.h"
#include "pictures.h"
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
  for (char &ch : caption) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return {"test page", [page, caption] {
            return std::make_unique<host::TestPage>(page.width, page.height, page.dpi, caption);
          }};
}

// Shows the job's advance on standard error when it is a terminal.
class Progress {
 public:
  Progress(bool enabled, size_t pages) : enabled_(enabled), pages_(pages) {}
  ~Progress() { Clear(); }
  void Show(size_t page, const std::string &label, int32_t row, int32_t height) {
    if (!enabled_) return;
    const int percent = height > 0 ? static_cast<int>(100LL * (row + 1) / height) : 100;
    if (page == page_ && percent == percent_) return;
    page_ = page;
    percent_ = percent;
    std::fprintf(stderr, "\r\033[Kinkband: page %zu of %zu (%s) %d%%", page + 1, pages_, label.c_str(), percent);
    std::fflush(stderr);
    shown_ = true;
  }
  void Clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  size_t pages_;
  size_t page_ = SIZE_MAX;
  int percent_ = -1;
  bool shown_ = false;
};

}  // namespace

PrintInputs ReadInputs(const PrintOptions &options) {
  PrintInputs result;
  std::vector<PageItem> &items = result.pages;
  const host::PageGeometry &page = options.page;
  const bool fit = options.fit;
  auto wanted = [&](int number) { return options.pages.empty() || options.pages.contains(number); };
  for (const std::string &input : options.inputs) {
    try {
      const InputFormat format = SniffFormat(input);
      if (FILE *file = std::fopen(input.c_str(), "rb")) {
        std::fseek(file, 0, SEEK_END);
        result.bytes += std::max(0L, std::ftell(file));
        std::fclose(file);
      }
      if (format == InputFormat::Pdf) {
        auto document = std::make_shared<PdfDocument>(input);
        for (int index = 0; index < document->pages(); ++index) {
          if (!wanted(index + 1)) continue;
          items.push_back({input + " page " + std::to_string(index + 1),
                           [document, index, page, fit] { return document->Page(index, page, fit); }});
        }
        continue;
      }
      std::vector<Picture> loaded = LoadPictures(input, format);
      for (size_t index = 0; index < loaded.size(); ++index) {
        if (!wanted(static_cast<int>(index) + 1)) continue;
        auto picture = std::make_shared<const Picture>(std::move(loaded[index]));
        const std::string label = loaded.size() > 1 ? input + " page " + std::to_string(index + 1) : input;
        items.push_back({label, [picture, page, fit] { return std::make_unique<PictureSource>(*picture, page, fit); }});
      }
    } catch (const std::runtime_error &error) {
      throw std::runtime_error(input + ": " + error.what());
    }
  }
  if (!options.inputs.empty() && items.empty()) throw UsageError("--pages selects none of the input's pages");
  if (options.inputs.empty()) items.push_back(TestPage(options));
  return result;
}

PrintResult RunPrintJob(const PrintOptions &options, const PrintInputs &inputs) {
  const auto start = std::chrono::steady_clock::now();
  OutputFile output(options.outputPath);
  const std::vector<PageItem> &items = inputs.pages;
  Progress progress(!options.quiet && isatty(STDERR_FILENO), items.size());
  std::optional<host::PagePrinter> printer;
  try {
    printer.emplace(*options.mode, options.continuous, options.page.width,
                    [&output](std::span<const uint8_t> bytes) { output.Write(bytes); });
    for (size_t index = 0; index < items.size(); ++index) {
      const PageItem &item = items[index];
      try {
        std::unique_ptr<host::RasterSource> source = item.source();
        printer->Print(*source, options.page.height, [&](int32_t row, int32_t height) {
          if (Interrupted()) throw std::runtime_error("interrupted");
          if ((row & 63) == 0 || row + 1 == height) progress.Show(index, item.label, row, height);
        });
      } catch (const std::exception &error) {
        throw std::runtime_error("printing " + item.label + ": " + error.what());
      }
    }
    printer->Finish();
    output.Commit();
  } catch (const std::exception &error) {
    progress.Clear();
    throw std::runtime_error(error.what() +
                             (output.name() == "standard output" ? "" : "; " + output.name() + " was left untouched"));
  }
  progress.Clear();
  PrintResult result;
  result.destination = output.name();
  result.totals = printer->totals();
  result.tally = printer->job().tally();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace inkband::tools
