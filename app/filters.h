// The formats PAPPL does not render itself: PDF, drawn page by page with the
// host library's renderer, and the test page, drawn by the host library at
// the job's paper size, resolution and colour mode.
#ifndef INKBAND_APP_FILTERS_H
#define INKBAND_APP_FILTERS_H

#include <pappl/pappl.h>

#include <string>

namespace inkband::app {

inline constexpr const char *kTestPageFormat = "application/vnd.inkband-test-page";

// Registers both filters and the test page's MIME type on the system.
void AddFilters(pappl_system_t *system);

// Writes the small file that stands for the test page, in `directory`;
// answers its path, or "" when it cannot be written.
std::string WriteTestPageFile(const std::string &directory);

}  // namespace inkband::app

#endif
