// The inkband drivers, one per colour mode: what each printer offers over
// IPP (media, resolutions, colour modes, its print modes) and the raster
// callbacks through which PAPPL hands it pages as 8-bit lines: JPEG and PNG
// pictures it lays out, and PWG and Apple raster where PAPPL streams them
// (without the mends of pappl_mends.cpp).
#ifndef INKBAND_APP_INKBAND_DRIVER_H
#define INKBAND_APP_INKBAND_DRIVER_H

#include <pappl/pappl.h>

#include <optional>
#include <span>

#include <inkband/host/print_modes.h>

namespace inkband::app {

struct DriverEntry {
  const char *name;         // "inkband_cmyk"
  const char *description;  // "inkband CMYK inkjet"
  host::ColourMode colour;
};

std::span<const DriverEntry> DriverEntries();

// The colour mode of a driver name, none for a name that is not ours.
std::optional<host::ColourMode> DriverColour(const char *name);

// pappl_pr_driver_cb_t: fills the driver data and its extra attributes.
bool DriverCallback(pappl_system_t *system, const char *driver_name, const char *device_uri, const char *device_id,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *context);

// The colour mode of the printer a job prints on.
host::ColourMode PrinterColour(pappl_printer_t *printer);

}  // namespace inkband::app

#endif
