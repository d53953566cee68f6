// inkband print and inkband modes.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <inkband/host/output_job.h>
#include <inkband/host/page_printer.h>
#include <inkband/host/paper.h>
#include <inkband/host/print_modes.h>
#include <inkband/host/test_page.h>
#include "cli.h"
#include "files.h"
#include "pictures.h"
#include "sources.h"

namespace inkband::tools {

const char kPrintHelp[] =
    "Usage: inkband print [OPTIONS] [INPUT...]\n"
    "\n"
    "Prints each INPUT into one printer stream: every picture is a page, every\n"
    "page of a PDF document is a page. Pictures may be PNG, JPEG, TIFF (every\n"
    "directory a page) or PNM (PBM, PGM, PPM, PAM); the format is recognised from\n"
    "the file's contents. With no INPUT the built-in test page is printed.\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE     write the stream to FILE; '-' is standard output, which\n"
    "                        is also the default when it is not a terminal. FILE is\n"
    "                        replaced only when the whole job succeeded.\n"
    "  -q, --quiet           no progress display and no closing summary\n"
    "\n"
    "Print mode (see 'inkband modes'):\n"
    "  --colour MODE         K, CMYK, CMY or six (default CMYK); picks the mode's\n"
    "                        combination with the most tone levels\n"
    "  --mode-code N, --key-a N, --key-b N, --key-c N, --key-d N, --key-e N\n"
    "                        the print-mode keys of the job; keys left out are taken\n"
    "                        from the first supported combination that matches\n"
    "\n"
    "Page:\n"
    "  --paper SIZE          A3, A4, A5, A6, Letter, Legal, or WIDTHxHEIGHT in mm\n"
    "                        (210x297) or inches (8.5x11in); default A4\n"
    "  --landscape           turn the paper\n"
    "  --resolution DPI      dots per inch, 72 to 2400 (default 600)\n"
    "  --actual-size         place pictures at their own resolution (or one pixel\n"
    "                        per printer dot when they have none) instead of\n"
    "                        scaling them to fit the page; larger ones are cropped\n"
    "  --pages LIST          pages of each document to print, e.g. 1-3,5 (default\n"
    "                        all)\n"
    "\n"
    "Job:\n"
    "  --continuous          one continuous job: every page is a section that ends\n"
    "                        with a form feed, and the job ends with one flush\n"
    "\n"
    "Pictures and pages are centred on the paper. Colours are separated into the\n"
    "inks of the mode (grey goes to black in CMYK) and halftoned by error diffusion\n"
    "to the mode's tone levels, 4 bits per pixel. Lines without ink are not sent.\n"
    "A refusal by the output module is reported with the call and its result code.\n"
    "\n"
    "Example:\n"
    "  inkband print -o testpage.prn\n"
    "  inkband print --colour K --paper Letter -o report.prn report.pdf\n";

const char kModesHelp[] =
    "Usage: inkband modes [--colour MODE]\n"
    "\n"
    "Lists the supported print modes: every combination of the six print-mode keys\n"
    "that the output module accepts, with its colour mode, planes and the tone\n"
    "levels of each plane. --colour K, CMYK, CMY or six lists one colour mode only.\n"
    "Pass a combination to 'inkband print' as --mode-code N --key-a N ... --key-e N.\n";

namespace {

host::PaperSize ParsePaper(const std::string &text) {
  if (const std::optional<host::PaperSize> paper = host::ParsePaper(text)) return *paper;
  throw UsageError("--paper takes A3, A4, A5, A6, Letter, Legal or WIDTHxHEIGHT in mm or in (e.g. 100x150mm, "
                   "4x6in), not '" + text + "'");
}

// "1-3,5" -> the page numbers (1-based) it names; an empty set means all.
std::set<int> ParsePages(const std::string &text) {
  std::set<int> pages;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    const size_t dash = item.find('-');
    const long first = ParseNumber(dash == std::string::npos ? item : item.substr(0, dash), "--pages", 1, 100000);
    const long last = dash == std::string::npos ? first : ParseNumber(item.substr(dash + 1), "--pages", 1, 100000);
    if (last < first) throw UsageError("--pages: range '" + item + "' runs backwards");
    for (long page = first; page <= last; ++page) pages.insert(static_cast<int>(page));
  }
  if (pages.empty()) throw UsageError("--pages needs page numbers, e.g. 1-3,5");
  return pages;
}

std::string Join(const std::set<int> &values) {
  std::string text;
  for (int value : values) text += (text.empty() ? "" : ", ") + std::to_string(value);
  return text;
}

// What the supported combinations allow for the keys given so far.
std::string SupportedFor(const host::ModeChoice &choice) {
  std::set<int> codes;
  for (const host::PrintMode &mode : host::SupportedModes()) {
    if (!choice.colour || mode.colour == *choice.colour) codes.insert(mode.keys.modeCode);
  }
  const std::string colour = choice.colour ? " for " + std::string(host::ColourModeName(*choice.colour)) : "";
  if (!choice.modeCode || !codes.contains(*choice.modeCode)) return "supported mode codes" + colour + ": " + Join(codes);
  std::set<int> a, b, c, d, e;
  for (const host::PrintMode &mode : host::SupportedModes()) {
    if (mode.keys.modeCode != *choice.modeCode || (choice.colour && mode.colour != *choice.colour)) continue;
    a.insert(mode.keys.keyA);
    b.insert(mode.keys.keyB);
    c.insert(mode.keys.keyC);
    d.insert(mode.keys.keyD);
    e.insert(mode.keys.keyE);
  }
  return "mode-code " + std::to_string(*choice.modeCode) + colour + " takes key-a " + Join(a) + "; key-b " + Join(b) +
         "; key-c " + Join(c) + "; key-d " + Join(d) + "; key-e " + Join(e) + ", not in every combination";
}

std::string DescribeChoice(const host::ModeChoice &choice) {
  std::string text;
  auto add = [&](const std::string &part) { text += (text.empty() ? "" : ", ") + part; };
  if (choice.colour) add("colour " + std::string(host::ColourModeName(*choice.colour)));
  if (choice.modeCode) add("mode-code " + std::to_string(*choice.modeCode));
  if (choice.keyA) add("key-a " + std::to_string(*choice.keyA));
  if (choice.keyB) add("key-b " + std::to_string(*choice.keyB));
  if (choice.keyC) add("key-c " + std::to_string(*choice.keyC));
  if (choice.keyD) add("key-d " + std::to_string(*choice.keyD));
  if (choice.keyE) add("key-e " + std::to_string(*choice.keyE));
  return text;
}

std::string Levels(const host::PrintMode &mode) {
  std::string text;
  for (int p = 0; p < mode.inputPlanes; ++p) text += (p ? " " : "") + std::to_string(mode.levels[p]);
  return text;
}

std::string Planes(const host::PrintMode &mode) {
  std::string text;
  for (uint8_t letter : host::OutputLetters(mode.colour)) text += (text.empty() ? "" : " ") + host::PlaneName(letter);
  return text;
}

std::string Bytes(int64_t bytes) {
  char text[64];
  if (bytes < 10 * 1024) {
    std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%lld bytes (%.1f MiB)", static_cast<long long>(bytes), static_cast<double>(bytes) / 1048576.0);
  }
  return text;
}

// One page to print: where it comes from, and how to draw it.
struct PageItem {
  std::string label;
  std::function<std::unique_ptr<host::RasterSource>()> source;
};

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

int ModesCommand(int argc, char **argv) {
  static const option options[] = {{"colour", required_argument, nullptr, 'c'},
                                   {"color", required_argument, nullptr, 'c'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  std::optional<host::ColourMode> colour;
  optind = 0;
  opterr = 0;
  int option;
  while ((option = getopt_long(argc, argv, ":h", options, nullptr)) != -1) {
    switch (option) {
      case 'c':
        colour = host::ParseColourMode(optarg);
        if (!colour) throw UsageError(std::string("--colour takes K, CMYK, CMY or six, not '") + optarg + "'");
        break;
      case 'h':
        std::fputs(kModesHelp, stdout);
        return kExitOk;
      case ':':
        throw UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        throw UsageError("unknown option '" + OptionName(argv) + "'");
    }
  }
  if (optind < argc) throw UsageError(std::string("modes takes no argument '") + argv[optind] + "'");
  std::printf("%9s %5s %5s %5s %5s %5s  %-6s %-16s %s\n", "mode-code", "key-a", "key-b", "key-c", "key-d", "key-e",
              "colour", "planes", "levels");
  int count = 0;
  for (const host::PrintMode &mode : host::SupportedModes()) {
    if (colour && mode.colour != *colour) continue;
    const host::ModeKeys &k = mode.keys;
    std::printf("%9d %5d %5d %5d %5d %5d  %-6s %-16s %s\n", k.modeCode, k.keyA, k.keyB, k.keyC, k.keyD, k.keyE,
                std::string(host::ColourModeName(mode.colour)).c_str(), Planes(mode).c_str(), Levels(mode).c_str());
    ++count;
  }
  std::printf("%d supported combinations%s. Every band holds 8 lines; every pixel is 4 bits.\n", count,
              colour ? (" in colour mode " + std::string(host::ColourModeName(*colour))).c_str() : "");
  if (!colour) {
    for (host::ColourMode c : {host::ColourMode::K, host::ColourMode::Cmyk, host::ColourMode::Cmy, host::ColourMode::Six}) {
      std::printf("--colour %-4s picks %s\n", std::string(host::ColourModeName(c)).c_str(),
                  host::DescribeKeys(host::PreferredMode(c).keys).c_str());
    }
  }
  return kExitOk;
}

int PrintCommand(int argc, char **argv) {
  enum {
    kColour = 256, kModeCode, kKeyA, kKeyB, kKeyC, kKeyD, kKeyE, kPaper, kLandscape, kResolution, kActual, kPages,
    kContinuous,
  };
  static const option options[] = {
      {"output", required_argument, nullptr, 'o'},   {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},           {"colour", required_argument, nullptr, kColour},
      {"color", required_argument, nullptr, kColour}, {"mode-code", required_argument, nullptr, kModeCode},
      {"key-a", required_argument, nullptr, kKeyA},  {"key-b", required_argument, nullptr, kKeyB},
      {"key-c", required_argument, nullptr, kKeyC},  {"key-d", required_argument, nullptr, kKeyD},
      {"key-e", required_argument, nullptr, kKeyE},  {"paper", required_argument, nullptr, kPaper},
      {"landscape", no_argument, nullptr, kLandscape}, {"resolution", required_argument, nullptr, kResolution},
      {"actual-size", no_argument, nullptr, kActual}, {"pages", required_argument, nullptr, kPages},
      {"continuous", no_argument, nullptr, kContinuous}, {nullptr, 0, nullptr, 0}};
  std::optional<std::string> outputPath;
  bool quiet = false, landscape = false, fit = true, continuous = false;
  host::ModeChoice choice;
  std::string paperName = "A4";
  host::PaperSize paper = ParsePaper(paperName);
  int dpi = 600;
  std::set<int> pageFilter;
  auto key = [](const char *name) {
    return static_cast<int16_t>(ParseNumber(optarg, name, -32768, 32767));
  };
  optind = 0;
  opterr = 0;
  int option;
  while ((option = getopt_long(argc, argv, ":o:qh", options, nullptr)) != -1) {
    switch (option) {
      case 'o': outputPath = optarg; break;
      case 'q': quiet = true; break;
      case 'h': std::fputs(kPrintHelp, stdout); return kExitOk;
      case kColour:
        choice.colour = host::ParseColourMode(optarg);
        if (!choice.colour) throw UsageError(std::string("--colour takes K, CMYK, CMY or six, not '") + optarg + "'");
        break;
      case kModeCode: choice.modeCode = key("--mode-code"); break;
      case kKeyA: choice.keyA = key("--key-a"); break;
      case kKeyB: choice.keyB = key("--key-b"); break;
      case kKeyC: choice.keyC = key("--key-c"); break;
      case kKeyD: choice.keyD = key("--key-d"); break;
      case kKeyE: choice.keyE = key("--key-e"); break;
      case kPaper: paperName = optarg; paper = ParsePaper(optarg); break;
      case kLandscape: landscape = true; break;
      case kResolution: dpi = static_cast<int>(ParseNumber(optarg, "--resolution", 72, 2400)); break;
      case kActual: fit = false; break;
      case kPages: pageFilter = ParsePages(optarg); break;
      case kContinuous: continuous = true; break;
      case ':': throw UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: throw UsageError("unknown option '" + OptionName(argv) + "'");
    }
  }
  std::vector<std::string> inputs(argv + optind, argv + argc);

  const host::PrintMode *mode = host::ChooseMode(choice);
  if (mode == nullptr) {
    throw UsageError("no supported print mode matches " + DescribeChoice(choice) + "; " + SupportedFor(choice) +
                     " (see 'inkband modes')");
  }
  const host::PageGeometry page =
      host::PageInPixels(paper, dpi, landscape ? host::Orientation::Landscape : host::Orientation::Portrait);
  const int32_t maxWidth = host::MaxSafePixelWidth(mode->linesPerBand);
  if (page.width > maxWidth || page.width < 1) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "a page %.1f mm wide is %d pixels at %d dpi; the printer takes at most %d pixels per line "
                  "(%.1f mm at %d dpi); choose a narrower paper or a lower resolution",
                  page.sheet.widthMm, page.width, dpi, maxWidth, maxWidth * 25.4 / dpi, dpi);
    throw UsageError(text);
  }
  if (page.height < 1) throw UsageError("the paper is less than one line high");

  // Read every input before the job starts, so that a bad file stops it
  // before anything is written.
  std::vector<PageItem> items;
  std::vector<std::shared_ptr<const Picture>> pictures;
  std::vector<std::shared_ptr<PdfDocument>> documents;
  int64_t inputBytes = 0;
  auto wanted = [&](int number) { return pageFilter.empty() || pageFilter.contains(number); };
  for (const std::string &input : inputs) {
    try {
      const InputFormat format = SniffFormat(input);
      if (FILE *file = std::fopen(input.c_str(), "rb")) {
        std::fseek(file, 0, SEEK_END);
        inputBytes += std::max(0L, std::ftell(file));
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
  if (!inputs.empty() && items.empty()) throw UsageError("--pages selects none of the input's pages");
  const std::string modeText = std::string(host::ColourModeName(mode->colour)) + " (" + host::DescribeKeys(mode->keys) +
                               "; levels " + Levels(*mode) + ")";
  if (inputs.empty()) {
    std::string caption = paperName + " " + std::to_string(dpi) + " DPI " +
                          std::string(host::ColourModeName(mode->colour)) + " MODE-CODE " +
                          std::to_string(mode->keys.modeCode) + " KEYS A" + std::to_string(mode->keys.keyA) + " B" +
                          std::to_string(mode->keys.keyB) + " C" + std::to_string(mode->keys.keyC) + " D" +
                          std::to_string(mode->keys.keyD) + " E" + std::to_string(mode->keys.keyE) + " LEVELS " +
                          Levels(*mode) + (continuous ? " CONTINUOUS" : "");
    for (char &ch : caption) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    items.push_back({"test page", [page, caption] {
                       return std::make_unique<host::TestPage>(page.width, page.height, page.dpi, caption);
                     }});
  }

  if (!outputPath) {
    if (isatty(STDOUT_FILENO)) {
      throw UsageError("will not write a printer stream to a terminal; name a file with -o FILE, or redirect");
    }
    outputPath = "-";
  }
  if (*outputPath == "-" && isatty(STDOUT_FILENO)) {
    throw UsageError("will not write a printer stream to a terminal; name a file with -o FILE, or redirect");
  }

  struct stat target {};
  if (*outputPath != "-" && stat(outputPath->c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
    for (const std::string &input : inputs) {
      struct stat source {};
      if (stat(input.c_str(), &source) == 0 && source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
        throw UsageError("the output " + *outputPath + " is also an input; choose another file");
      }
    }
  }

  const auto start = std::chrono::steady_clock::now();
  OutputFile output(*outputPath);
  Progress progress(!quiet && isatty(STDERR_FILENO), items.size());
  std::optional<host::PagePrinter> printer;
  try {
    printer.emplace(*mode, continuous, page.width, [&output](std::span<const uint8_t> bytes) { output.Write(bytes); });
    for (size_t index = 0; index < items.size(); ++index) {
      const PageItem &item = items[index];
      try {
        std::unique_ptr<host::RasterSource> source = item.source();
        printer->Print(*source, page.height, [&](int32_t row, int32_t height) {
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
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!quiet) {
    const host::StreamTally &tally = printer->job().tally();
    const host::PrintTotals &totals = printer->totals();
    char paperText[64];
    std::snprintf(paperText, sizeof paperText, "%s (%.0f x %.0f mm)", paperName.c_str(), page.sheet.widthMm, page.sheet.heightMm);
    std::fprintf(stderr, "inkband: %d %s%s to %s: %s at %d dpi, %d x %d pixels, %s\n", totals.pages,
                 totals.pages == 1 ? "page" : "pages", continuous ? " in one continuous job" : "",
                 output.name().c_str(), paperText, dpi, page.width, page.height, modeText.c_str());
    std::fprintf(stderr, "inkband: %lld bands sent, %lld skipped; in: %s, %s of halftoned planes; out: %s; %.2f s\n",
                 static_cast<long long>(tally.bandsSent()), static_cast<long long>(tally.bandsSkipped()),
                 inputs.empty() ? "the test page" : Bytes(inputBytes).c_str(), Bytes(totals.rasterBytes).c_str(),
                 Bytes(tally.bytes()).c_str(), seconds);
  }
  return kExitOk;
}

}  // namespace inkband::tools
