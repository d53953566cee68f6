// The file: device scheme, in place of PAPPL's own: a URI naming a directory
// gives every job a file of its own there (PAPPL 1.3 names the file after
// the job alone, so two jobs of one name overwrite each other), and a write
// that fails leaves the file ending after the last whole write.
#ifndef INKBAND_APP_FILE_DEVICE_H
#define INKBAND_APP_FILE_DEVICE_H

#include <string>

namespace inkband::app {

// Registers the scheme; call once, after the system exists.
void RegisterFileDevice();

// The file name a job named `jobName` gets in a directory: letters, digits,
// '-' and '_' kept, everything else '_', its extension dropped, then
// ".EXT", or "-2.EXT", "-3.EXT", ... when that name is taken. Exposed for
// tests.
std::string FileBaseName(const std::string &jobName);

}  // namespace inkband::app

#endif
