// inkband: prints pictures and documents into printer streams through the
// output module, and reads streams back.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <getopt.h>

#include "cli.h"

namespace inkband::tools {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnSignal(int) { interrupted = 1; }

const char kMainHelp[] =
    "Usage: inkband COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "Prints pictures and PDF documents into an inkjet printer's command stream,\n"
    "and reads such streams back.\n"
    "\n"
    "Commands:\n"
    "  print [INPUT...]   print pictures or PDF documents (or, with no input, the\n"
    "                     built-in test page) into a stream\n"
    "  modes              list the supported print modes\n"
    "  inspect STREAM     validate a stream, summarise or list it, preview it as PNG\n"
    "  help [COMMAND]     show this text or a command's options\n"
    "\n"
    "Example:\n"
    "  inkband print -o testpage.prn        the test page, A4 at 600 dpi, CMYK\n"
    "  inkband inspect --png page.png testpage.prn\n"
    "\n"
    "Exit status: 0 on success, 1 when the job or the check failed, 2 for a wrong\n"
    "command line.\n";

int Help(const char *command) {
  if (command == nullptr) {
    std::fputs(kMainHelp, stdout);
  } else if (std::strcmp(command, "print") == 0) {
    std::fputs(kPrintHelp, stdout);
  } else if (std::strcmp(command, "modes") == 0) {
    std::fputs(kModesHelp, stdout);
  } else if (std::strcmp(command, "inspect") == 0) {
    std::fputs(kInspectHelp, stdout);
  } else {
    std::fprintf(stderr, "inkband: no command '%s'; the commands are print, modes, inspect and help\n", command);
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace

bool Interrupted() { return interrupted != 0; }

std::string OptionName(char **argv) {
  if (optopt != 0) return std::string("-") + static_cast<char>(optopt);
  return argv[optind - 1];
}

long ParseNumber(const std::string &text, const char *option, long low, long high) {
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || value < low || value > high) {
    throw UsageError(std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

}  // namespace inkband::tools

#if defined(__SANITIZE_ADDRESS__)
// fontconfig, which the PDF renderer loads, keeps a few blocks to the end of
// the process on purpose; the leak checker of sanitizer builds is told so.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

int main(int argc, char **argv) {
  using namespace inkband::tools;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // Write errors (a closed pipe, a file size limit) come back as errors of
  // the write itself, so that the tool can report them and clean up.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) {
    std::fputs(kMainHelp, stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  try {
    if (command == "-h" || command == "--help") return Help(nullptr);
    if (command == "help") return Help(argc > 2 ? argv[2] : nullptr);
    if (command == "--version") {
      std::puts("inkband 1.0.0");
      return kExitOk;
    }
    if (command == "print") return PrintCommand(argc - 1, argv + 1);
    if (command == "modes") return ModesCommand(argc - 1, argv + 1);
    if (command == "inspect") return InspectCommand(argc - 1, argv + 1);
    throw UsageError("no command '" + command + "'; the commands are print, modes, inspect and help");
  } catch (const UsageError &error) {
    std::fprintf(stderr, "inkband: %s (see 'inkband help%s%s')\n", error.what(),
                 command == "print" || command == "modes" || command == "inspect" ? " " : "",
                 command == "print" || command == "modes" || command == "inspect" ? command.c_str() : "");
    return kExitUsage;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "inkband: %s\n", error.what());
    return kExitFailure;
  }
}
