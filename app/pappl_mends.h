// What main tells the PAPPL mends (pappl_mends.cpp) beyond what PAPPL's
// own functions carry.
#ifndef INKBAND_APP_PAPPL_MENDS_H
#define INKBAND_APP_PAPPL_MENDS_H

namespace inkband::app {

// For a client subcommand that only asks a running server (jobs, cancel,
// printers, options):
// with none running it says so and fails, where PAPPL would start a server
// in the background to answer.
void StartNoServerForClient();

// Once the server has stopped: removes its domain socket, which PAPPL
// leaves behind, if the path still names the socket it listened on (not
// one a later server made).
void RemoveServerSocket();

}  // namespace inkband::app

#endif
