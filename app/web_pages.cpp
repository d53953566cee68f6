#include "web_pages.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

extern "C" void _papplSystemWebAddPrinter(pappl_client_t *client, pappl_system_t *system);  // libpappl's own

namespace inkband::app {
namespace {

// What a page callback answers after a page of unknown length: keep an
// HTTP/1.1 connection (the page ended with its last chunk), close an
// HTTP/1.0 one (its end is the end of the page).
bool PageSent(pappl_client_t *client) { return httpGetVersion(papplClientGetHTTP(client)) >= HTTP_VERSION_1_1; }

// Whether something accepts connections on a local socket.
bool Listening(const char *path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  const bool up = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(fd);
  return up;
}

// PAPPL 1.3's Add Printer page looks for printers through DNS-SD and ends
// the server on an assertion when no avahi daemon runs: without one the
// page says how to add a printer instead.
bool AddPrinterPage(pappl_client_t *client, void *data) {
  auto *system = static_cast<pappl_system_t *>(data);
  if (Listening("/run/avahi-daemon/socket") && Listening("/run/dbus/system_bus_socket")) {
    _papplSystemWebAddPrinter(client, system);
    return true;
  }
  if (!papplClientHTMLAuthorize(client)) return true;
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
  papplClientHTMLHeader(client, "Add Printer", 0);
  papplClientHTMLPuts(client,
                      "    <div class=\"content\">\n"
                      "      <div class=\"row\">\n"
                      "        <div class=\"col-12\">\n"
                      "          <h1 class=\"title\">Add Printer</h1>\n"
                      "          <p>Printers are found on the network through DNS-SD, and no DNS-SD (avahi) daemon "
                      "runs on this machine. Add a printer on the command line:</p>\n"
                      "          <pre>inkband-printer-app devices\n"
                      "inkband-printer-app add -d NAME -m DRIVER -v DEVICE-URI</pre>\n"
                      "          <p>Drivers: <code>inkband_k</code>, <code>inkband_cmyk</code>, <code>inkband_cmy</code>, "
                      "<code>inkband_six</code>. Devices: <code>socket://HOST:9100</code>, <code>usb://...</code>, "
                      "<code>file:///DIRECTORY</code>.</p>\n"
                      "        </div>\n"
                      "      </div>\n"
                      "    </div>\n");
  papplClientHTMLFooter(client);
  return PageSent(client);
}

}  // namespace

void AddWebPages(pappl_system_t *system) {
  papplSystemAddResourceCallback(system, "/addprinter", "text/html", AddPrinterPage, system);
}

}  // namespace inkband::app
