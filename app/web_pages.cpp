/*
 * Serves HTML pages and page pictures through PAPPL's web server and clears out preview files
 * whose jobs are gone. AddWebPages hands PAPPL the callbacks, which PAPPL then runs per request
 * with the pointer registered beside them. A request for printed pages has its query reduced to
 * plain integers, is checked for access, and then yields either a table of jobs or one PNG from
 * the preview directory. The table's image links carry the same three numbers that the picture
 * callback demands, so the two must change together. RemoveStalePreviews works on the same
 * directory from a timer and relies on file names that begin with printer and job ids.
 */
#include "web_pages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "job_preview.h"
#include "job_printer.h"

// Declared by hand, with C linkage so that the name matches the library's symbol. A libpappl that
// does not export it makes the program fail to link or load, not merely lose this page.
extern "C" void _papplSystemWebAddPrinter(pappl_client_t *client, pappl_system_t *system);  // libpappl's own

namespace inkband::app {
namespace {

// What a page callback answers after a page of unknown length: keep an
// HTTP/1.1 connection (the page ended with its last chunk), close an
// HTTP/1.0 one (its end is the end of the page).
bool PageSent(pappl_client_t *client) { return httpGetVersion(papplClientGetHTTP(client)) >= HTTP_VERSION_1_1; }

// Whether something accepts connections on a local socket.
bool Listening(const char *path) {
  // Connecting is the test because a socket file can outlive the daemon that made it; connect then
  // fails although the path exists.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short of the array, so the path stays
  // terminated whatever its length.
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
  // Both sockets are needed: avahi's client library reaches the daemon over the D-Bus system bus,
  // so either one missing means no DNS-SD.
  if (Listening("/run/avahi-daemon/socket") && Listening("/run/dbus/system_bus_socket")) {
    _papplSystemWebAddPrinter(client, system);
    return true;
  }
  // A refused client has already been answered by the authorize call, so nothing more may be
  // written here.
  if (!papplClientHTMLAuthorize(client)) return true;
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
  papplClientHTMLHeader(client, "Add Printer", 0);
  papplClientHTMLPuts(client,
                      "    <div class=\"content\">\n"
                      "      <div class=\"row\">\n"
                      "        <div class=\"col-12\">\n"
                      "          <h1 class=\"title\">Add Printer</h1>\n"
                      "          <p>Printers are found on the network through DNS-SD, and no DNS-SD (avahi) daemon "
                      "runs on this machine (nor can <code>inkband-printer-app devices</code> look for them "
                      "without one). Add a printer on the command line:</p>\n"
                      "          <pre>inkband-printer-app add -d NAME -m DRIVER -v DEVICE-URI</pre>\n"
                      "          <p>Drivers, one per set of inks: <code>inkband_k</code> (black), <code>inkband_cmyk</code> "
                      "(cyan, magenta, yellow and black), <code>inkband_cmy</code> (cyan, magenta and yellow), "
                      "<code>inkband_six</code> (six inks). Devices: <code>socket://HOST:9100</code> (a network "
                      "printer), <code>usb://...</code> (a USB printer), <code>file:///DIRECTORY</code> (a file for "
                      "each job in a directory of this machine).</p>\n"
                      "        </div>\n"
                      "      </div>\n"
                      "    </div>\n");
  papplClientHTMLFooter(client);
  return PageSent(client);
}

// Used both to register the callbacks and to build the links, so a changed path stays consistent
// between them.
constexpr char kPrintedPages[] = "/printed-pages", kPagePicture[] = "/printed-pages/page.png";

// The numbers of a query such as "printer=1&job=3&page=2": each name
// `names` lists, once, with a number of one to nine digits; none when the
// query holds anything else. Nothing else of a request reaches a path.
std::optional<std::map<std::string, int>> Numbers(pappl_client_t *client, std::initializer_list<const char *> names) {
  // Splits at each '&' and then at the first '='. An empty query, or a trailing '&', gives an
  // empty pair without '=' and so is refused.
  const char *query = papplClientGetOptions(client);
  std::map<std::string, int> numbers;
  std::string text = query ? query : "";
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('&', start), text.size());
    const std::string pair = text.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string name = pair.substr(0, equals), digits = pair.substr(equals + 1);
    // Nine digits reach at most 999999999, which fits an int, so atoi below cannot overflow. Signs
    // and spaces are refused as well.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    bool known = false;
    for (const char *wanted : names) known = known || name == wanted;
    // emplace reports false for a name already stored, which is how "job=3&job=4" is refused.
    if (!known || !numbers.emplace(name, std::atoi(digits.c_str())).second) return std::nullopt;
    // After the last pair, end equals the text's size, so start becomes size + 1 and the loop
    // ends.
    start = end + 1;
  }
  // Names are known and distinct by now, so equal counts mean that none is missing. Callers depend
  // on this when they use at() without a check.
  if (numbers.size() != names.size()) return std::nullopt;
  return numbers;
}

// Previews show what was printed: the same rule as PAPPL's settings (local
// clients, or those an authentication service lets in).
bool MayLook(pappl_client_t *client) {
  // PAPPL answers HTTP_STATUS_CONTINUE for an authorized client. Any other status is sent as the
  // response here, so a caller that gets false must return without writing anything.
  const http_status_t status = papplClientIsAuthorized(client);
  if (status == HTTP_STATUS_CONTINUE) return true;
  papplClientRespond(client, status, nullptr, nullptr, 0, 0);
  return false;
}

// What JobRow needs besides the job, passed through the iterator's single data pointer. It lives
// on PrintedPagesPage's stack for the length of the iteration.
struct JobRows {
  pappl_client_t *client;
  const AppContext *context;
  int printer;
};

// A job in two rows: what it is, then its pages across the whole table,
// so that they wrap at any width (a phone's too).
void JobRow(pappl_job_t *job, void *data) {
  const auto *rows = static_cast<const JobRows *>(data);
  pappl_client_t *client = rows->client;
  const int id = papplJobGetID(job);
  const ipp_jstate_t state = papplJobGetState(job);
  const std::string message = EndedJobMessage(job);
  // papplClientHTMLPrintf escapes what it puts in for %s, so a job name such as "a<b" shows as
  // text and cannot break the table.
  papplClientHTMLPrintf(client, "              <tr><td>%d</td><td>%s</td><td>%s</td><td>%s", id, papplJobGetName(job),
                        ippEnumString("job-state", static_cast<int>(state)), message.c_str());
  // The IPP states from canceled (7) through aborted (8) to completed (9) are the ended ones. A
  // job in a lower state, such as processing (5), gets no summary even if preview files exist.
  const std::optional<PreviewSummary> summary =
      state >= IPP_JSTATE_CANCELED ? ReadPreviewSummary(rows->context->previewDirectory, rows->printer, id)
                                   : std::nullopt;
  // The job's message names the fault too, once the preview has marked it.
  if (summary && !summary->fault.empty() && message.find(summary->fault) == std::string::npos) {
    papplClientHTMLPrintf(client, "<br><b>The stream sent to the printer is damaged: %s.</b>", summary->fault.c_str());
  }
  papplClientHTMLPuts(client, "</td></tr>\n              <tr><td colspan=\"4\">");
  struct stat info{};
  // The order of these cases matters: an unfinished job is told apart first, then one whose
  // preview is still in work, and only then does a missing summary mean that there will be no
  // pictures.
  if (!summary && state < IPP_JSTATE_CANCELED) {
    papplClientHTMLPuts(client, "Its pages are drawn when the job has ended.");
  } else if (!summary && PreviewBeingDrawn(rows->printer, id)) {
    papplClientHTMLPuts(client, "Its pages are being drawn.");
  } else if (!summary) {
    // Without a summary, the count of completed impressions decides between a job that printed
    // nothing and one whose pictures are not there.
    papplClientHTMLPuts(client, papplJobGetImpressionsCompleted(job) == 0 ? "Nothing was sent to the printer."
                                                                          : "No pictures of its pages were kept.");
  } else if (summary->pages == 0) {
    papplClientHTMLPuts(client, "Nothing was sent to the printer.");
  }
  // Pages count from 1 and stop at kMostPages even if the summary names more; the line after the
  // loop then tells the reader so. The test of summary comes first because the rest of the
  // condition dereferences it.
  for (int page = 1; summary && page <= std::min(summary->pages, JobPreview::kMostPages); ++page) {
    // A page without a file is skipped, so the row shows no broken image.
    if (stat(PreviewPagePath(rows->context->previewDirectory, rows->printer, id, page).c_str(), &info) != 0) continue;
    papplClientHTMLPrintf(client,
                          "<a href=\"%s?printer=%d&amp;job=%d&amp;page=%d\"><img src=\"%s?printer=%d&amp;job=%d&amp;"
                          "page=%d\" alt=\"page %d of job %d\" title=\"page %d\" style=\"height: 10em; "
                          "border: 1px solid #888; margin: 2px\"></a>",
                          kPagePicture, rows->printer, id, page, kPagePicture, rows->printer, id, page, page, id, page);
  }
  if (summary && summary->pages > JobPreview::kMostPages) {
    papplClientHTMLPrintf(client, " (the first %d of %d pages)", JobPreview::kMostPages, summary->pages);
  }
  papplClientHTMLPuts(client, "</td></tr>\n");
}

// Needs a query of exactly one number, such as "printer=1"; a bad query and an unknown printer
// both get 404. The table's header call sends the HTTP response itself, which is why no OK
// response is sent here.
bool PrintedPagesPage(pappl_client_t *client, void *data) {
  const auto *context = static_cast<const AppContext *>(data);
  const std::optional<std::map<std::string, int>> query = Numbers(client, {"printer"});
  pappl_printer_t *printer =
      query ? papplSystemFindPrinter(papplClientGetSystem(client), nullptr, query->at("printer"), nullptr) : nullptr;
  if (!printer) return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  if (!MayLook(client)) return true;
  papplClientHTMLPrinterHeader(client, printer, "Printed Pages", 0, nullptr, nullptr);
  papplClientHTMLPuts(client,
                      "          <p>What each job sent to the printer, read back from its stream and drawn as the "
                      "printer puts the inks on paper.</p>\n"
                      "          <table class=\"list\" summary=\"Printed pages\">\n"
                      "            <thead><tr><th>Job #</th><th>Name</th><th>Status</th><th>Message</th>"
                      "</tr></thead>\n"
                      "            <tbody>\n");
  JobRows rows{client, context, papplPrinterGetID(printer)};
  // Starts at the first job and visits at most 50, which bounds the length of the page and the
  // number of preview files looked up for it.
  papplPrinterIterateAllJobs(printer, JobRow, &rows, 1, 50);
  papplClientHTMLPuts(client, "            </tbody>\n          </table>\n");
  papplClientHTMLPrinterFooter(client);
  return PageSent(client);
}

bool PagePicture(pappl_client_t *client, void *data) {
  const auto *context = static_cast<const AppContext *>(data);
  const std::optional<std::map<std::string, int>> query = Numbers(client, {"printer", "job", "page"});
  if (!query) return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  if (!MayLook(client)) return true;
  // The path is built from the directory and three integers only, so no text from the request
  // becomes part of it.
  const std::string path =
      PreviewPagePath(context->previewDirectory, query->at("printer"), query->at("job"), query->at("page"));
  // O_NOFOLLOW makes open fail if the last part of the path is a symbolic link.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat info{};
  // Checks the opened descriptor rather than the path, so type, size and time belong to the very
  // file read below even if the name is replaced or removed meanwhile.
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) close(fd);
    return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  }
  // The size is known here, so it goes out as the content length and PageSent's rule for pages of
  // unknown length does not apply.
  bool ok = papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", info.st_mtime, static_cast<size_t>(info.st_size));
  http_t *http = papplClientGetHTTP(client);
  char buffer[65536];
  for (ssize_t got; ok && (got = read(fd, buffer, sizeof buffer)) > 0;) {
    // A short or failed write clears ok, which ends the loop and is also the callback's answer.
    ok = httpWrite2(http, buffer, static_cast<size_t>(got)) == got;
  }
  close(fd);
  return ok;
}

}  // namespace

void AddWebPages(pappl_system_t *system, const AppContext *context) {
  papplSystemAddResourceCallback(system, "/addprinter", "text/html", AddPrinterPage, system);
  // Without a preview directory there is nothing to show, so only the Add Printer page is
  // registered.
  if (context->previewDirectory.empty()) return;
  // The callbacks take a plain void pointer, hence the const_cast; both cast it back to const and
  // do not modify the context.
  papplSystemAddResourceCallback(system, kPrintedPages, "text/html", PrintedPagesPage, const_cast<AppContext *>(context));
  papplSystemAddResourceCallback(system, kPagePicture, "image/png", PagePicture, const_cast<AppContext *>(context));
}

// Gives, for printer 2, "/printed-pages?printer=2", the one form of query that PrintedPagesPage
// accepts.
std::string PrintedPagesPath(pappl_printer_t *printer) {
  return std::string(kPrintedPages) + "?printer=" + std::to_string(papplPrinterGetID(printer));
}

// Returns true on every path, which keeps PAPPL's timer repeating; a directory that cannot be
// opened now is simply tried again next time.
bool RemoveStalePreviews(pappl_system_t *system, void *data) {
  const auto *context = static_cast<const AppContext *>(data);
  DIR *dir = opendir(context->previewDirectory.c_str());
  if (!dir) return true;
  while (const dirent *entry = readdir(dir)) {
    int printerId = 0, jobId = 0, used = 0;
    // %n stores how many characters were read but does not count as a conversion, so a match gives
    // 2. For "p1-j3.stream" used is 5 and the next character is '.'; names of another shape are
    // left alone.
    if (std::sscanf(entry->d_name, "p%d-j%d%n", &printerId, &jobId, &used) != 2) continue;
    const char next = entry->d_name[used];
    if (next != '-' && next != '.') continue;
    pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr);
    const bool stream = std::strstr(entry->d_name, ".stream") != nullptr;
    // A stream file goes as soon as its preview is not being drawn, even while its job is still in
    // the history. Other files stay as long as both printer and job can be found.
    if (!printer || !papplPrinterFindJob(printer, jobId) || (stream && !PreviewBeingDrawn(printerId, jobId))) {
      unlink((context->previewDirectory + "/" + entry->d_name).c_str());
    }
  }
  closedir(dir);
  return true;
}

}  // namespace inkband::app
