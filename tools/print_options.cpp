// inkband print: reading its command line and checking it before the job.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <inkband/host/page_pipeline.h>

#include "cli.h"
#include "files.h"
#include "print.h"

namespace inkband::tools {
namespace {

// Bounds both the default taken from the core count and the value given to --threads.
constexpr int kMaxThreads = 256;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Compares without regard to case. The size test must come first, since the subtraction would wrap
// round for a text shorter than the ending.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         std::ranges::equal(text.substr(text.size() - end.size()), end, {}, Lower, Lower);
}

// A named size, or WIDTHxHEIGHT with its unit: 8.5x11 could be inches or millimetres.
host::PaperSize ParsePaper(const std::string &text) {
  const std::optional<host::PaperSize> paper = host::ParsePaper(text);
  // Equal length together with a matching ending amounts to equality without regard to case, so
  // "a4" counts as the name A4 and is spared the demand for a unit.
  const bool named = std::ranges::any_of(host::NamedPapers(), [&](const host::NamedPaper &named) {
    return text.size() == named.name.size() && EndsWith(text, named.name);
  });
  // A size may parse without a unit and is still refused here: 8.5x11 is answered with the two
  // spellings 8.5x11mm and 8.5x11in.
  if (paper && !named && !EndsWith(text, "mm") && !EndsWith(text, "in")) {
    throw UsageError("--paper " + text + " needs a unit: " + text + "mm or " + text + "in");
  }
  if (paper) return *paper;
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
    // Refuses an empty item as in "1,,3", a range without a start as in "-3" and one without an
    // end as in "3-". Without a dash, find returns npos, and npos + 1 wraps to 0, which equals the
    // size only for an empty item.
    if (item.empty() || dash == 0 || dash + 1 == item.size())
      throw UsageError("--pages takes page numbers and ranges such as 1-3,5, not '" + text + "'");
    // A single number becomes a range of one page. The upper bound keeps the set to at most 100000
    // entries and the later cast to int in range.
    const long first = ParseNumber(dash == std::string::npos ? item : item.substr(0, dash), "--pages", 1, 100000);
    const long last = dash == std::string::npos ? first : ParseNumber(item.substr(dash + 1), "--pages", 1, 100000);
    if (last < first) throw UsageError("--pages: range '" + item + "' runs backwards");
    // The set absorbs repeats and overlaps and sorts the numbers: "5,1-3,2" gives 1, 2, 3, 5.
    for (long page = first; page <= last; ++page) pages.insert(static_cast<int>(page));
  }
  // An empty text yields no items, and the empty set must not be returned, as it would select
  // every page.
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
  // Works in two stages: while the mode code is missing or unknown for the colour, it lists the
  // codes to pick from; once the code fits, it lists the values of the other keys under it.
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
  // Each key's values are gathered on their own, so the lists lose which values go together. If
  // modes had A1 B2 and A3 B4, this would show A 1, 3 and B 2, 4, though A1 B4 is no mode; hence
  // the closing words.
  return "mode-code " + std::to_string(*choice.modeCode) + colour + " takes key-a " + Join(a) + "; key-b " + Join(b) +
         "; key-c " + Join(c) + "; key-d " + Join(d) + "; key-e " + Join(e) + ", not in every combination";
}

// Names only the keys that were given, so the message repeats the user's own choice and no
// defaults.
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

}  // namespace

// Returns nothing when help was printed, and throws UsageError for a command line that can't be
// used. The loop only collects values; the mode and the page are worked out after it, so the order
// of the options doesn't matter to them.
std::optional<PrintOptions> ParsePrintOptions(int argc, char **argv) {
  enum {
    // Starts above every character code, so the long options can't collide with 'o', 'q', 'h' or
    // the ':' and '?' that getopt_long returns for errors.
    kColour = 256, kModeCode, kKeyA, kKeyB, kKeyC, kKeyD, kKeyE, kPaper, kLandscape, kResolution, kActual, kPages,
    kContinuous, kRotate, kProfile, kThreads,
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
      {"continuous", no_argument, nullptr, kContinuous}, {"rotate", required_argument, nullptr, kRotate},
      {"profile", required_argument, nullptr, kProfile}, {"threads", required_argument, nullptr, kThreads},
      {nullptr, 0, nullptr, 0}};
  PrintOptions result;
  result.threads = std::min(host::AvailableCores(), kMaxThreads);
  bool landscape = false;
  host::ModeChoice choice;
  // The default name goes through the same parser as a given one, so paper and paperName agree
  // from the start.
  host::PaperSize paper = ParsePaper(result.paperName);
  int dpi = 600;
  auto key = [](const char *name) {
    // The range is that of int16_t, so the cast loses nothing.
    return static_cast<int16_t>(ParseNumber(optarg, name, -32768, 32767));
  };
  // Zero makes glibc's getopt start afresh, so an earlier scan leaves no state behind. With opterr
  // at zero it prints nothing itself, and errors are reported through UsageError alone.
  optind = 0;
  opterr = 0;
  int option;
  // The leading colon makes a missing value come back as ':' rather than '?', so the two errors
  // get different messages.
  while ((option = getopt_long(argc, argv, ":o:qh", options, nullptr)) != -1) {
    switch (option) {
      case 'o':
        if (*optarg == '\0') throw UsageError("--output needs a file name, or '-' for standard output");
        result.outputPath = optarg;
        break;
      case 'q': result.quiet = true; break;
      // Ends the scan at once: options after it are not looked at, but an error in one before it
      // has already been thrown.
      case 'h': std::fputs(kPrintHelp, stdout); return std::nullopt;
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
      case kPaper: result.paperName = optarg; paper = ParsePaper(optarg); break;
      case kLandscape: landscape = true; break;
      case kResolution: dpi = static_cast<int>(ParseNumber(optarg, "--resolution", 72, 2400)); break;
      case kActual: result.fit = false; break;
      case kPages: result.pages = ParsePages(optarg); break;
      case kContinuous: result.continuous = true; break;
      case kRotate:
        if (std::string_view(optarg) != "auto" && std::string_view(optarg) != "none") {
          throw UsageError(std::string("--rotate takes auto or none, not '") + optarg + "'");
        }
        result.mayTurn = std::string_view(optarg) == "auto";
        break;
      case kProfile:
        if (*optarg == '\0') throw UsageError("--profile needs a file name");
        result.profilePath = optarg;
        break;
      case kThreads: result.threads = static_cast<int>(ParseNumber(optarg, "--threads", 1, kMaxThreads)); break;
      // A value can be missing only when the option is the last argument, which getopt_long has
      // just stepped past; optind - 1 is therefore that option.
      case ':': throw UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: throw UsageError(OptionError(argv, options));
    }
  }
  // By default, GNU getopt_long moves the operands behind the options as it scans, so what remains
  // from optind on is the inputs, in the order given.
  result.inputs.assign(argv + optind, argv + argc);
  if (std::ranges::count(result.inputs, "-") > 1) throw UsageError("standard input ('-') can be read only once");

  // Chosen once all keys are known, since each one narrows the match; a null pointer means that no
  // supported mode has them all.
  result.mode = host::ChooseMode(choice);
  if (result.mode == nullptr) {
    throw UsageError("no supported print mode matches " + DescribeChoice(choice) + "; " + SupportedFor(choice),
                     "inkband modes");
  }
  result.page = host::PageInPixels(paper, dpi, landscape ? host::Orientation::Landscape : host::Orientation::Portrait);
  const host::PageGeometry &page = result.page;
  // The limit depends on the mode's lines per band, so the page can be checked only after the mode
  // is chosen.
  const int32_t maxWidth = host::MaxSafePixelWidth(result.mode->linesPerBand);
  if (page.width > maxWidth || page.width < 1) {
    // snprintf cuts the text to the buffer if it should run longer. The limit is also given in
    // millimetres: 4800 pixels at 600 dpi would be 4800 * 25.4 / 600 = 203.2 mm.
    char text[256];
    std::snprintf(text, sizeof text,
                  "a page %.1f mm wide is %d pixels at %d dpi; the printer takes at most %d pixels per line "
                  "(%.1f mm at %d dpi); choose a narrower paper or a lower resolution",
                  page.sheet.widthMm, page.width, dpi, maxWidth, maxWidth * 25.4 / dpi, dpi);
    throw UsageError(text);
  }
  if (page.height < 1) throw UsageError("the paper is less than one line high");
  return result;
}

void CheckOutput(const PrintOptions &options) {
  // Only standard output is tested for a terminal; redirected to a file or a pipe, '-' passes.
  if (options.outputPath == "-" && isatty(STDOUT_FILENO)) {
    throw UsageError("will not write a printer stream to a terminal; name a file with -o FILE, or redirect");
  }
  // The output profile is read as the inputs are, and must not be overwritten either.
  std::vector<std::string> read = options.inputs;
  // Added only when a profile was named, so the list holds no empty path.
  if (!options.profilePath.empty()) read.push_back(options.profilePath);
  RefuseInputAsOutput(options.outputPath, read);
}

}  // namespace inkband::tools
