// inkband inspect: validates a stream, summarises or lists it, and renders
// previews of its pages.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <inkband/host/preview.h>
#include <inkband/host/stream_reader.h>

#include "cli.h"
#include "files.h"

namespace inkband::tools {

// The limits quoted here are enforced elsewhere, such as 1 to 64 for --shrink in InspectCommand's
// option switch, so a change to one needs the same change in the other.
const char kInspectHelp[] =
    "Usage: inkband inspect [OPTIONS] STREAM\n"
    "\n"
    "Reads a printer stream ('-' for standard input) and checks every command: its\n"
    "form and lengths, the colour set in force, and each raster block's line\n"
    "records and run-length codes. The first fault is reported with its byte\n"
    "offset and the command it is in, and the exit status is 1; so is an empty\n"
    "stream, and one that ends inside a command, a band or after a page set-up (a\n"
    "stream cut between two whole bands reads as a shorter page). Without options\n"
    "a short summary of every page is printed: its bands, the colour sets they were\n"
    "sent in, and per plane the lines with ink and the largest value in them.\n"
    "\n"
    "Options:\n"
    "  --list            print every command on a line of its own instead: byte\n"
    "                    offset, length, and what it does (raster start, colour\n"
    "                    set, skip, raster block with its plane, band and length)\n"
    "  --png FILE        write a colour preview of each page: FILE for a stream of\n"
    "                    one page, otherwise FILE with -1, -2, ... before its\n"
    "                    extension. Pixels are read as 4 bits each; each plane's\n"
    "                    values are scaled by the largest value the stream holds for\n"
    "                    it. The picture is as wide as the widest line and reaches\n"
    "                    down to the last band sent. No preview is written of a\n"
    "                    stream with a fault, none may take the stream's own\n"
    "                    file, and each is written under a temporary name and\n"
    "                    renamed when all are done.\n"
    "  --shrink N        preview at 1/N of the stream's resolution, averaging N x N\n"
    "                    pixels (1 to 64, default 1)\n"
    "  --continuous      read the stream as one continuous job (see below)\n"
    "  --ordinary        read every raster start as the start of a page\n"
    "  -q, --quiet       print nothing but a fault\n"
    "\n"
    "Continuous jobs: sections of a continuous job do not begin new pages. Each\n"
    "section ends with a raster start followed by its last band, and the next\n"
    "section goes on from there, so the stream does not say where one section's\n"
    "bands stop and the next one's begin. inspect therefore reads such a stream as\n"
    "one strip of paper whose band position never goes back, and shows it as a\n"
    "single page: the summary gives the band positions of the form feeds,\n"
    "and --png writes the whole strip as one picture. A stream is read this way\n"
    "when a raster start that does not follow ESC ( b is followed by bands;\n"
    "--continuous and --ordinary decide it instead.\n";

namespace {

// Joins plane names with single spaces; an empty set gives an empty string.
std::string Letters(const std::vector<uint8_t> &letters) {
  std::string text;
  for (uint8_t letter : letters) {
    if (!text.empty()) text += ' ';
    text += host::PlaneName(letter);
  }
  return text;
}

// Replays the decoded commands in stream order and rebuilds what a single command does not carry:
// the colour set in force, the current band and the page number. It must see every command from
// the first on, or the printed band numbers drift.
void List(const host::DecodedStream &decoded, bool strip) {
  // Holds the latest colour set. A raster start does not clear it, so it carries over from page to
  // page until another set replaces it.
  std::vector<uint8_t> letters;
  int64_t band = 0;
  int page = 0;
  for (const host::StreamCommand &command : decoded.commands) {
    std::string text;
    switch (command.kind) {
      case host::CommandKind::PageSetup:
        text = "ESC ( b       page set-up";
        break;
      case host::CommandKind::RasterStart:
        text = "ESC ( I J     raster start, " + std::to_string(command.value) + " lines per band";
        // In ordinary reading every raster start opens a page and puts the band back to 0. In a
        // strip only the first does so; later ones leave the band running and are shown as form
        // feeds at that position.
        if (!strip || page == 0) {
          ++page;
          band = 0;
          text += strip ? ", strip begins" : ", page " + std::to_string(page) + " begins";
        } else {
          text += ", form feed at band " + std::to_string(band);
        }
        break;
      case host::CommandKind::ColourSet:
        letters = command.letters;
        text = "ESC ( L       colour set " + Letters(letters);
        break;
      case host::CommandKind::Skip:
        // The printed range is inclusive: a skip of 3 at band 5 reads "bands 5 to 7", and the next
        // block is then in band 8.
        text = "ESC ( e       skip " + std::to_string(command.value) + (command.value == 1 ? " band" : " bands") +
               " (bands " + std::to_string(band) + " to " + std::to_string(band + command.value - 1) + ")";
        band += command.value;
        break;
      case host::CommandKind::RasterBlock: {
        // A block names its plane by position in the colour set. A slot beyond the set in force
        // gives letter 0 instead of reading past the vector's end.
        const uint8_t letter = command.slot < static_cast<int>(letters.size()) ? letters[command.slot] : 0;
        text = "ESC ( F       raster block " + host::PlaneName(letter) + ", band " + std::to_string(band) + ", " +
               (command.value == 0 ? std::string("empty") : std::to_string(command.value) + " bytes");
        // All planes of a band share its number, so the band moves on only after the set's last
        // slot. With four letters, slots 0 to 3 print the same band and slot 3 advances it.
        if (command.slot + 1 == static_cast<int>(letters.size())) ++band;
        break;
      }
      case host::CommandKind::FormFeed:
        text = "0C            form feed";
        break;
    }
    std::printf("%10zu %7zu  %s\n", command.offset, command.length, text.c_str());
  }
}

// Every plane letter a colour set can name, in the order colour sets name them.
constexpr uint8_t kPlaneOrder[] = {'C', 'M', 'Y', 'K', 0xC3, 0xCD, 0xD9};

// Prints from the per-page tallies made while decoding and needs no line data, which is why it
// works on a stream decoded with keepLines off.
void Summarise(const host::DecodedStream &decoded, bool strip) {
  for (size_t index = 0; index < decoded.pages.size(); ++index) {
    const host::DecodedPage &page = decoded.pages[index];
    const std::string name = strip ? "strip" : "page " + std::to_string(index + 1);
    std::string sets;
    // Commas part the sets, while Letters puts spaces between the planes inside one.
    for (const std::vector<uint8_t> &set : page.colourSets) sets += (sets.empty() ? "" : ", ") + Letters(set);
    std::printf("%s: %lld bands (%lld sent, %lld skipped), %d lines per band", name.c_str(),
                static_cast<long long>(page.bandsEnd), static_cast<long long>(page.bandsSent),
                static_cast<long long>(page.bandsSkipped), page.linesPerBand);
    if (!sets.empty()) std::printf(", %s %s", page.colourSets.size() == 1 ? "colour set" : "colour sets", sets.c_str());
    if (page.ink.empty()) {
      std::printf(", no ink\n");
    } else {
      size_t widest = 0;
      // These starting values lose to any real line number, so the first plane found sets both.
      int64_t first = INT64_MAX, last = -1;
      std::string lines;
      // Goes by kPlaneOrder and not by the map's own order, and passes over planes without ink on
      // this page. A plane letter missing from kPlaneOrder would be left out of the summary, along
      // with its share of the widest, first and last figures.
      for (uint8_t letter : kPlaneOrder) {
        const auto found = page.ink.find(letter);
        if (found == page.ink.end()) continue;
        const host::PlaneInk &ink = found->second;
        widest = std::max(widest, ink.widest);
        first = std::min(first, ink.first);
        last = std::max(last, ink.last);
        lines += (lines.empty() ? "" : ", ") + host::PlaneName(letter) + " " + std::to_string(ink.lines) + " (" +
                 std::to_string(ink.top) + ")";
      }
      // Two 4-bit pixels fit in a byte, hence the doubling: a widest line of 100 bytes is reported
      // as 200 pixels.
      std::printf("\n  lines with ink (largest value): %s; ink from line %lld to %lld; widest line %zu bytes (%zu "
                  "pixels at 4 bits)\n",
                  lines.c_str(), static_cast<long long>(first), static_cast<long long>(last), widest, widest * 2);
    }
    if (strip && !page.sectionMarks.empty()) {
      std::string marks;
      for (int64_t mark : page.sectionMarks) marks += (marks.empty() ? "" : ", ") + std::to_string(mark);
      std::printf("  %zu %s (section ends) at band %s; a section's last band, if it has ink, follows its form feed\n",
                  page.sectionMarks.size(), page.sectionMarks.size() == 1 ? "form feed" : "form feeds", marks.c_str());
    }
  }
}

// The page index counts from 0 and the number in the name from 1. With three pages, "out/a.png"
// gives "out/a-1.png" for index 0; with a single page the path is used unchanged.
std::string PreviewName(const std::string &path, size_t page, size_t pages) {
  if (pages == 1) return path;
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot counts as the start of an extension only if it comes after the last slash. Otherwise
  // "out.d/page" would become "out-1.d/page", in another directory; here it becomes
  // "out.d/page-1".
  const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
  return path.substr(0, at) + "-" + std::to_string(page + 1) + path.substr(at);
}

// The limit is inclusive: 20000 x 30000 is exactly 600 million pixels and passes.
constexpr int64_t kMaxPreviewPixels = int64_t{600} * 1000 * 1000;

// Measures the preview for the given shrink and throws if it is too large. Each side has its own
// limit of 1000000 as well, so a very long, narrow strip can be refused although its pixel count
// is small.
void CheckPreviewSize(const host::DecodedPage &page, int shrink, const std::string &name) {
  const host::PreviewSize size = host::PagePreview::SizeOf(page, shrink);
  if (size.width * size.height > kMaxPreviewPixels || size.width > 1000000 || size.height > 1000000) {
    throw std::runtime_error(name + ": a preview of " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                             " pixels is too large; try a larger --shrink");
  }
}

// Draws a page's preview into its file, which is finished but not committed.
void Preview(const host::DecodedPage &page, const host::PreviewScale &scale, OutputFile &file, int shrink) {
  host::PagePreview preview(page, scale, shrink);
  WritePng(file, preview.width(), preview.height(), [&preview](int32_t y, std::span<uint8_t> rgb) {
    // Asked before each row, so a long drawing can be stopped midway. The exception leaves
    // InspectCommand before its commit loop, so no preview takes its final name.
    if (Interrupted()) throw std::runtime_error(Interruption());
    preview.Row(y, rgb);
  });
}

}  // namespace

// Works in a fixed order: options, checks on names, decoding, the report, the fault if there is
// one, then previews. A fault in the stream returns kExitFailure, whereas usage errors, an empty
// stream and an oversized preview leave as exceptions for the caller to handle.
int InspectCommand(int argc, char **argv) {
  // Starts at 256 so that no long-only option can collide with a character code such as 'q', 'h'
  // or ':'.
  enum { kList = 256, kPng, kShrink, kContinuous, kOrdinary };
  static const option options[] = {{"list", no_argument, nullptr, kList},
                                   {"png", required_argument, nullptr, kPng},
                                   {"shrink", required_argument, nullptr, kShrink},
                                   {"continuous", no_argument, nullptr, kContinuous},
                                   {"ordinary", no_argument, nullptr, kOrdinary},
                                   {"quiet", no_argument, nullptr, 'q'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  bool list = false, quiet = false;
  std::string png;
  int shrink = 1;
  int readAs = 0;  // 0 decide from the stream, 1 continuous, 2 ordinary
  // In glibc, 0 makes getopt start afresh and drop state from any earlier scan. Clearing opterr
  // stops its own messages, as errors are reported through UsageError.
  optind = 0;
  opterr = 0;
  // From here on this name hides getopt's struct option, so the table has to be declared above it.
  int option;
  // The leading colon makes a missing value come back as ':' and not as '?', which gives it a
  // message of its own.
  while ((option = getopt_long(argc, argv, ":qh", options, nullptr)) != -1) {
    switch (option) {
      case kList: list = true; break;
      case kPng:
        // An empty name must be refused because an empty png means, from here on, that no preview
        // was asked for.
        if (*optarg == '\0') throw UsageError("--png needs a file name");
        png = optarg;
        break;
      case kShrink: shrink = static_cast<int>(ParseNumber(optarg, "--shrink", 1, 64)); break;
      // This and --ordinary set the same variable, so the later of the two on the command line
      // wins.
      case kContinuous: readAs = 1; break;
      case kOrdinary: readAs = 2; break;
      case 'q': quiet = true; break;
      case 'h': std::fputs(kInspectHelp, stdout); return kExitOk;
      case ':': throw UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: throw UsageError(OptionError(argv, options));
    }
  }
  if (optind + 1 != argc) throw UsageError(optind == argc ? "inspect needs a STREAM" : "inspect takes one STREAM");
  if (png == "-") throw UsageError("--png takes a file name; standard output carries the summary");
  const std::string path = argv[optind];
  const std::string name = path == "-" ? "standard input" : path;
  if (!png.empty()) CheckCanWriteBeside(png);  // before a long stream is read
  // The span owns no bytes, so input has to stay alive through every decoding pass below,
  // including the one that draws.
  const MappedInput input(path);
  const std::span<const uint8_t> bytes = input.bytes();
  if (bytes.empty()) throw std::runtime_error(name + ": empty stream, no command in it");

  // Lines are counted, not kept: the previews read the stream again, a page at a time.
  host::DecodedStream decoded = host::DecodeStream(bytes, {.keepLines = false});
  // The choice needs the command list, so the stream is first decoded in the ordinary way. An
  // explicit option overrides the guess.
  const bool strip = readAs == 1 || (readAs == 0 && host::LooksContinuous(decoded.commands));
  // Replaces the whole first result, pages and any fault included, so that everything below sees
  // the strip reading only.
  if (strip) decoded = host::DecodeStream(bytes, {.rasterStartBeginsPage = false, .keepLines = false});

  // No preview may take the stream's own file.
  std::vector<std::string> names;
  // Without --png the list stays empty. Otherwise names[i] belongs to pages[i], a pairing the size
  // check and the drawing rely on.
  for (size_t index = 0; !png.empty() && index < decoded.pages.size(); ++index) {
    names.push_back(PreviewName(png, index, decoded.pages.size()));
    RefuseInputAsOutput(names.back(), {path});
  }

  // The report comes before the fault is looked at, so a faulty stream still shows what was
  // decoded.
  if (!quiet) {
    std::printf("%s: %zu bytes, %zu %s, ", name.c_str(), bytes.size(), decoded.commands.size(),
                decoded.commands.size() == 1 ? "command" : "commands");
    if (strip) {
      std::printf("continuous job read as one strip\n");
    } else {
      std::printf("%zu %s\n", decoded.pages.size(), decoded.pages.size() == 1 ? "page" : "pages");
    }
    if (list) {
      List(decoded, strip);
    } else {
      Summarise(decoded, strip);
    }
  }
  if (decoded.fault) {
    const host::StreamFault &fault = *decoded.fault;
    // Pushes out the buffered report first, so that the fault message follows it when both streams
    // go to the same terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "inkband: %s: fault at byte %zu in %s (command at byte %zu): %s%s\n", name.c_str(),
                 fault.offset, fault.command.c_str(), fault.commandOffset, fault.message.c_str(),
                 png.empty() ? "" : "; no preview written");
    return kExitFailure;
  }
  if (!png.empty()) {
    // Every preview is drawn before any takes its name; memory holds the
    // lines of the page being drawn, not the stream's.
    for (size_t index = 0; index < decoded.pages.size(); ++index) {
      // All pages are measured before the first file is opened, so an oversized last page is
      // refused before any time goes into drawing the others.
      CheckPreviewSize(decoded.pages[index], shrink, names[index]);
    }
    // One scale is taken from the whole stream and shared, so equal values of a plane look alike
    // on every page.
    const host::PreviewScale scale = host::PreviewScaleOf(decoded);
    std::vector<std::unique_ptr<OutputFile>> files;
    const auto draw = [&](const host::DecodedPage &page) {
      // The file count before the push is the index of the page being drawn: the first page takes
      // names[0], the second names[1]. This relies on pages arriving in the order of the earlier
      // pass.
      files.push_back(std::make_unique<OutputFile>(names[files.size()]));
      Preview(page, scale, *files.back(), shrink);
    };
    // Pages must be split as in the pass that built names, hence the flag that follows strip. The
    // callback draws each page as it is completed.
    host::DecodeStream(bytes, {.rasterStartBeginsPage = !strip, .pageDone = draw});
    for (size_t index = 0; index < files.size(); ++index) {
      files[index]->Commit();
      if (!quiet) std::printf("preview of %s %zu written to %s\n", strip ? "strip" : "page", index + 1, names[index].c_str());
    }
    if (decoded.pages.empty() && !quiet) std::printf("no page to preview\n");
  }
  if (!quiet) std::printf("stream valid\n");
  return kExitOk;
}

}  // namespace inkband::tools
