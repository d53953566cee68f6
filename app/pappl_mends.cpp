// What the app mends in PAPPL 1.3: two jobs of one printer printed at once,
// and a damaged PNG that never ends.
//
// PAPPL 1.3.1 starts a job's thread in _papplPrinterCheckJobs when the
// printer has no processing job, but the thread marks itself as the
// printer's job only once it runs. Jobs arriving in that gap start the same
// job again, and a job arriving while the last one closes the device starts
// on the device being closed: two threads then write through one device and
// one closes it under the other (the server crashes).
//
// Its PNG reader's error handler returns to a point that reads the damaged
// data again, for ever, at full speed; its JPEG reader ends a damaged
// picture without saying why.
//
// The executable's definitions below take the place of libpappl's (the
// library reaches these through its symbol table):
// - _papplJobProcess, the thread of a spooled job: it waits for the
//   printer's turn and calls the original only if the job is still pending,
//   so that a second thread for a job, or one for a job cancelled while it
//   waited, ends at once;
// - _papplJobFilterPNG and _papplJobFilterJPEG, PAPPL's picture filters:
//   the app's own (filters.h) stand in for them.
//
// Built only against PAPPL 1.3 (see CMakeLists.txt), whose sources these
// were checked against.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "filters.h"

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

bool _papplJobFilterPNG(pappl_job_t *job, pappl_device_t *device, void *data) {
  return inkband::app::PictureFilter(job, device, data);
}

bool _papplJobFilterJPEG(pappl_job_t *job, pappl_device_t *device, void *data) {
  return inkband::app::PictureFilter(job, device, data);
}

}  // extern "C"
