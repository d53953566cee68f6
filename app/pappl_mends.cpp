// What the app mends in PAPPL 1.3: two jobs of one printer printed at once,
// raster jobs refused while the printer is busy, and a damaged PNG that
// never ends.
//
// PAPPL 1.3.1 starts a job's thread in _papplPrinterCheckJobs when the
// printer has no processing job, but the thread marks itself as the
// printer's job only once it runs. Jobs arriving in that gap start the same
// job again, and a job arriving while the last one closes the device starts
// on the device being closed: two threads then write through one device and
// one closes it under the other (the server crashes).
//
// When a job ends it starts the newest job waiting (its list of active jobs
// runs from the newest): jobs that queue behind a busy printer print last
// first.
//
// PWG and Apple raster jobs are not spooled: PAPPL prints them while the
// client sends them, refuses one with server-error-busy while another job
// prints, and, when a raster ends before its header says, waits for the
// missing lines until the client gives up.
//
// Its PNG reader's error handler returns to a point that reads the damaged
// data again, for ever, at full speed; its JPEG reader ends a damaged
// picture without saying why.
//
// It takes a document of any format (text/plain, or bytes whose format it
// cannot tell) and, finding no filter for it when the job starts, compares
// the format with the driver's raw format, which this app has none of: the
// server crashes.
//
// It takes ipp-attribute-fidelity=true for "the attributes are valid":
// a job that sets it is accepted whatever else its request holds, and
// attribute values the printer does not support are ignored (checked
// exactly only for Validate-Job).
//
// It takes Cancel-My-Jobs for Cancel-Jobs: a user who cancels their own
// jobs cancels everyone's. (Its `cancel -a` subcommand sends Cancel-My-Jobs
// to cancel every job of a printer.)
//
// Its client subcommands start a server in the background when none runs,
// with the default state file: `jobs`, `cancel`, `printers` and `options`
// then ask a server that does not know the printers they name, and leave
// it running.
//
// It releases a job held until a time (job-hold-until evening, say, or
// job-hold-until-time) whenever it looks for jobs to print while that time
// is still to come, and never once it has come.
//
// It loads a job that was printing when the server was killed as
// printing, and so it stays, never printed; jobs that wait start only when
// another job comes.
//
// It saves each printer's next job id with its state, a few seconds after
// a job is made: a server killed in between gives the ids of the jobs it
// made meanwhile again.
//
// It saves a job made by Create-Job whose document has not come without a
// format, and loading the state stops at that job: the printer's older
// jobs, held ones too, are lost on the next start.
//
// It aborts a job saved as waiting whose document is gone (the server
// stopped, unsaved, after the job ended) with no time: the web page shows
// it aborted at the epoch. One whose attributes are gone stays waiting, in
// no list of jobs to print, for ever.
//
// Asked to stop, it waits until no job is active, a minute at most: a held
// job, which will not print before it stops, holds the stop back a minute.
//
// The executable's definitions below take the place of libpappl's (the
// library reaches these through its symbol table):
// - _papplJobProcess, the thread of a spooled job: it waits for the
//   printer's turn and calls the original for the printer's oldest pending
//   job, whichever job the thread was started for; none left (a second
//   thread for a job, or one for a job cancelled while it waited), it ends
//   at once;
// - _papplJobCopyDocumentData, which takes a job's document: one of a
//   format the app cannot print is refused with
//   client-error-document-format-not-supported and its job cancelled; a
//   raster job is spooled as every other document is, then queued with
//   PAPPL's _papplJobSubmitFile; the app's raster filter (filters.h) prints
//   it;
// - _papplJobFilterPNG and _papplJobFilterJPEG, PAPPL's picture filters:
//   the app's own (filters.h) stand in for them;
// - _papplJobValidateDocumentAttributes, the first check of a Print-Job,
//   Create-Job or Validate-Job request: for one with
//   ipp-attribute-fidelity=true it refuses a job the app would print
//   otherwise than asked (FidelityConflict), and has PAPPL check the
//   request as exactly as a Validate-Job, answering
//   client-error-attributes-or-values-not-supported with the attributes at
//   fault; _papplJobCreate, which makes the job of a request that passed,
//   gives the request back the operation and the fidelity it came with,
//   gives a Create-Job's job a format until its document's comes, and
//   records the id of each new job beside the state file;
// - _papplPrinterProcessIPP, which answers a printer's IPP requests:
//   Cancel-My-Jobs cancels the requesting user's jobs (those of its
//   job-ids, if it names any), the others go to the original;
//   _papplMainloopCancelJob, the `cancel` subcommand, sends Cancel-Jobs for
//   `cancel -a`; _papplMainloopConnect, by which the client subcommands
//   reach the server, starts none for those main names
//   (StartNoServerForClient) and says that none runs;
// - papplMainloop leaves the server's domain socket behind when it stops
//   (a later server replaces it): RemoveServerSocket, which main calls
//   once it has returned, removes it;
// - papplSystemLoadState, which the app calls: each printer's next job id
//   follows the highest it has recorded; a waiting job whose files are
//   gone ends aborted then, saying why, and the state is saved once the
//   server runs; a job that was printing waits again, to be printed from
//   the start, and every printer looks for waiting jobs as soon as the
//   server runs; from then on, every few seconds, held jobs whose time has
//   come are released, and every second a server asked to stop whose
//   active jobs only wait (held, or on a stopped printer) saves its state
//   and ends; papplSystemSetSaveCallback keeps the app's save callback for
//   that;
// - _papplJobReleaseNoLock, which releases a held job: PAPPL's own release
//   of a job held until a time (the one that names no user) is left out.
//
// Built only against PAPPL 1.3 (see CMakeLists.txt), whose sources these
// were checked against.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "filters.h"
#include "job_printer.h"
#include "pappl_mends.h"
#include "replaced_file.h"

extern "C" char *_papplMainloopGetServerPath(const char *base_name, uid_t uid, char *buffer, size_t bufsize);

namespace {

template <typename Function>
Function Original(const char *name) {
  void *symbol = dlsym(RTLD_NEXT, name);
  if (!symbol) {
    std::fprintf(stderr, "inkband-printer-app: PAPPL has no %s: %s\n", name, dlerror());
    std::abort();
  }
  return reinterpret_cast<Function>(symbol);
}

// Held while a job of the printer goes from its start to its end. Printers
// are few; a deleted printer's lock stays.
std::mutex &PrinterTurn(pappl_printer_t *printer) {
  static std::mutex guard;
  static std::map<pappl_printer_t *, std::unique_ptr<std::mutex>> turns;
  const std::lock_guard<std::mutex> hold(guard);
  std::unique_ptr<std::mutex> &turn = turns[printer];
  if (!turn) turn = std::make_unique<std::mutex>();
  return *turn;
}

// The ids of a printer's active jobs that `wanted` takes, gathered under
// the printer's lock to be acted on after it (papplPrinterFindJob).
std::vector<int> ActiveJobIds(pappl_printer_t *printer, const std::function<bool(pappl_job_t *)> &wanted) {
  struct Gathered {
    const std::function<bool(pappl_job_t *)> &wanted;
    std::vector<int> ids;
  } gathered{wanted, {}};
  papplPrinterIterateActiveJobs(
      printer,
      [](pappl_job_t *job, void *data) {
        auto *into = static_cast<Gathered *>(data);
        if (into->wanted(job)) into->ids.push_back(papplJobGetID(job));
      },
      &gathered, 1, 0);
  return gathered.ids;
}

bool InState(pappl_job_t *job, std::initializer_list<ipp_jstate_t> states) {
  return std::ranges::find(states, papplJobGetState(job)) != states.end();
}

bool Streamed(const char *format) {
  return format && (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
}

// Receives the rest of the request into `fd`; answers "" or what failed.
std::string Receive(http_t *http, int fd) {
  char buffer[65536];
  ssize_t got;
  while ((got = httpRead2(http, buffer, sizeof buffer)) > 0) {
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = write(fd, buffer + done, static_cast<size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return std::string("cannot write the print file: ") + std::strerror(errno);
      done += wrote;
    }
  }
  if (got < 0) return "the client stopped sending the document";
  return "";
}

// Reads and drops what is left of the request.
void Drain(pappl_client_t *client) {
  char buffer[8192];
  http_t *http = papplClientGetHTTP(client);
  while (httpGetState(http) == HTTP_STATE_POST_RECV && httpRead2(http, buffer, sizeof buffer) > 0) {
  }
}

// Drains the request, answers it with `status` and `message`, and cancels
// the job: PAPPL closes a job cancelled while it has no file yet. Answers
// the response, for attributes to be added.
ipp_t *Refuse(pappl_client_t *client, pappl_job_t *job, ipp_status_t status, const std::string &message) {
  Drain(client);
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
  ipp_t *response = papplClientRespondIPP(client, status, "%s", message.c_str());
  papplJobSetMessage(job, "%s", message.c_str());
  papplJobCancel(job);
  return response;
}

// The Print-Job or Send-Document answer for a job that was spooled.
void RespondQueued(pappl_client_t *client, pappl_job_t *job) {
  ipp_t *response = papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
  ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", papplJobGetID(job));
  if (ipp_attribute_t *uri = papplJobGetAttribute(job, "job-uri")) {
    ippAddString(response, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr, ippGetString(uri, 0, nullptr));
  }
  ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", papplJobGetState(job));
  ippAddString(response, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", nullptr, "none");
}

// A Print-Job or Create-Job request with ipp-attribute-fidelity=true that
// the client thread's validation turned into a Validate-Job with fidelity
// false (PAPPL checks exactly for that alone), until its job is made.
struct ExactRequest {
  ipp_t *request = nullptr;
  ipp_op_t operation = IPP_OP_CUPS_NONE;
};
thread_local ExactRequest exactRequest;

// The user a request comes from, as PAPPL names a job's owner: the one
// that signed in, else requesting-user-name, else "guest".
std::string RequestingUser(pappl_client_t *client) {
  const char *user = papplClientGetUsername(client);
  if (user && *user) return user;
  ipp_attribute_t *name = ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
  return name ? ippGetString(name, 0, nullptr) : "guest";
}

}  // namespace

extern "C" {

bool _papplPrinterIsAuthorized(pappl_client_t *client);  // libpappl's own
void _papplJobSetState(pappl_job_t *job, ipp_jstate_t state);
bool _papplJobHoldNoLock(pappl_job_t *job, const char *username, const char *until, time_t until_time);
void _papplPrinterCheckJobs(pappl_printer_t *printer);
http_t *_papplMainloopConnectURI(const char *base_name, const char *printer_uri, char *resource, size_t rsize);
char *_papplMainloopGetDefaultPrinter(http_t *http, char *buffer, size_t bufsize);
void _papplMainloopAddPrinterURI(ipp_t *request, const char *printer_name, char *resource, size_t rsize);

}  // extern "C"

namespace {

using ReleaseFn = void (*)(pappl_job_t *, const char *);
ReleaseFn OriginalRelease() {
  static const ReleaseFn original = Original<ReleaseFn>("_papplJobReleaseNoLock");
  return original;
}
thread_local bool releasingOnTime = false;  // the app releases a job whose hold time has come

// Whether the time a held job waits for has come: its job-hold-until-time,
// or the period its job-hold-until names, as PAPPL 1.3 works them out
// (day-time before 6 pm, evening and night from 6 pm to 6 am, second-shift
// from 4 pm, third-shift before 8 am, the weekend). Not for a job held
// indefinitely.
bool HoldTimeHasCome(pappl_job_t *job) {
  const time_t now = time(nullptr);
  if (ipp_attribute_t *until = papplJobGetAttribute(job, "job-hold-until-time")) {
    return now >= ippDateToTime(ippGetDate(until, 0));
  }
  const char *period = ippGetString(papplJobGetAttribute(job, "job-hold-until"), 0, nullptr);
  if (!period) return false;
  struct tm local {};
  localtime_r(&now, &local);
  const std::string_view name = period;
  if (name == "day-time") return local.tm_hour < 18;
  if (name == "evening" || name == "night") return local.tm_hour < 6 || local.tm_hour >= 18;
  if (name == "second-shift") return local.tm_hour >= 16;
  if (name == "third-shift") return local.tm_hour < 8;
  if (name == "weekend") return local.tm_wday == 0 || local.tm_wday == 6;
  return false;
}

// pappl_timer_cb_t: releases the held jobs whose time has come.
bool ReleaseOnTime(pappl_system_t *system, void *) {
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t *printer, void *) {
        for (int id : ActiveJobIds(printer, [](pappl_job_t *job) { return InState(job, {IPP_JSTATE_HELD}); })) {
          pappl_job_t *job = papplPrinterFindJob(printer, id);
          if (!job || !HoldTimeHasCome(job)) continue;
          papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The time the job was held until has come.");
          releasingOnTime = true;
          papplJobRelease(job, nullptr);  // and looks for jobs to print
          releasingOnTime = false;
        }
      },
      nullptr);
  return true;
}

// The highest job id each printer has given, kept in a file beside the
// state file ("<printer-id> <job-id>" a line) as each job is made: PAPPL
// saves its next job ids with its state, a few seconds later, and a server
// killed in between would give the ids of the jobs it made meanwhile again.
struct JobIdRecord {
  std::mutex lock;
  std::string path;  // "" until the state is loaded: only a server records
  std::map<int, int> highest;
} jobIds;

std::string JobIdsFile(const std::string &stateFile) { return stateFile + ".job-ids"; }

void RecordJobId(pappl_printer_t *printer, int id) {
  const std::lock_guard<std::mutex> hold(jobIds.lock);
  if (jobIds.path.empty()) return;
  int &highest = jobIds.highest[papplPrinterGetID(printer)];
  if (id <= highest) return;
  highest = id;
  std::string lines;
  for (const auto &[printerId, jobId] : jobIds.highest) lines += std::to_string(printerId) + ' ' + std::to_string(jobId) + '\n';
  inkband::app::ReplaceFileWith(jobIds.path, lines);
}

// Once the state is loaded: each printer's next job id follows the highest
// it has given.
void LoadJobIds(pappl_system_t *system, const std::string &stateFile) {
  const std::lock_guard<std::mutex> hold(jobIds.lock);
  jobIds.path = JobIdsFile(stateFile);
  jobIds.highest.clear();
  if (FILE *file = std::fopen(jobIds.path.c_str(), "r")) {
    int printerId = 0, jobId = 0;
    while (std::fscanf(file, "%d %d", &printerId, &jobId) == 2) {
      if (pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr)) {
        jobIds.highest[printerId] = std::max(jobIds.highest[printerId], jobId);
        if (papplPrinterGetNextJobID(printer) <= jobId) papplPrinterSetNextJobID(printer, jobId + 1);
      }
    }
    std::fclose(file);
  }
}

// Whether a client subcommand that finds no server starts one (see
// pappl_mends.h).
bool startsServerForClient = true;

// The domain socket the server listens on, as PAPPL's main loop names it,
// and the file it was once the server ran (0 0: none yet).
struct ServerSocket {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
} serverSocket;

std::string ServerSocketPath() {
  char path[1024];
  return _papplMainloopGetServerPath(program_invocation_short_name, getuid(), path, sizeof path);
}

void NoteServerSocket() {
  struct stat info {};
  serverSocket.path = ServerSocketPath();
  if (stat(serverSocket.path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
    serverSocket.device = info.st_dev;
    serverSocket.inode = info.st_ino;
  }
}

// The save callback the app gives PAPPL, for a stop that PAPPL's main loop
// does not see through, and for what the mends change as the state loads
// (PAPPL saves only changes made while the server runs).
pappl_save_cb_t saveCallback = nullptr;
void *saveData = nullptr;
bool stateChangedOnLoad = false;

// SIGTERM and SIGINT ask the server to stop; PAPPL's own handlers are
// called too.
volatile std::sig_atomic_t stopSignalled = 0;
using SignalHandler = void (*)(int);
SignalHandler papplOnTerm = nullptr, papplOnInt = nullptr;

void OnStopSignal(int signal) {
  stopSignalled = 1;
  const SignalHandler chained = signal == SIGINT ? papplOnInt : papplOnTerm;
  if (chained) chained(signal);
}

// Once PAPPL's main loop has set its handlers: ours before them.
void ChainStopSignals() {
  for (const int signal : {SIGTERM, SIGINT}) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
        current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) {
      continue;
    }
    (signal == SIGINT ? papplOnInt : papplOnTerm) = current.sa_handler;
    struct sigaction ours = current;
    ours.sa_handler = OnStopSignal;
    sigaction(signal, &ours, nullptr);
  }
}

// pappl_timer_cb_t, every second: a server asked to stop (SIGTERM, SIGINT
// or Shutdown-All-Printers) whose active jobs all wait for something that
// will not come before it stops (a release, or a stopped printer) stops at
// once; PAPPL 1.3 waits a minute for them. Its state is saved as PAPPL
// saves it when it stops: the held jobs and their documents stay for the
// next start. While a job prints, or one waits that will print, PAPPL's
// own stop goes on.
bool StopWhenNoJobCanEnd(pappl_system_t *system, void *) {
  static bool chained = false;
  static time_t waitingSince = 0;
  if (!chained) {
    chained = true;
    ChainStopSignals();
    NoteServerSocket();
    if (stateChangedOnLoad && saveCallback) saveCallback(system, saveData);
  }
  if (!stopSignalled && !papplSystemIsShutdown(system)) return true;
  struct Count {
    int waiting = 0, going = 0;
  } count;
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t *printer, void *data) {
        auto *count = static_cast<Count *>(data);
        const bool stopped = papplPrinterGetState(printer) == IPP_PSTATE_STOPPED;
        ActiveJobIds(printer, [count, stopped](pappl_job_t *job) {
          const bool waits = InState(job, {IPP_JSTATE_HELD}) || (stopped && InState(job, {IPP_JSTATE_PENDING}));
          ++(waits ? count->waiting : count->going);
          return false;
        });
      },
      &count);
  const time_t now = time(nullptr);
  if (count.going > 0 || count.waiting == 0) {
    waitingSince = 0;  // PAPPL stops once the jobs have ended
    return true;
  }
  // A second on, so that the answer to a Shutdown-All-Printers has gone out.
  if (waitingSince == 0) waitingSince = now;
  if (now - waitingSince < 1) return true;
  papplLog(system, PAPPL_LOGLEVEL_INFO, "Stopping: %d waiting %s kept for the next start.", count.waiting,
           count.waiting == 1 ? "job is" : "jobs are");
  if (saveCallback) saveCallback(system, saveData);
  inkband::app::RemoveServerSocket();
  std::fflush(nullptr);
  _exit(0);
}

void CancelMyJobs(pappl_client_t *client) {
  if (!_papplPrinterIsAuthorized(client)) return;
  pappl_printer_t *printer = papplClientGetPrinter(client);
  const std::string user = RequestingUser(client);
  std::vector<int> ids;
  if (ipp_attribute_t *named = ippFindAttribute(papplClientGetRequest(client), "job-ids", IPP_TAG_ZERO)) {
    // Every job named must be the user's, and not ended; else none is cancelled.
    if (ippGetValueTag(named) != IPP_TAG_INTEGER) {
      papplClientRespondIPPUnsupported(client, named);
      return;
    }
    for (int i = 0; i < ippGetCount(named); ++i) {
      const int id = ippGetInteger(named, i);
      pappl_job_t *job = papplPrinterFindJob(printer, id);
      if (!job) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_FOUND, "Job #%d does not exist.", id);
        return;
      }
      if (user != papplJobGetUsername(job)) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_AUTHORIZED, "Job #%d is not yours.", id);
        return;
      }
      if (papplJobGetState(job) >= IPP_JSTATE_CANCELED) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_POSSIBLE, "Job #%d has ended - can't cancel.", id);
        return;
      }
      ids.push_back(id);
    }
  } else {
    ids = ActiveJobIds(printer, [&user](pappl_job_t *job) { return user == papplJobGetUsername(job); });
  }
  for (int id : ids) papplJobCancel(papplPrinterFindJob(printer, id));
  papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
}

}  // namespace

extern "C" {

void _papplJobSubmitFile(pappl_job_t *job, const char *filename);  // libpappl's own

void *_papplJobProcess(pappl_job_t *job) {
  using Process = void *(*)(pappl_job_t *);
  static const Process original = Original<Process>("_papplJobProcess");
  pappl_printer_t *printer = papplJobGetPrinter(job);
  const std::lock_guard<std::mutex> turn(PrinterTurn(printer));
  const std::vector<int> pending =
      ActiveJobIds(printer, [](pappl_job_t *candidate) { return InState(candidate, {IPP_JSTATE_PENDING}); });
  // None: printed by other threads meanwhile, or cancelled.
  pappl_job_t *oldest = pending.empty() ? nullptr : papplPrinterFindJob(printer, std::ranges::min(pending));
  return oldest ? original(oldest) : nullptr;
}

void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job) {
  using Copy = void (*)(pappl_client_t *, pappl_job_t *);
  static const Copy original = Original<Copy>("_papplJobCopyDocumentData");
  const char *format = papplJobGetFormat(job);
  if (!inkband::app::Printable(format)) {
    const std::string what = !format || std::strcmp(format, "application/octet-stream") == 0
                                 ? std::string("The document is in no format the printer knows")
                                 : std::string("Documents of type ") + format + " cannot be printed";
    ipp_t *response = Refuse(client, job, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                             what + "; the printer takes PDF, JPEG, PNG, PWG raster and Apple raster.");
    ippAddString(response, IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format ? format : "application/octet-stream");
    return;
  }
  if (!Streamed(format)) {
    original(client, job);
    return;
  }
  char filename[1024];
  const int fd = papplJobOpenFile(job, filename, sizeof filename, nullptr, nullptr, "w");
  std::string failure = fd < 0 ? std::string("cannot create the print file: ") + std::strerror(errno)
                               : Receive(papplClientGetHTTP(client), fd);
  if (fd >= 0 && close(fd) != 0 && failure.empty()) {
    failure = std::string("cannot write the print file: ") + std::strerror(errno);
  }
  // PAPPL closes a job cancelled while it has no file yet; it must not be
  // closed again.
  const bool canceled = papplJobGetState(job) >= IPP_JSTATE_CANCELED;
  if (canceled) {
    if (fd >= 0) unlink(filename);
    Drain(client);
    RespondQueued(client, job);
    return;
  }
  if (!failure.empty()) {
    if (fd >= 0) unlink(filename);
    Refuse(client, job, IPP_STATUS_ERROR_INTERNAL, "The document was not received: " + failure + ".");
    return;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Spooled the raster document as '%s'.", filename);
  _papplJobSubmitFile(job, filename);
  RespondQueued(client, job);
}

bool _papplJobFilterPNG(pappl_job_t *job, pappl_device_t *device, void *data) {
  return inkband::app::PictureFilter(job, device, data);
}

bool _papplJobFilterJPEG(pappl_job_t *job, pappl_device_t *device, void *data) {
  return inkband::app::PictureFilter(job, device, data);
}

bool _papplJobValidateDocumentAttributes(pappl_client_t *client) {
  using Validate = bool (*)(pappl_client_t *);
  static const Validate original = Original<Validate>("_papplJobValidateDocumentAttributes");
  exactRequest = {};
  bool valid = original(client);
  ipp_t *request = papplClientGetRequest(client);
  const ipp_op_t operation = ippGetOperation(request);
  ipp_attribute_t *fidelity = ippFindAttribute(request, "ipp-attribute-fidelity", IPP_TAG_ZERO);
  if ((operation != IPP_OP_PRINT_JOB && operation != IPP_OP_CREATE_JOB && operation != IPP_OP_VALIDATE_JOB) ||
      !fidelity || ippGetCount(fidelity) != 1 || ippGetValueTag(fidelity) != IPP_TAG_BOOLEAN ||
      !ippGetBoolean(fidelity, 0)) {
    return valid;
  }
  ippSetBoolean(request, &fidelity, 0, 0);
  if (operation != IPP_OP_VALIDATE_JOB) {
    ippSetOperation(request, IPP_OP_VALIDATE_JOB);
    exactRequest = {request, operation};
  }
  std::vector<ipp_attribute_t *> causes;
  const std::string conflict = inkband::app::FidelityConflict(papplClientGetPrinter(client), request, causes);
  if (!conflict.empty()) {
    for (ipp_attribute_t *cause : causes) papplClientRespondIPPUnsupported(client, cause);
    papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "%s", conflict.c_str());
    valid = false;
  }
  return valid;
}

pappl_job_t *_papplJobCreate(pappl_printer_t *printer, int job_id, const char *username, const char *format,
                             const char *job_name, ipp_t *attrs) {
  using Create = pappl_job_t *(*)(pappl_printer_t *, int, const char *, const char *, const char *, ipp_t *);
  static const Create original = Original<Create>("_papplJobCreate");
  if (attrs && attrs == exactRequest.request && ippGetOperation(attrs) == IPP_OP_VALIDATE_JOB) {
    ippSetOperation(attrs, exactRequest.operation);
    ipp_attribute_t *fidelity = ippFindAttribute(attrs, "ipp-attribute-fidelity", IPP_TAG_BOOLEAN);
    if (fidelity) ippSetBoolean(attrs, &fidelity, 0, 1);
  }
  exactRequest = {};
  // PAPPL gives a job made by Create-Job its format once its document
  // comes; saved before that, its line in the state file has none, and the
  // state stops loading there.
  if (!format && attrs && ippGetOperation(attrs) == IPP_OP_CREATE_JOB) format = "application/octet-stream";
  pappl_job_t *job = original(printer, job_id, username, format, job_name, attrs);
  if (job && job_id <= 0) RecordJobId(printer, papplJobGetID(job));  // a new job, not one loaded
  return job;
}

void _papplPrinterProcessIPP(pappl_client_t *client) {
  using Process = void (*)(pappl_client_t *);
  static const Process original = Original<Process>("_papplPrinterProcessIPP");
  if (papplClientGetPrinter(client) && papplClientGetOperation(client) == IPP_OP_CANCEL_MY_JOBS) {
    CancelMyJobs(client);
    return;
  }
  original(client);
}

http_t *_papplMainloopConnect(const char *base_name, bool auto_start) {
  using Connect = http_t *(*)(const char *, bool);
  static const Connect original = Original<Connect>("_papplMainloopConnect");
  const bool starts = auto_start && startsServerForClient;
  http_t *http = original(base_name, starts);
  if (!http && auto_start && !starts) std::fprintf(stderr, "%s: Server is not running.\n", base_name);
  return http;
}

int _papplMainloopCancelJob(const char *base_name, int num_options, cups_option_t *options) {
  using Cancel = int (*)(const char *, int, cups_option_t *);
  static const Cancel original = Original<Cancel>("_papplMainloopCancelJob");
  if (!cupsGetOption("cancel-all", num_options, options)) return original(base_name, num_options, options);
  // As PAPPL's, with Cancel-Jobs in place of Cancel-My-Jobs.
  char resource[1024], defaultPrinter[256];
  const char *printerUri = cupsGetOption("printer-uri", num_options, options);
  const char *printerName = cupsGetOption("printer-name", num_options, options);
  http_t *http = printerUri ? _papplMainloopConnectURI(base_name, printerUri, resource, sizeof resource)
                            : _papplMainloopConnect(base_name, true);
  if (!http) return 1;
  if (!printerUri && !printerName &&
      !(printerName = _papplMainloopGetDefaultPrinter(http, defaultPrinter, sizeof defaultPrinter))) {
    std::fprintf(stderr, "%s: No default printer available.\n", base_name);
    httpClose(http);
    return 1;
  }
  ipp_t *request = ippNewRequest(IPP_OP_CANCEL_JOBS);
  if (printerUri) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
  } else {
    _papplMainloopAddPrinterURI(request, printerName, resource, sizeof resource);
  }
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippDelete(cupsDoRequest(http, request, resource));
  httpClose(http);
  if (cupsLastError() != IPP_STATUS_OK) {
    std::fprintf(stderr, "%s: Unable to cancel jobs: %s\n", base_name, cupsLastErrorString());
    return 1;
  }
  return 0;
}

bool papplSystemLoadState(pappl_system_t *system, const char *filename) {
  using Load = bool (*)(pappl_system_t *, const char *);
  static const Load original = Original<Load>("papplSystemLoadState");
  const bool loaded = original(system, filename);
  LoadJobIds(system, filename);
  // A job saved as waiting whose files are gone ended after the state was
  // saved, and the server stopped before it saved that; one saved before
  // its document came (Create-Job) has none. PAPPL aborts one without its
  // document, giving it no time, and leaves one without its attributes
  // waiting outside the printer's active jobs, for ever. Either ends now,
  // saying so.
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t *printer, void *) {
        const std::vector<int> active = ActiveJobIds(printer, [](pappl_job_t *) { return true; });
        std::vector<int> lost;
        struct Gathered {
          const std::vector<int> &active;
          std::vector<int> &lost;
        } gathered{active, lost};
        papplPrinterIterateAllJobs(
            printer,
            [](pappl_job_t *job, void *data) {
              auto *into = static_cast<Gathered *>(data);
              const ipp_jstate_t state = papplJobGetState(job);
              const bool waits = state < IPP_JSTATE_CANCELED && std::ranges::find(into->active, papplJobGetID(job)) == into->active.end();
              if (waits || (state == IPP_JSTATE_ABORTED && papplJobGetTimeCompleted(job) == 0)) {
                into->lost.push_back(papplJobGetID(job));
              }
            },
            &gathered, 1, 0);
        for (int id : lost) {
          pappl_job_t *job = papplPrinterFindJob(printer, id);
          _papplJobSetState(job, IPP_JSTATE_PENDING);  // the time is set as the state becomes aborted
          _papplJobSetState(job, IPP_JSTATE_ABORTED);
          const char *why = papplJobGetFilename(job)
                                ? "The job's files were gone when the server started: the server had stopped "
                                  "without saving how the job ended."
                                : "The server stopped before the job's document came.";
          papplJobSetMessage(job, "%s", why);
          papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%s", why);
          stateChangedOnLoad = true;
        }
      },
      nullptr);
  // Before the server runs: no job thread is there to hold a job's lock.
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t *printer, void *) {
        for (int id : ActiveJobIds(printer, [](pappl_job_t *job) {
               return InState(job, {IPP_JSTATE_PROCESSING, IPP_JSTATE_STOPPED});
             })) {
          pappl_job_t *job = papplPrinterFindJob(printer, id);
          // Held and released as PAPPL does both, short of looking for
          // jobs to start: the server does not run yet.
          _papplJobHoldNoLock(job, nullptr, nullptr, 0);
          OriginalRelease()(job, nullptr);
          papplJobSetMessage(job, "Printing again from the start: the server stopped while the job printed.");
          papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The server stopped while the job printed: it prints again.");
        }
      },
      nullptr);
  papplSystemAddTimerCallback(
      system, time(nullptr), 0,
      [](pappl_system_t *running, void *) {
        papplSystemIteratePrinters(
            running, [](pappl_printer_t *printer, void *) { _papplPrinterCheckJobs(printer); }, nullptr);
        return false;
      },
      nullptr);
  papplSystemAddTimerCallback(system, time(nullptr), 5, ReleaseOnTime, nullptr);
  papplSystemAddTimerCallback(system, time(nullptr), 1, StopWhenNoJobCanEnd, nullptr);
  return loaded;
}

void papplSystemSetSaveCallback(pappl_system_t *system, pappl_save_cb_t cb, void *data) {
  using Set = void (*)(pappl_system_t *, pappl_save_cb_t, void *);
  static const Set original = Original<Set>("papplSystemSetSaveCallback");
  saveCallback = cb;
  saveData = data;
  original(system, cb, data);
}

void _papplJobReleaseNoLock(pappl_job_t *job, const char *username) {
  // PAPPL names no user when it releases a job held until a time, and does
  // so before the time: ReleaseOnTime releases such jobs once it has come.
  if (!username && !releasingOnTime) return;
  OriginalRelease()(job, username);
}

}  // extern "C"

void inkband::app::StartNoServerForClient() { startsServerForClient = false; }

void inkband::app::RemoveServerSocket() {
  struct stat info {};
  if (serverSocket.inode != 0 && lstat(serverSocket.path.c_str(), &info) == 0 && info.st_dev == serverSocket.device &&
      info.st_ino == serverSocket.inode) {
    unlink(serverSocket.path.c_str());
  }
}
