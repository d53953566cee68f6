// Runs inkband-printer-app privately for a test: a folder of its own for
// every file (spool, log, state, output, HOME and TMPDIR), a free loopback
// port, processes stopped by their id. As root the server and its clients
// run as an unprivileged user, so that PAPPL's domain socket and libcups'
// files stay inside the folder.
#ifndef INKBAND_TESTS_APP_HARNESS_H
#define INKBAND_TESTS_APP_HARNESS_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace inkband::apptest {

namespace fs = std::filesystem;

struct Result {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out, err;
};

// The start of an ipptool request to a printer: the operation and the
// attributes every request carries (charset, language, printer-uri, the
// requesting user). The rest (ATTR, GROUP, STATUS, DISPLAY lines) and the
// closing "}" follow.
std::string IppRequest(const std::string &operation, const std::string &user = "test");

// A fresh folder under `preferred` (under the system's temporary folder
// where, as root, the unprivileged user could not get to `preferred`),
// removed with everything in it at the end.
class TestFolder {
 public:
  explicit TestFolder(const fs::path &preferred);
  ~TestFolder();
  TestFolder(const TestFolder &) = delete;
  TestFolder &operator=(const TestFolder &) = delete;
  const fs::path &path() const { return path_; }
  fs::path operator/(const std::string &name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The environment and user every process of a test runs with.
struct Sandbox {
  fs::path folder;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<std::string> extra;                // NAME=VALUE added to the environment, or in place
  std::vector<std::string> Environment() const;  // HOME, TMPDIR, PATH, LANG and `extra`
};

// A sandbox in `folder`: the unprivileged user when running as root (the
// folder is given to that user), the caller otherwise.
Sandbox MakeSandbox(const fs::path &folder);

// Starts a program in the sandbox with its output in files; answers its pid.
// It is sent SIGTERM when the calling thread ends, so a server outlives no
// test: start servers from a thread that lives as long as they should.
pid_t Spawn(const Sandbox &sandbox, const std::vector<std::string> &argv, const fs::path &out, const fs::path &err);

// Runs a program to its end, or kills it (by its pid) after `timeout`.
Result Run(const Sandbox &sandbox, const std::vector<std::string> &argv,
           std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int FreeLoopbackPort();

// Waits until something accepts connections on address:port (IPv4).
bool WaitForPort(int port, std::chrono::milliseconds timeout, const std::string &address = "127.0.0.1");

std::string Slurp(const fs::path &path);

// One HTTP/1.0 GET; answers the whole reply, headers and body (the body as
// long as its Content-Length says, or up to the end of the connection).
// Waits at most 10 s for each read.
std::string HttpGet(int port, const std::string &path, const std::string &address = "127.0.0.1");

// The job attributes a test looks at.
struct JobStatus {
  int id = 0;
  std::string state;  // "pending", "processing", "completed", "aborted", "canceled", ...
  std::string message, reasons;
  int impressions = 0, impressionsCompleted = 0;
  bool Done() const { return state == "completed" || state == "aborted" || state == "canceled"; }
};

// The printer application's server in a folder of its own. Every request
// is bounded in time; once the server has died or left a request or a job
// unanswered, fault() says so and every later request fails at once, so that
// a broken server ends a test within a minute.
class AppServer {
 public:
  // Starts the server at once; `binary` is inkband-printer-app. `listen` is
  // its listen-hostname, a loopback address; the default is its own.
  AppServer(const fs::path &folder, const std::string &binary, const std::string &listen = "");
  ~AppServer();  // stops the server
  AppServer(const AppServer &) = delete;
  AppServer &operator=(const AppServer &) = delete;

  void Start();  // again, after Stop: same port, spool and state file
  // SIGTERM, then SIGKILL after 10 s; waits for the end. Answers whether the
  // server ended by itself.
  bool Stop();
  void Kill();   // SIGKILL at once, as a crash or a power cut ends it
  // Waits for a server told to stop otherwise (the shutdown subcommand),
  // SIGKILL after 10 s; answers whether it ended by itself.
  bool WaitForEnd();
  bool running() const { return pid_ > 0; }
  std::string fault() const;  // empty while the server answers

  int port() const { return port_; }
  const std::string &host() const { return host_; }  // in URIs: "localhost" or the listen address
  const Sandbox &sandbox() const { return sandbox_; }
  const fs::path &folder() const { return folder_; }
  fs::path logFile() const { return folder_ / "server.log"; }
  fs::path stateFile() const { return folder_ / "state"; }
  // The domain socket the subcommands reach it by (in TMPDIR, the folder).
  fs::path socketFile() const { return folder_ / ("inkband-printer-app" + std::to_string(sandbox_.uid) + ".sock"); }
  std::string PrinterUri(const std::string &name) const;

  // A subcommand of the app against this server, e.g. {"add", "-d", "p", ...}.
  Result Command(const std::vector<std::string> &args) const;

  // Adds a printer; answers the directory a file: printer writes to when
  // `deviceUri` is empty (made in the folder).
  fs::path AddPrinter(const std::string &name, const std::string &driver, const std::string &deviceUri = "");

  // Runs ipptool with a test file written from `testText` against `uri`
  // (e.g. IppRequest(...) + " STATUS successful-ok\n}\n"), each request
  // bounded to 10 s.
  Result Ipptool(const std::string &uri, const std::string &testText, const std::vector<std::string> &extra = {});

  // Print-Job: answers the job id, 0 when refused; an empty job name sends
  // none. `attributes` are ipptool
  // ATTR lines for the job-attributes group, e.g. "keyword print-quality draft".
  int Print(const std::string &printer, const fs::path &file, const std::string &format, const std::string &jobName,
            const std::vector<std::string> &attributes = {});
  JobStatus Job(const std::string &printer, int id);
  // The job once it has ended; after `timeout` its state then, with the
  // server's fault in its message.
  JobStatus WaitForJob(const std::string &printer, int id, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool Cancel(const std::string &printer, int id);

  // printer-attributes by name -> their values as ipptool shows them.
  std::map<std::string, std::string> PrinterAttributes(const std::string &printer);

 private:
  bool End(int signal);                // sends it (0: none); SIGKILL after 10 s; waits for the end
  void Broke(const std::string &why);  // records the first fault
  void CheckAlive();                   // records the server's death

  fs::path folder_;
  std::string binary_, listen_, host_;
  Sandbox sandbox_;
  int port_ = 0;
  pid_t pid_ = -1;
  mutable std::mutex mutex_;  // requests come from several threads
  std::string fault_;
};

// The page at `url` as headless Chromium leaves it once loaded (its DOM
// after scripts), through a fresh profile in `folder`, by the user running
// the test (without Chromium's sandbox when that is root). Nothing but
// loopback is reachable: every other address goes to a closed proxy.
Result BrowserDom(const fs::path &folder, const std::string &url);

// Whether a program is on the PATH (or is an executable path).
bool HaveProgram(const std::string &name);

// A private cupsd for a test: every file in `folder`, listening on a free
// loopback port only, kept off the system's D-Bus, stopped by its pid. As
// root it runs its filters and backends as lp; otherwise everything runs as
// the calling user.
class CupsServer {
 public:
  explicit CupsServer(const fs::path &folder);  // starts it
  ~CupsServer();
  CupsServer(const CupsServer &) = delete;
  CupsServer &operator=(const CupsServer &) = delete;

  int port() const { return port_; }
  fs::path errorLog() const { return folder_ / "logs" / "error_log"; }
  // A CUPS client program (lpadmin, lp, lpstat, ...) against this server.
  Result Client(const std::vector<std::string> &argv) const;
  // Waits until a driverless queue has its PPD: cupsd makes it from the
  // printer's answers after lpadmin has returned, and until then the queue is
  // a raw one that aborts every job as unprintable.
  bool WaitForDriverless(const std::string &queue) const;
  // What went wrong with a job, shortly: the queues' and jobs' states, then
  // the log's job and error lines (the whole log is long).
  std::string JobReport() const;

 private:
  fs::path folder_;
  Sandbox sandbox_;  // cupsd's
  Sandbox client_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace inkband::apptest

#endif
