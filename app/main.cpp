// inkband-printer-app: an IPP Everywhere printer application for inkband
// printers, on PAPPL. main hands the command line to papplMainloop, which
// runs the server or talks to a running one; the system callback below
// creates the server's system.
#include <dirent.h>
#include <fcntl.h>
#include <pappl/pappl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <inkband/host/page_pipeline.h>

#include "app_context.h"
#include "filters.h"
#include "inkband_driver.h"
#include "job_printer.h"
#include "pappl_mends.h"
#include "replaced_file.h"
#include "web_pages.h"

namespace inkband::app {
namespace {

constexpr char kVersion[] = INKBAND_VERSION;
constexpr char kFooter[] =
    "inkband printer application " INKBAND_VERSION ". Prints through the inkband output module.";

struct MainContext {
  AppContext app;
  std::string command;    // the subcommand, "server" for the one that serves
  std::string stateFile;  // kept for the save callback
  std::vector<pappl_pr_driver_t> drivers;
};

const char *Option(const char *name, int count, cups_option_t *options, const char *fallback) {
  const char *value = cupsGetOption(name, count, options);
  return value && *value ? value : fallback;
}

// A whole-number option from `least` to `most`, `fallback` when it is not
// given; none, after saying so, when it is not such a number.
std::optional<int> NumberOption(const char *name, int count, cups_option_t *options, int least, int most,
                                int fallback) {
  const char *text = Option(name, count, options, nullptr);
  if (!text) return fallback;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < least || value > most) {
    std::fprintf(stderr, "inkband-printer-app: %s takes a whole number from %d to %d, not '%s'.\n", name, least,
                 most, text);
    return std::nullopt;
  }
  return static_cast<int>(value);
}

pappl_loglevel_t LogLevel(const char *name) {
  static const struct {
    const char *name;
    pappl_loglevel_t level;
  } levels[] = {{"debug", PAPPL_LOGLEVEL_DEBUG}, {"info", PAPPL_LOGLEVEL_INFO},   {"warn", PAPPL_LOGLEVEL_WARN},
                {"error", PAPPL_LOGLEVEL_ERROR}, {"fatal", PAPPL_LOGLEVEL_FATAL}};
  for (const auto &entry : levels) {
    if (std::strcmp(name, entry.name) == 0) return entry.level;
  }
  return PAPPL_LOGLEVEL_UNSPEC;
}

std::string DefaultStateFile() {
  if (getuid() == 0) return "/var/lib/inkband-printer-app/state";
  const char *home = getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.inkband-printer-app.state";
}

std::string DefaultSpoolDirectory() {
  if (getuid() == 0) return "/var/spool/inkband-printer-app";
  const char *tmp = getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/inkband-printer-app" + std::to_string(getuid());
}

std::string MessagesFile(const std::string &stateFile) { return stateFile + ".messages"; }

// PAPPL writes the state file in place: a server killed or a machine gone
// down while it writes would leave it cut short, and the next start would
// know only the printers and jobs before the cut.
bool SaveStateFile(pappl_system_t *system, const std::string &stateFile) {
  if (ReplaceFile(stateFile, [system](const std::string &part) { return papplSystemSaveState(system, part.c_str()); })) {
    return true;
  }
  papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to save the state in '%s': %s", stateFile.c_str(), std::strerror(errno));
  return false;
}

bool SaveState(pappl_system_t *system, void *data) {
  const std::string &stateFile = static_cast<MainContext *>(data)->stateFile;
  return SaveStateFile(system, stateFile) && SaveJobMessages(system, MessagesFile(stateFile));
}

const char *AutoAdd(const char *, const char *, const char *device_id, void *) {
  // Only printers that name themselves inkband in their IEEE 1284 device ID.
  if (!device_id) return nullptr;
  cups_option_t *pairs = nullptr;
  const int count = papplDeviceParseID(device_id, &pairs);
  const char *make = cupsGetOption("MFG", count, pairs);
  if (!make) make = cupsGetOption("MANUFACTURER", count, pairs);
  const char *model = cupsGetOption("MDL", count, pairs);
  if (!model) model = cupsGetOption("MODEL", count, pairs);
  const char *driver = nullptr;
  if (make && strcasecmp(make, "inkband") == 0) {
    const std::string m = model ? model : "";
    driver = m.find("six") != std::string::npos    ? "inkband_six"
             : m.find("CMYK") != std::string::npos ? "inkband_cmyk"
             : m.find("CMY") != std::string::npos  ? "inkband_cmy"
                                                   : "inkband_k";
  }
  cupsFreeOptions(count, pairs);
  return driver;
}

// The name of a spool file without its extension.
std::string Stem(const std::string &name) { return name.substr(0, name.rfind('.')); }

// Removes the job files a server left in the spool when it stopped without
// saving its state (killed, or the machine went down): the documents of
// jobs it no longer knows of, or that have ended. PAPPL removes a job's
// files when it ends, and loads those of the jobs that wait; a printer
// that keeps jobs for reprinting keeps their files.
void RemoveOrphanedJobFiles(pappl_system_t *system, const std::string &spool) {
  DIR *dir = opendir(spool.c_str());
  if (!dir) return;
  while (const dirent *entry = readdir(dir)) {
    // PAPPL's names: p<printer id, 5 digits>j<job id, 9 digits>-<job name>.<ext>,
    // the job's attributes in .ipp beside its document.
    int printerId = 0, jobId = 0, used = 0;
    if (std::sscanf(entry->d_name, "p%5dj%9d-%n", &printerId, &jobId, &used) != 2 || used != 17) continue;
    pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr);
    pappl_job_t *job = printer ? papplPrinterFindJob(printer, jobId) : nullptr;
    const char *document = job ? papplJobGetFilename(job) : nullptr;
    const bool kept = job && (papplJobGetState(job) < IPP_JSTATE_CANCELED || papplPrinterGetMaxPreservedJobs(printer) > 0);
    if (kept && document && Stem(entry->d_name) == Stem(std::filesystem::path(document).filename().string())) continue;
    if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) {
      papplLog(system, PAPPL_LOGLEVEL_INFO, "Removed '%s' from the spool: no job waits for it.", entry->d_name);
    }
  }
  closedir(dir);
}

// pappl_pr_create_cb_t: a link to the printer's printed pages, beside its jobs.
void PrinterCreated(pappl_printer_t *printer, void *) {
  papplPrinterAddLink(printer, "Printed Pages", PrintedPagesPath(printer).c_str(),
                      PAPPL_LOPTIONS_JOB | PAPPL_LOPTIONS_NAVIGATION);
}

pappl_system_t *CreateSystem(int count, cups_option_t *options, void *data) {
  auto *context = static_cast<MainContext *>(data);
  const bool serving = context->command == "server";

  const char *logLevelName = Option("log-level", count, options, "info");
  const pappl_loglevel_t logLevel = LogLevel(logLevelName);
  if (logLevel == PAPPL_LOGLEVEL_UNSPEC) {
    std::fprintf(stderr, "inkband-printer-app: log-level takes debug, info, warn, error or fatal, not '%s'.\n",
                 logLevelName);
    return nullptr;
  }
  const std::optional<int> port =
      NumberOption("server-port", count, options, 1, 65535, 8000 + static_cast<int>(getuid() % 1000));
  const std::optional<int> threads = NumberOption("threads", count, options, 1, 256, 0);
  if (!port || !threads) return nullptr;
  context->app.threads = *threads;
  const std::string listen = Option("listen-hostname", count, options, "localhost");
  const bool loopbackOnly = listen == "localhost" || listen == "127.0.0.1" || listen == "::1";
  const std::string spool = Option("spool-directory", count, options, DefaultSpoolDirectory().c_str());
  const char *logFile = Option("log-file", count, options, "-");
  context->stateFile = Option("state-file", count, options, DefaultStateFile().c_str());

  // Loopback needs no TLS; a server reached over the network offers it.
  // PAPPL 1.3's settings pages ask other hosts for no password (and its
  // password check has known faults), so beyond loopback the web interface
  // is off: printers are managed with the subcommands on the machine.
  pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE;
  if (loopbackOnly) soptions |= PAPPL_SOPTIONS_NO_TLS | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG;

  // The other subcommands only read the drivers: they log nothing but
  // failures, and as papplSystemCreate makes the spool directory it is
  // given, they give it one that exists (and print nothing into it).
  std::error_code noTemp;
  const std::string temp = std::filesystem::temp_directory_path(noTemp).string();
  pappl_system_t *system =
      papplSystemCreate(soptions, "inkband", *port, "_print,_universal",
                        serving ? spool.c_str() : noTemp || temp.empty() ? "/tmp" : temp.c_str(),
                        serving ? logFile : "-", serving ? logLevel : PAPPL_LOGLEVEL_FATAL, nullptr, false);
  if (!system) {
    std::fprintf(stderr, "inkband-printer-app: cannot create the system (spool directory %s).\n", spool.c_str());
    return nullptr;
  }
  if (serving && !papplSystemAddListeners(system, listen == "*" ? nullptr : listen.c_str())) {
    std::fprintf(stderr, "inkband-printer-app: cannot listen on %s port %d.\n", listen.c_str(), *port);
    papplSystemDelete(system);
    return nullptr;
  }
  if (serving && loopbackOnly) {
    // Previews of what jobs sent, shown on the web pages and kept in the
    // spool with the job history.
    const std::string previews = spool + "/previews";
    if (mkdir(previews.c_str(), 0700) == 0 || errno == EEXIST) context->app.previewDirectory = previews;
  }
  if (loopbackOnly) {
    papplSystemSetHostName(system, "localhost");
    AddWebPages(system, &context->app);
  } else if (serving) {
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Listening on '%s': the web interface is off beyond loopback.", listen.c_str());
  }
  papplSystemSetFooterHTML(system, kFooter);
  papplSystemSetPrinterDrivers(system, static_cast<int>(context->drivers.size()), context->drivers.data(), AutoAdd,
                               loopbackOnly ? PrinterCreated : nullptr, DriverCallback, &context->app);
  AddFilters(system);
  if (serving) {
    context->app.testPageFile = WriteTestPageFile(spool);
    if (!context->app.previewDirectory.empty()) {
      // At once (the state is loaded), then every ten minutes.
      papplSystemAddTimerCallback(system, time(nullptr), 600, RemoveStalePreviews, &context->app);
    }
    papplSystemLoadState(system, context->stateFile.c_str());
    LoadJobMessages(system, MessagesFile(context->stateFile));
    RemoveOrphanedJobFiles(system, spool);
    papplSystemSetSaveCallback(system, SaveState, context);
  }
  pappl_version_t version{};
  std::strncpy(version.name, "inkband-printer-app", sizeof version.name - 1);
  std::strncpy(version.sversion, kVersion, sizeof version.sversion - 1);
  version.version[0] = 1;
  papplSystemSetVersions(system, 1, &version);
  return system;
}

void Usage(void *) {
  std::puts(
      "Usage: inkband-printer-app SUBCOMMAND [OPTIONS] [FILES]\n"
      "\n"
      "An IPP Everywhere printer application for inkband printers.\n"
      "\n"
      "Subcommands:\n"
      "  server      run the server (in the foreground)\n"
      "  add         add a printer: -d NAME -m DRIVER -v DEVICE-URI\n"
      "  delete      delete a printer: -d NAME\n"
      "  modify      change a printer's defaults: -d NAME -o NAME=VALUE\n"
      "  submit      print files: [-d NAME] [-o NAME=VALUE] FILE...\n"
      "  jobs, cancel, status, printers, drivers, devices, shutdown\n"
      "\n"
      "Server options (-o NAME=VALUE):\n"
      "  server-port=N          TCP port (default 8000 + user id % 1000)\n"
      "  listen-hostname=NAME   address to listen on (default localhost; * for every address)\n"
      "  spool-directory=DIR    where jobs are kept\n"
      "  log-file=FILE|-|syslog where the log goes (default -, standard error)\n"
      "  log-level=LEVEL        debug, info (default), warn, error, fatal\n"
      "  state-file=FILE        printers, their defaults and the job history, kept across\n"
      "                         restarts (the jobs' messages beside it in FILE.messages)\n"
      "  threads=N              threads for each job's drawing and halftoning (default: the cores)\n"
      "\n"
      "Drivers: inkband_k, inkband_cmyk, inkband_cmy, inkband_six.\n"
      "Devices: file:///DIR (one file per job), socket://HOST:9100, usb://...\n");
}

}  // namespace
}  // namespace inkband::app

int main(int argc, char *argv[]) {
  using namespace inkband::app;
  inkband::host::ShareThreadHeaps();  // before any thread: freed strips are reused on every thread
  static MainContext context;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') {
      context.command = argv[i];
      break;
    }
  }
  // They only ask a running server: one started to answer them would know
  // only the default state file's printers, and keep running.
  if (context.command == "jobs" || context.command == "cancel" || context.command == "printers" ||
      context.command == "options") {
    StartNoServerForClient();
  }
  for (const DriverEntry &entry : DriverEntries()) {
    context.drivers.push_back({entry.name, entry.description, nullptr, nullptr});
  }
  const int status = papplMainloop(argc, argv, kVersion, kFooter, static_cast<int>(context.drivers.size()),
                                   context.drivers.data(), AutoAdd, DriverCallback, nullptr, nullptr, CreateSystem,
                                   Usage, &context);
  if (context.command == "server") RemoveServerSocket();
  return status;
}
