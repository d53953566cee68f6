// The formats PAPPL does not render itself: PDF, drawn page by page with the
// host library's renderer, and the test page, drawn by the host library at
// the job's paper size, resolution and colour mode. And JPEG and PNG
// pictures, read as the tool reads them and laid on the page by PAPPL, in
// place of PAPPL 1.3's own readers (see pappl_mends.cpp).
#ifndef INKBAND_APP_FILTERS_H
#define INKBAND_APP_FILTERS_H

#include <pappl/pappl.h>

#include <string>

namespace inkband::app {

inline constexpr const char *kTestPageFormat = "application/vnd.inkband-test-page";

// Registers both filters and the test page's MIME type on the system.
void AddFilters(pappl_system_t *system);

// Whether documents of a MIME type can be printed: those of the filters
// here and PAPPL's JPEG and PNG. Not application/octet-stream, which is
// what a document stays when PAPPL cannot tell its format.
bool Printable(const char *format);

// pappl_mime_filter_cb_t for PWG and Apple raster jobs that were spooled:
// every page header is checked before its lines are read, and a page that
// ends early ends the job with the page and line it ends at.
bool RasterFilter(pappl_job_t *job, pappl_device_t *device, void *data);

// pappl_mime_filter_cb_t for JPEG and PNG jobs: a picture the readers
// refuse ends the job with their message.
bool PictureFilter(pappl_job_t *job, pappl_device_t *device, void *data);

// Writes the small file that stands for the test page, in `directory`;
// answers its path, or "" when it cannot be written.
std::string WriteTestPageFile(const std::string &directory);

}  // namespace inkband::app

#endif
