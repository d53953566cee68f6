// Pages the app adds to PAPPL's web interface, or puts in place of PAPPL's:
// the printed pages of every job (previews of the streams sent, see
// job_preview.h), and an Add Printer page that works without avahi.
#ifndef INKBAND_APP_WEB_PAGES_H
#define INKBAND_APP_WEB_PAGES_H

#include <pappl/pappl.h>

#include <string>

#include "app_context.h"

namespace inkband::app {

// Registers the pages; before the system runs, so that they take the place
// of PAPPL's own at the same paths. `context` outlives the system.
void AddWebPages(pappl_system_t *system, const AppContext *context);

// The path of a printer's Printed Pages page, for its link.
std::string PrintedPagesPath(pappl_printer_t *printer);

// Removes the previews of jobs that are no longer in their printer's
// history (or whose printer is gone). pappl_timer_cb_t.
bool RemoveStalePreviews(pappl_system_t *system, void *context);

}  // namespace inkband::app

#endif
