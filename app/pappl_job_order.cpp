// One job at a time on each printer, in PAPPL 1.3.
//
// PAPPL 1.3.1 starts a job's thread in _papplPrinterCheckJobs when the
// printer has no processing job, but the thread marks itself as the
// printer's job only once it runs. Jobs arriving in that gap start the same
// job again, and a job arriving while the last one closes the device starts
// on the device being closed: two threads then write through one device and
// one closes it under the other (the server crashes).
//
// The app wraps the PAPPL entry point where this happens. The executable's
// definition takes the place of libpappl's (the library reaches it through
// its symbol table) and calls the original:
// - _papplJobProcess, the thread of a spooled job: it waits for the
//   printer's turn and prints the job only if it is still pending, so that a
//   second thread for a job, or one for a job cancelled while it waited,
//   ends at once.
//
// Built only against PAPPL 1.3 (see CMakeLists.txt), whose sources these
// wrappers were checked against.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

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

}  // namespace

extern "C" {

void *_papplJobProcess(pappl_job_t *job) {
  using Process = void *(*)(pappl_job_t *);
  static const Process original = Original<Process>("_papplJobProcess");
  const std::lock_guard<std::mutex> turn(PrinterTurn(papplJobGetPrinter(job)));
  // Printed by another thread meanwhile, or cancelled: nothing to do.
  if (papplJobGetState(job) != IPP_JSTATE_PENDING) return nullptr;
  return original(job);
}

}  // extern "C"
