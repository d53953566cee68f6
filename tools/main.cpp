// inkband: prints pictures and documents into printer streams through the
// output module, and reads streams back.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <getopt.h>

#include <inkband/host/page_pipeline.h>

#include "cli.h"

namespace inkband::tools {
namespace {

// The signal that arrived, 0 for none. The handler may run on any thread.
std::atomic<int> interrupted = 0;
static_assert(std::atomic<int>::is_always_lock_free, "safe in a signal handler");

void OnSignal(int signal) { interrupted.store(signal); }

// The signals that end a job: a long loop stops at its next row or write,
// and the temporary files go as after any other failure.
void CatchEndingSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocked write returns and sees the flag
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
}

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

bool Interrupted() { return interrupted.load() != 0; }

std::string Interruption() {
  switch (interrupted.load()) {
    case SIGINT: return "interrupted (SIGINT)";
    case SIGTERM: return "terminated (SIGTERM)";
    case SIGHUP: return "hung up (SIGHUP)";
    case SIGQUIT: return "quit (SIGQUIT)";
    default: return "interrupted";
  }
}

std::string OptionError(char **argv, const ::option *options) {
  const std::string word = argv[optind - 1];
  if (!word.starts_with("--")) {
    if (optopt > 0 && optopt < 256) return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    return "unknown option '" + word + "'";
  }
  const size_t equals = word.find('=');
  const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  // The options the word names: itself, or those it abbreviates.
  std::vector<std::string> matches;
  const ::option *match = nullptr;
  for (const ::option *o = options; o->name != nullptr; ++o) {
    if (name == o->name) {
      matches.assign(1, o->name);
      match = o;
      break;
    }
    if (!name.empty() && std::string_view(o->name).starts_with(name) && (!match || match->val != o->val)) {
      matches.push_back(o->name);
      match = o;
    }
  }
  if (matches.size() > 1) {
    std::string list;
    for (const std::string &m : matches) list += (list.empty() ? "--" : ", --") + m;
    return "option '--" + name + "' is ambiguous: " + list;
  }
  if (match && equals != std::string::npos && match->has_arg == no_argument) {
    return "option '--" + std::string(match->name) + "' takes no value, not '" + word.substr(equals + 1) + "'";
  }
  return "unknown option '--" + name + "'";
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
  inkband::host::ShareThreadHeaps();  // before any thread: freed strips are reused on every thread
  CatchEndingSignals();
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
      std::puts("inkband " INKBAND_VERSION);
      return kExitOk;
    }
    if (command == "print") return PrintCommand(argc - 1, argv + 1);
    if (command == "modes") return ModesCommand(argc - 1, argv + 1);
    if (command == "inspect") return InspectCommand(argc - 1, argv + 1);
    throw UsageError("no command '" + command + "'; the commands are print, modes, inspect and help");
  } catch (const UsageError &error) {
    const bool known = command == "print" || command == "modes" || command == "inspect";
    const std::string hint = !error.hint().empty() ? error.hint() : known ? "inkband help " + command : "inkband help";
    std::fprintf(stderr, "inkband: %s (see '%s')\n", error.what(), hint.c_str());
    return kExitUsage;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "inkband: %s: out of memory\n", command.c_str());
    return kExitFailure;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "inkband: %s\n", error.what());
    return kExitFailure;
  }
}
