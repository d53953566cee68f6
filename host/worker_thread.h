// Threads for the host library's own work (a private part of the library).
#ifndef INKBAND_HOST_WORKER_THREAD_H
#define INKBAND_HOST_WORKER_THREAD_H

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace inkband::host {

// Starts a thread that takes none of the process's signals: they go to the
// program's own threads, and never cut short what a worker reads or waits
// for (a read failing with EINTR would look like a damaged input).
template <typename Work>
std::jthread WorkerThread(Work &&work) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);  // the new thread inherits the mask
  try {
    std::jthread thread(std::forward<Work>(work));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
}

}  // namespace inkband::host

#endif
