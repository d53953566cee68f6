// inkband modes: the supported print modes.
#include <getopt.h>

#include <cstdio>
#include <optional>
#include <string>

#include <inkband/host/print_modes.h>
#include <inkband/host/stream_reader.h>

#include "cli.h"

namespace inkband::tools {

// Prints the table of print modes, one row per entry of host::SupportedModes() that passes the
// optional colour filter. ModesCommand parses its arguments first, so a bad one ends in UsageError
// before any row appears, and --help returns at once. Planes and Levels build the last two
// columns. Levels sits outside the unnamed namespace because the print report uses it too.
const char kModesHelp[] =
    "Usage: inkband modes [--colour MODE]\n"
    "\n"
    "Lists the supported print modes: every combination of the six print-mode keys\n"
    "that the output module accepts, with its colour mode, planes and the tone\n"
    "levels of each plane. --colour K, CMYK, CMY or six lists one colour mode only.\n"
    "Pass a combination to 'inkband print' as --mode-code N --key-a N ... --key-e N.\n";

std::string Levels(const host::PrintMode &mode) {
  std::string text;
  for (int p = 0; p < mode.inputPlanes; ++p) {
    if (p) text += ' ';
    text += std::to_string(mode.levels[p]);
  }
  return text;
}

namespace {

// Goes by the colour mode's output letters, while Levels counts the mode's input planes, so the
// two columns come from different lists.
std::string Planes(const host::PrintMode &mode) {
  std::string text;
  for (uint8_t letter : host::OutputLetters(mode.colour)) {
    if (!text.empty()) text += ' ';
    text += host::PlaneName(letter);
  }
  return text;
}

}  // namespace

int ModesCommand(int argc, char **argv) {
  static const option options[] = {{"colour", required_argument, nullptr, 'c'},
                                   {"color", required_argument, nullptr, 'c'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  std::optional<host::ColourMode> colour;
  // Zero makes glibc's getopt start afresh, even if the arguments were scanned before; opterr
  // stays 0 so that errors are reported by the exceptions below alone.
  optind = 0;
  opterr = 0;
  int option;
  // The leading ':' makes a missing value come back as ':' instead of '?', which gives it its own
  // message.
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
        throw UsageError(OptionError(argv, options));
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
  // The temporary string behind c_str() lives until the end of this call.
  std::printf("%d supported combinations%s. Every band holds 8 lines; every pixel is 4 bits.\n", count,
              colour ? (" in colour mode " + std::string(host::ColourModeName(*colour))).c_str() : "");
  // With a filter the preferred combinations are left out.
  if (!colour) {
    for (host::ColourMode c : {host::ColourMode::K, host::ColourMode::Cmyk, host::ColourMode::Cmy, host::ColourMode::Six}) {
      std::printf("--colour %-4s picks %s\n", std::string(host::ColourModeName(c)).c_str(),
                  host::DescribeKeys(host::PreferredMode(c).keys).c_str());
    }
  }
  return kExitOk;
}

}  // namespace inkband::tools
