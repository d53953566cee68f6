// Pages the app adds to PAPPL's web interface, or puts in place of PAPPL's.
#ifndef INKBAND_APP_WEB_PAGES_H
#define INKBAND_APP_WEB_PAGES_H

#include <pappl/pappl.h>

namespace inkband::app {

// Registers the pages; before the system runs, so that they take the place
// of PAPPL's own at the same paths.
void AddWebPages(pappl_system_t *system);

}  // namespace inkband::app

#endif
