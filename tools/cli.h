// The commands of the inkband tool and what they share.
#ifndef INKBAND_TOOLS_CLI_H
#define INKBAND_TOOLS_CLI_H

#include <stdexcept>
#include <string>
#include <vector>

#include <inkband/host/print_modes.h>

struct option;  // <getopt.h>

namespace inkband::tools {

// A wrong command line: reported with a hint, exit status 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string &what, std::string hint = "")
      : std::runtime_error(what), hint_(std::move(hint)) {}
  // Where to read more, e.g. "inkband modes"; "" for the command's help.
  const std::string &hint() const { return hint_; }

 private:
  std::string hint_;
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

// What is wrong with the option getopt_long just refused ('?'): unknown,
// ambiguous, or a value given with '=' to an option that takes none.
std::string OptionError(char **argv, const ::option *options);

// The tone levels of each input plane of a mode, e.g. "8 8 8".
std::string Levels(const host::PrintMode &mode);

// Set when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrived; long loops stop at
// the next row or write, throwing std::runtime_error(Interruption()).
bool Interrupted();
std::string Interruption();  // "hung up (SIGHUP)" and the like

}  // namespace inkband::tools

#endif
