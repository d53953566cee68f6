/*
 * Starts a printing application or a private cupsd as a child process and talks to it as a client
 * would, through ipptool, plain HTTP, a headless browser or command-line tools. A Sandbox fixes
 * the user, folder and environment, Spawn starts a program in it, and Run adds a time limit and
 * collects the output. AppServer sends its IPP requests through Ipptool and reads the printed
 * attributes back into maps. The first fault noticed is kept under a mutex, and later IPP requests
 * then fail at once instead of waiting, until Start clears it.
 */
#include "app_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace inkband::apptest {
namespace {

// Shared by all stems and atomic, so names made on several threads still differ.
std::atomic<int> counter{0};

// Names are unique within this process only: the first calls give, say, run-1 and then request-2.
std::string Unique(const std::string &stem) { return stem + "-" + std::to_string(++counter); }

// Does nothing when the sandbox runs as the current user. Otherwise it hands over one path, not
// what lies below it.
void GiveTo(const Sandbox &sandbox, const fs::path &path) {
  if (sandbox.uid == geteuid()) return;
  if (chown(path.c_str(), sandbox.uid, sandbox.gid) != 0) throw std::runtime_error("chown " + path.string());
}

// Takes the raw status word of waitpid, not the exit status that Reap answers.
std::string Ending(int status) {
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// Waits for pid until `deadline`; kills it at the deadline. Answers the exit status or -1.
int Reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // The child is looked at before the clock, so a deadline of now still gives it one look before
  // it is killed.
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // Death by a signal answers -1, the same as a missed deadline, so callers need only test for a
    // negative status.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL cannot be caught, so the blocking wait that follows ends, and it leaves no zombie
      // behind.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Makes a quoted string for an ipptool test file: a"b becomes "a\"b", and a backslash is doubled.
std::string Quote(const std::string &text) {
  std::string quoted = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  return quoted + "\"";
}

std::map<std::string, std::string> Attributes(const std::string &text) {
  // Matches indented lines such as "    job-id (integer) = 42", which gives job-id the value 42;
  // the type in brackets is dropped. Static, so the pattern is compiled once.
  static const std::regex line(R"(^\s+([a-z0-9-]+) \(([^)]*)\) = (.*)$)");
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string current;
  std::smatch match;
  while (std::getline(lines, current)) {
    // When an attribute is printed more than once, the last value stays.
    if (std::regex_match(current, match, line)) values[match[1]] = match[3];
  }
  return values;
}

// Whether every user may get to `path`: each folder on the way searchable
// by others (a checkout in a private folder is not).
bool OthersCanReach(const fs::path &path) {
  // With an error code the path lookup reports a failure here instead of throwing. Links are
  // resolved first, so the folders walked below are the real ones.
  std::error_code error;
  const fs::path whole = fs::weakly_canonical(path, error);
  if (error) return false;
  for (fs::path at = whole; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (stat(at.c_str(), &info) != 0) return at != whole;  // the path itself may not exist yet
    // The path itself is tested too: for a program this is the right to run it, for a folder the
    // right to pass through it.
    if (!(info.st_mode & S_IXOTH)) return false;
    // The parent of the root is the root itself, so without this the loop would not end.
    if (at == at.root_path()) break;
  }
  return true;
}

}  // namespace

// Makes a new, uniquely named folder for one test, which the destructor removes with all its
// content.
TestFolder::TestFolder(const fs::path &preferred) {
  // As root, the unprivileged user must get to the folder: where it cannot
  // get to `preferred`, the folder is made in the system's temporary folder.
  const fs::path parent = geteuid() == 0 && !OthersCanReach(preferred) ? fs::temp_directory_path() : preferred;
  fs::create_directories(parent);
  // mkdtemp replaces the six X in place, so the name needs a writable buffer, and the same string
  // holds the result afterwards.
  std::string pattern = (parent / "inkband-app-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp in " + parent.string());
  path_ = pattern;
  // mkdtemp gives access to the owner alone. The server may run as another user, who must be able
  // to enter and read the folder.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TestFolder::~TestFolder() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Builds the whole environment of a child anew: only PATH is taken over from the test's own, so
// the user's settings do not influence a run.
std::vector<std::string> Sandbox::Environment() const {
  const char *path = getenv("PATH");
  std::vector<std::string> environment{
      "HOME=" + folder.string(), "TMPDIR=" + folder.string(), "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
      "LANG=C.UTF-8", "CUPS_SERVERROOT=" + folder.string(),
      // PAPPL frees little of what it holds at exit: leak reports of the
      // app under AddressSanitizer would only show those.
      "ASAN_OPTIONS=detect_leaks=0"};
  for (const std::string &entry : extra) {
    // An extra entry replaces the default of the same name. The name keeps its '=', so "TMPDIR=."
    // removes "TMPDIR=/x" but no variable whose name merely starts alike. Each extra entry must
    // hold a '=', as an empty name would match every entry.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
    environment.push_back(entry);
  }
  return environment;
}

// Chooses who runs the children: the current user, or nobody when the test runs as root. In that
// case the folder must already exist, because its owner is changed here.
Sandbox MakeSandbox(const fs::path &folder) {
  Sandbox sandbox;
  sandbox.folder = folder;
  sandbox.uid = geteuid();
  sandbox.gid = getegid();
  if (sandbox.uid == 0) {
    const passwd *nobody = getpwnam("nobody");
    if (!nobody) throw std::runtime_error("running as root and there is no user 'nobody' to run the server as");
    sandbox.uid = nobody->pw_uid;
    sandbox.gid = nobody->pw_gid;
    GiveTo(sandbox, folder);
  }
  return sandbox;
}

// Starts argv in the sandbox folder with both outputs going to files, and returns at once. The
// caller owns the pid and has to reap it. Failures in the child before the program runs show only
// as exit status 126 or 127.
pid_t Spawn(const Sandbox &sandbox, const std::vector<std::string> &argv, const fs::path &out, const fs::path &err) {
  // Opened before the change of user, so the sandbox user needs no right to create the files.
  // Close-on-exec keeps these descriptors out of the new program; the copies dup2 makes as 1 and 2
  // lack the flag and stay open.
  const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<std::string> environment = sandbox.Environment();
  // The pointer lists are built before the fork because a child of a process with several threads
  // should not allocate memory. They point into argv and environment, which must stay unchanged
  // until the fork.
  std::vector<char *> args, env;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string &entry : environment) env.push_back(const_cast<char *>(entry.c_str()));
  env.push_back(nullptr);
  // Noted before the fork: if the parent dies before the child has asked for its death signal,
  // that signal never comes. The child finds out by comparing its parent with this pid, and exits.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (chdir(sandbox.folder.c_str()) != 0) _exit(126);
    if (sandbox.uid != geteuid()) {
      // The order matters: after setuid the process no longer has the right to change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(sandbox.gid) != 0 || setuid(sandbox.uid) != 0) _exit(126);
    }
    // A server stops by itself when the test ends without stopping it (killed
    // from outside, say). Set after the change of user, which clears it.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(126);
    // Takes args[0] as a path, relative to the sandbox folder if it is not absolute. It returns
    // only on failure, and then a bare name such as ipptool is looked up in PATH.
    execve(args[0], args.data(), env.data());
    execvpe(args[0], args.data(), env.data());
    // _exit, not exit: the exit handlers and unwritten stream buffers copied from the parent must
    // not run here.
    _exit(127);
  }
  // Closed before the fork is checked, so a failed fork leaves no descriptors open.
  close(outFd);
  close(errFd);
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

// Runs a program to its end or its timeout. The outputs go through files, not pipes, so a program
// that prints a lot cannot block while nobody reads. The status is -1 when it was killed or ran
// out of time; what it had written by then is still returned.
Result Run(const Sandbox &sandbox, const std::vector<std::string> &argv, std::chrono::milliseconds timeout) {
  const std::string stem = Unique("run");
  const fs::path out = sandbox.folder / (stem + ".out"), err = sandbox.folder / (stem + ".err");
  const pid_t pid = Spawn(sandbox, argv, out, err);
  Result result;
  result.status = Reap(pid, std::chrono::steady_clock::now() + timeout);
  result.out = Slurp(out);
  result.err = Slurp(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

// The port in the zeroed address is 0, which makes the kernel choose a free one; getsockname then
// tells which. The socket is closed again so that the server can bind the number.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
    close(fd);
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// Polls until something accepts a connection. The host must be a numeric IPv4 address, since
// inet_pton does not resolve names.
bool WaitForPort(int port, std::chrono::milliseconds timeout, const std::string &host) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try takes a new socket, as the state of one whose connect failed is unspecified.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    const bool up = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A file that cannot be opened reads as an empty string, so callers can use it on logs that may
// not exist.
std::string Slurp(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Answers the raw reply, status line and headers included, or an empty string when the connection
// fails.
std::string HttpGet(int port, const std::string &path, const std::string &host) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The limit holds for each read, not for the whole reply; a read that times out ends the loop
  // with what has arrived.
  const timeval wait{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      size_t wanted = std::string::npos;  // the whole reply's length, once the headers tell it
      for (ssize_t n; reply.size() < wanted && (n = read(fd, buffer, sizeof buffer)) > 0;) {
        reply.append(buffer, static_cast<size_t>(n));
        const size_t end = reply.find("\r\n\r\n");
        // With the blank line found at 100 and a Content-Length of 50, wanted is 100 + 4 + 50 =
        // 154 bytes, and reading stops there even if the server keeps the connection open. Without
        // that header the loop reads until the server closes.
        if (wanted == std::string::npos && end != std::string::npos) {
          static const std::regex length(R"(\r\nContent-Length: *([0-9]+))", std::regex::icase);
          std::smatch match;
          const std::string head = reply.substr(0, end);
          if (std::regex_search(head, match, length)) wanted = end + 4 + std::stoul(match[1]);
        }
      }
    }
  }
  close(fd);
  return reply;
}

// Returns with the server accepting connections, or throws. The port is chosen once, so a later
// Start comes up at the same address.
AppServer::AppServer(const fs::path &folder, const std::string &binary, const std::string &listen)
    : folder_(folder),
      binary_(binary),
      listen_(listen),
      host_(listen.empty() ? "localhost" : listen),
      sandbox_(MakeSandbox(folder)),
      port_(FreeLoopbackPort()) {
  fs::create_directories(folder_ / "spool");
  // Made by the test's user, but the server has to write in it.
  GiveTo(sandbox_, folder_ / "spool");
  if (sandbox_.uid != geteuid() && !OthersCanReach(binary_)) {
    // A build in a private folder: the unprivileged user runs a copy of the
    // application and of the module it loads, kept in the test's folder.
    const fs::path bin = folder_ / "bin";
    fs::create_directories(bin);
    const fs::path copy = bin / fs::path(binary_).filename();
    fs::copy_file(binary_, copy, fs::copy_options::overwrite_existing);
    fs::copy_file(INKBAND_MODULE_LIBRARY, bin / fs::path(INKBAND_MODULE_LIBRARY).filename(),
                  fs::copy_options::overwrite_existing);
    // Command uses binary_ as well, so client calls run the same copy as the server.
    binary_ = copy.string();
    // Kept in the sandbox, so the server and each later command find the copied module.
    sandbox_.extra.push_back("LD_LIBRARY_PATH=" + bin.string());
  }
  Start();
}

AppServer::~AppServer() { Stop(); }

// Does nothing while a server is held. After Stop or Kill it starts one again on the same port,
// spool folder and state file, so a test can see what outlives a restart.
void AppServer::Start() {
  if (pid_ > 0) return;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    fault_.clear();
  }
  std::vector<std::string> argv{binary_,
                                "server",
                                "-o",
                                "server-port=" + std::to_string(port_),
                                "-o",
                                "spool-directory=" + (folder_ / "spool").string(),
                                "-o",
                                "log-file=" + logFile().string(),
                                "-o",
                                "log-level=info",
                                "-o",
                                "state-file=" + stateFile().string()};
  if (!listen_.empty()) argv.insert(argv.end(), {"-o", "listen-hostname=" + listen_});
  pid_ = Spawn(sandbox_, argv, folder_ / "server.out", folder_ / "server.err");
  // An empty listen_ means localhost, given here in numbers because WaitForPort takes no names.
  if (!WaitForPort(port_, std::chrono::seconds(15), listen_.empty() ? "127.0.0.1" : listen_)) {
    // Ends and reaps the child before the error leaves, since a constructor that throws runs no
    // destructor.
    Stop();
    throw std::runtime_error("the server did not come up on port " + std::to_string(port_) + ": " +
                             Slurp(folder_ / "server.err"));
  }
}

// True when the server exited by itself within the time limit, whatever its exit status, or when
// none was running.
bool AppServer::Stop() { return End(SIGTERM); }
void AppServer::Kill() { End(SIGKILL); }
// Signal 0 stands for sending none: the server is expected to end on its own, and is killed if it
// has not after 10 s.
bool AppServer::WaitForEnd() { return End(0); }

// Holds the mutex for the whole wait, up to 10 s, so fault() and CheckAlive on other threads wait
// as well. That keeps CheckAlive from reaping the same child in between, after which its pid could
// belong to another process.
bool AppServer::End(int signal) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (pid_ <= 0) return true;
  if (signal != 0) kill(pid_, signal);
  const int status = Reap(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  pid_ = -1;
  return status >= 0;
}

std::string AppServer::fault() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return fault_;
}

// Keeps the first reason only; later failures are mostly its consequences. Takes the mutex, so it
// must not be called with it held.
void AppServer::Broke(const std::string &why) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (fault_.empty()) fault_ = why;
}

// Looks without waiting whether the server has ended. A child found here is reaped, so pid_ is
// reset and End will not signal it.
void AppServer::CheckAlive() {
  const std::lock_guard<std::mutex> hold(mutex_);
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    // Sets the fault directly: Broke would lock the mutex already held here, which is not
    // recursive.
    if (fault_.empty()) fault_ = "the server " + Ending(status);
  }
}

std::string AppServer::PrinterUri(const std::string &name) const {
  return "ipp://" + host_ + ":" + std::to_string(port_) + "/ipp/print/" + name;
}

Result AppServer::Command(const std::vector<std::string> &args) const {
  std::vector<std::string> argv{binary_};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(sandbox_, argv, std::chrono::seconds(20));
}

// Without a device URI the printer writes into a new folder, out-<name>, which is returned. With
// one, the returned path is empty.
fs::path AppServer::AddPrinter(const std::string &name, const std::string &driver, const std::string &deviceUri) {
  fs::path directory;
  std::string uri = deviceUri;
  if (uri.empty()) {
    directory = folder_ / ("out-" + name);
    fs::create_directories(directory);
    GiveTo(sandbox_, directory);
    uri = "file://" + directory.string() + "?ext=prn";
  }
  const Result added = Command({"add", "-d", name, "-m", driver, "-v", uri});
  if (added.status != 0) throw std::runtime_error("add " + name + " failed: " + added.out + added.err);
  return directory;
}

// Runs one request text through ipptool. After a fault it answers -1 at once with the reason as
// error text, so a dead server does not cost each later request its full time limit.
Result AppServer::Ipptool(const std::string &uri, const std::string &testText,
                          const std::vector<std::string> &extra) {
  if (const std::string why = fault(); !why.empty()) return {-1, "", why};
  const fs::path file = folder_ / (Unique("request") + ".test");
  {
    std::ofstream out(file);
    out << testText;
  }
  // ipptool's own limit of 10 s lies below the 20 s given to Run, so it normally reports a silent
  // server itself.
  std::vector<std::string> argv{"ipptool", "-T", "10"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(uri);
  argv.push_back(file.string());
  Result result = Run(sandbox_, argv, std::chrono::seconds(20));
  fs::remove(file);
  // Checked before Broke: if the server has died, its exit status is the reason recorded, not the
  // missing answer.
  CheckAlive();
  if (result.status < 0) Broke("ipptool got no answer from the server within 20 s");
  return result;
}

// Leaves the brace open and the operation group current: the caller appends more attributes, the
// expected status and the closing brace. ipptool replaces $uri with the address on its command
// line.
std::string IppRequest(const std::string &operation, const std::string &user) {
  return "{\n NAME \"" + operation + "\"\n OPERATION " + operation +
         "\n GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
         " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n"
         " ATTR name requesting-user-name " + user + "\n";
}

// Answers the new job's id, or 0 when the reply shows none.
int AppServer::Print(const std::string &printer, const fs::path &file, const std::string &format,
                     const std::string &jobName, const std::vector<std::string> &attributes) {
  std::string text = IppRequest("Print-Job") + " ATTR mimeMediaType document-format " + format + "\n";
  // The job name is an operation attribute, so it must come before the line that opens the job
  // group.
  if (!jobName.empty()) text += " ATTR name job-name " + Quote(jobName) + "\n";
  if (!attributes.empty()) {
    text += " GROUP job-attributes-tag\n";
    // Each entry is written as ipptool expects it: type, name and value.
    for (const std::string &attribute : attributes) text += " ATTR " + attribute + "\n";
  }
  text += " FILE " + Quote(file.string()) + "\n STATUS successful-ok\n DISPLAY job-id\n}\n";
  const Result result = Ipptool(PrinterUri(printer), text, {"-t"});
  const auto values = Attributes(result.out);
  const auto id = values.find("job-id");
  return id == values.end() ? 0 : std::atoi(id->second.c_str());
}

// Asks once for the job's state. Without an answer the texts stay empty and the counts are 0.
JobStatus AppServer::Job(const std::string &printer, int id) {
  const std::string text =
      IppRequest("Get-Job-Attributes") + " ATTR integer job-id " + std::to_string(id) + "\n STATUS successful-ok\n"
      " DISPLAY job-state\n DISPLAY job-state-message\n DISPLAY job-state-reasons\n"
      " DISPLAY job-impressions\n DISPLAY job-impressions-completed\n}\n";
  const auto values = Attributes(Ipptool(PrinterUri(printer), text, {"-t"}).out);
  JobStatus status;
  status.id = id;
  auto get = [&](const char *name) {
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
  };
  status.state = get("job-state");
  status.message = get("job-state-message");
  status.reasons = get("job-state-reasons");
  status.impressions = std::atoi(get("job-impressions").c_str());
  status.impressionsCompleted = std::atoi(get("job-impressions-completed").c_str());
  return status;
}

// Polls until the job is done, the server has a fault or the time is up. The job is asked for at
// least once, even with a timeout of 0.
JobStatus AppServer::WaitForJob(const std::string &printer, int id, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  JobStatus status = Job(printer, id);
  while (!status.Done() && fault().empty()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // A job that does not end counts as a fault of the server, so the requests after it fail
      // fast too.
      Broke("job " + std::to_string(id) + " has not ended after " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s (" +
            (status.state.empty() ? "the server does not answer" : "state " + status.state) + ")");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = Job(printer, id);
  }
  // Puts the fault into the message, so a failed check on the status shows why the job did not
  // finish.
  if (!status.Done()) status.message += " [" + fault() + "]";
  return status;
}

// True when ipptool exits with 0, which needs the expected successful-ok from the server.
bool AppServer::Cancel(const std::string &printer, int id) {
  const std::string text =
      IppRequest("Cancel-Job") + " ATTR integer job-id " + std::to_string(id) + "\n STATUS successful-ok\n}\n";
  return Ipptool(PrinterUri(printer), text, {"-t"}).status == 0;
}

// Loads a page in headless Chromium and returns the DOM after its scripts ran, as the result's
// output. Each call uses a fresh profile, removed afterwards, so no state passes from one page to
// the next.
Result BrowserDom(const fs::path &folder, const std::string &url) {
  fs::create_directories(folder);
  const fs::path profile = folder / Unique("chromium-profile");
  Sandbox browser;
  browser.folder = folder;
  browser.uid = geteuid();
  browser.gid = getegid();
  // Nothing is created at this path, so attempts to reach a D-Bus fail instead of finding the
  // machine's own.
  const std::string nowhere = "unix:path=" + (folder / "no-dbus").string();
  // TMPDIR relative to the folder, where it runs: the socket Chromium makes
  // there would have too long a name under a deep folder.
  browser.extra = {"DBUS_SYSTEM_BUS_ADDRESS=" + nowhere, "DBUS_SESSION_BUS_ADDRESS=" + nowhere, "TMPDIR=."};
  std::vector<std::string> argv{"chromium",
                                "--headless",
                                "--disable-gpu",
                                "--disable-quic",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--disable-dev-shm-usage",
                                "--disable-crash-reporter",
                                "--proxy-server=http://127.0.0.1:9",
                                "--user-data-dir=" + profile.string()};
  // Chromium refuses to start as root with its own sandbox on.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), {"--dump-dom", url});
  Result result = Run(browser, argv, std::chrono::seconds(60));
  std::error_code ignored;
  fs::remove_all(profile, ignored);
  return result;
}

// A name with a slash is tested as it stands, any other in each PATH folder, with the same
// fallback list as the sandbox environment.
bool HaveProgram(const std::string &name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char *path = getenv("PATH");
  std::istringstream directories(path ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    if (!directory.empty() && access((directory + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Sets up and starts a cupsd whose configuration, spool, logs and state lie in the test's folder.
// Returns once it accepts connections, or throws.
CupsServer::CupsServer(const fs::path &folder) : folder_(folder), port_(FreeLoopbackPort()) {
  for (const char *sub : {"", "root", "spool", "tmp", "cache", "state", "logs", "ssl"}) fs::create_directories(folder_ / sub);
  const passwd *user = getpwuid(geteuid());
  const group *group = getgrgid(getegid());
  if (!user || !group) throw std::runtime_error("no name for the user or group running the test");
  const bool root = geteuid() == 0;
  const std::string f = folder_.string();
  // The temporary stream closes at the end of the statement, so the file is complete before cupsd
  // starts. JobReport reads the debug log, and a MaxLogSize of 0 turns off its rotation.
  std::ofstream(folder_ / "cupsd.conf") << "Listen 127.0.0.1:" << port_ << "\n"
                                        << "Browsing No\nWebInterface No\nLogLevel debug\nMaxLogSize 0\n"
                                           "DefaultAuthType None\n"
                                           "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
                                           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                           "</Policy>\n";
  std::ofstream(folder_ / "cups-files.conf")
      << "ServerRoot " << f << "/root\nRequestRoot " << f << "/spool\nTempDir " << f << "/tmp\nCacheDir " << f
      << "/cache\nStateDir " << f << "/state\nServerKeychain " << f << "/ssl\nAccessLog " << f
      << "/logs/access_log\nErrorLog " << f << "/logs/error_log\nPageLog " << f << "/logs/page_log\nPrintcap " << f
      << "/printcap\nDataDir /usr/share/cups\nServerBin /usr/lib/cups\nSandboxing Relaxed\n"
      << "User " << (root ? "lp" : user->pw_name) << "\nGroup " << (root ? "lp" : group->gr_name) << "\n";
  sandbox_.folder = folder_;
  sandbox_.uid = geteuid();
  sandbox_.gid = getegid();
  // No D-Bus: cupsd would register its queues with the machine's colord.
  sandbox_.extra = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + f + "/no-dbus",
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + f + "/no-dbus"};
  // Copied before the server address is added: only the client tools get CUPS_SERVER, not cupsd.
  client_ = sandbox_;
  client_.extra.push_back("CUPS_SERVER=localhost:" + std::to_string(port_));
  pid_ = Spawn(sandbox_,
               {"cupsd", "-f", "-c", (folder_ / "cupsd.conf").string(), "-s", (folder_ / "cups-files.conf").string()},
               folder_ / "cupsd.out", folder_ / "cupsd.err");
  if (!WaitForPort(port_, std::chrono::seconds(15))) {
    // The destructor does not run when the constructor throws, so the child has to be ended here.
    kill(pid_, SIGKILL);
    Reap(pid_, std::chrono::steady_clock::now());
    throw std::runtime_error("cupsd did not come up on port " + std::to_string(port_) + ": " +
                             Slurp(folder_ / "cupsd.err") + Slurp(errorLog()));
  }
}

CupsServer::~CupsServer() {
  kill(pid_, SIGTERM);
  Reap(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

Result CupsServer::Client(const std::vector<std::string> &argv) const {
  return Run(client_, argv, std::chrono::seconds(30));
}

// Waits until the queue's model name shows the PPD that CUPS makes for a driverless printer. The
// pattern excludes quotes, so it matches within that one value.
bool CupsServer::WaitForDriverless(const std::string &queue) const {
  // The made PPD's nickname is "<model> - IPP Everywhere".
  const std::regex made("printer-make-and-model='[^']* - IPP Everywhere'");
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    if (std::regex_search(Client({"lpoptions", "-p", queue}).out, made)) return true;
  }
  return false;
}

// Gathers what explains a failed job: queue and job lists, the filters in each PPD, and the
// matching log lines.
std::string CupsServer::JobReport() const {
  const Result queues = Client({"lpstat", "-p"}), jobs = Client({"lpstat", "-l", "-W", "all", "-o"});
  std::string report = "--- lpstat ---\n" + queues.out + queues.err + jobs.out + jobs.err;
  // The filters the queue's PPD names decide what cupsd can send.
  std::error_code none;  // no folder yet: no PPD to show
  for (const auto &entry : fs::directory_iterator(folder_ / "root" / "ppd", none)) {
    report += "--- " + entry.path().filename().string() + "'s filters ---\n";
    std::istringstream ppd(Slurp(entry.path()));
    for (std::string line; std::getline(ppd, line);) {
      if (line.rfind("*cupsFilter", 0) == 0) report += line + "\n";
    }
  }
  report += "--- cupsd's job and error lines ---\n";
  std::istringstream log(Slurp(errorLog()));
  for (std::string line; std::getline(log, line);) {
    // The argument and environment dumps of each filter are left out, as they would bury the job's
    // own messages.
    const bool job = line.find("[Job ") != std::string::npos && line.find("] argv[") == std::string::npos &&
                     line.find("] envp[") == std::string::npos;
    if (job || line.rfind("E ", 0) == 0) report += line + "\n";
  }
  return report;
}

// The test text names no attributes to display; the verbose option makes ipptool print all it
// receives, in the form Attributes reads.
std::map<std::string, std::string> AppServer::PrinterAttributes(const std::string &printer) {
  const std::string text = IppRequest("Get-Printer-Attributes") + " STATUS successful-ok\n}\n";
  return Attributes(Ipptool(PrinterUri(printer), text, {"-tv"}).out);
}

}  // namespace inkband::apptest
