// The commands of the inkband tool and what they share.
#ifndef INKBAND_TOOLS_CLI_H
#define INKBAND_TOOLS_CLI_H

#include <stdexcept>
#include <string>
#include <vector>

#include <inkband/host/print_modes.h>

namespace inkband::tools {

// A wrong command line: reported with a hint to --help, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int PrintCommand(int argc, char **argv);
int ModesCommand(int argc, char **argv);
int InspectCommand(int argc, char **argv);

extern const char kPrintHelp[];
extern const char kModesHelp[];
extern const char kInspectHelp[];

// A whole decimal number within [low, high]; throws UsageError naming the option.
long ParseNumber(const std::string &text, const char *option, long low, long high);

// The option getopt_long just refused, for messages.
std::string OptionName(char **argv);

// The tone levels of each input plane of a mode, e.g. "8 8 8".
std::string Levels(const host::PrintMode &mode);

// Set when SIGINT or SIGTERM arrived; long loops stop at the next row.
bool Interrupted();

}  // namespace inkband::tools

#endif
