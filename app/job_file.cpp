#include "job_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace inkband::app {
namespace {

// Whether this process has `info`'s file open: PAPPL's device has, once it
// opened the job's file.
bool OpenHere(const struct stat &info) {
  DIR *fds = opendir("/proc/self/fd");
  if (!fds) return false;
  bool found = false;
  while (const dirent *entry = readdir(fds)) {
    char *end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    struct stat open{};
    if (*end != '\0' || fd == dirfd(fds) || fstat(static_cast<int>(fd), &open) != 0) continue;
    if (open.st_dev == info.st_dev && open.st_ino == info.st_ino) found = true;
  }
  closedir(fds);
  return found;
}

// Renames `from` to `to` unless `to` exists.
bool RenameNew(const std::string &from, const std::string &to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails as well on a name taken.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

std::optional<JobFileName> PapplJobFile(const char *deviceUri, const char *jobName) {
  // The buffers and steps of PAPPL 1.3's file: device (device-file.c).
  char scheme[32], userpass[32], host[256], resource[256];
  int port = 0;
  if (!deviceUri || !jobName) return std::nullopt;
  httpSeparateURI(HTTP_URI_CODING_ALL, deviceUri, scheme, sizeof scheme, userpass, sizeof userpass, host, sizeof host,
                  &port, resource, sizeof resource);
  if (std::strcmp(scheme, "file") != 0) return std::nullopt;
  const char *ext = "prn";
  if (char *options = std::strchr(resource, '?')) {
    *options++ = '\0';
    if (std::strncmp(options, "ext=", 4) == 0 && !std::strchr(options, '/')) ext = options + 4;
  }
  struct stat info{};
  if (stat(resource, &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  // PAPPL's file name fits 1023 bytes; what does not is cut off, the
  // extension first.
  char filename[1024];
  const int length = std::snprintf(filename, sizeof filename, "%s/%s", resource, jobName);
  if (length < 0 || static_cast<size_t>(length) + 1 + std::strlen(ext) >= sizeof filename) return std::nullopt;
  JobFileName name{resource, filename + std::strlen(resource) + 1, ext};
  for (std::string *part : {&name.stem, &name.ext}) {
    for (char &ch : *part) {
      if (ch < ' ' || ch == 0x7f || (ch & 0x80) || ch == '/') ch = '_';
    }
  }
  return name;
}

std::optional<std::string> NameJobFile(pappl_job_t *job) {
  const std::optional<JobFileName> name =
      PapplJobFile(papplPrinterGetDeviceURI(papplJobGetPrinter(job)), papplJobGetName(job));
  if (!name) return std::nullopt;
  const std::string file = name->path();
  struct stat info{};
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !OpenHere(info)) {
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Cannot find the output file '%s' to give it the job's number.",
                file.c_str());
    return std::nullopt;
  }
  JobFileName target = *name;
  if (target.stem.empty()) target.stem = "job";
  target.stem = target.stem.substr(0, 200) + "-" + std::to_string(papplJobGetID(job));  // room in a 255-byte name
  const std::string numbered = target.stem;
  for (int n = 1; n <= 100; ++n) {
    if (n > 1) target.stem = numbered + "-" + std::to_string(n);
    if (RenameNew(file, target.path())) {
      papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing into '%s'.", target.path().c_str());
      return target.path();
    }
    if (errno != EEXIST) break;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Cannot rename the output file '%s': %s.", file.c_str(), std::strerror(errno));
  return std::nullopt;
}

}  // namespace inkband::app
