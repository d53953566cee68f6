/*
 * Sends printer output to a file or to whatever else a file: URI names. Opening resolves the URI
 * to a descriptor and hangs a small heap record on the PAPPL device; writing and closing fetch
 * that record back, so both depend on an open that succeeded. Job names and the URI's extension
 * pass through one sanitiser before they become part of a path.
 */
#include "file_device.h"

#include <fcntl.h>
#include <pappl/pappl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace inkband::app {
namespace {

struct FileData {
  // Owned by this record: opened in FileOpen, closed in FileClose.
  int fd = -1;
  // Decides whether FileWrite can roll back; a pipe or character device has no length to restore.
  bool regular = false;
};

bool FileOpen(pappl_device_t *device, const char *uri, const char *name) {
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass, host, sizeof host,
                      &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    papplDeviceError(device, "Bad file URI '%s'.", uri);
    return false;
  }
  std::string path = resource, ext = "prn";
  if (const size_t query = path.find('?'); query != std::string::npos) {
    const std::string options = path.substr(query + 1);
    path.resize(query);
    // The extension is sanitised like a name, so "?ext=tar.gz" gives "tar"; an empty "ext=" keeps
    // "prn".
    if (options.starts_with("ext=") && options.size() > 4) ext = FileBaseName(options.substr(4));
  }
  int fd = -1;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    const std::string base = path + "/" + FileBaseName(name ? name : "");
    for (int n = 1; n < 100000 && fd < 0; ++n) {
      const std::string file = base + (n == 1 ? "" : "-" + std::to_string(n)) + "." + ext;
      // O_EXCL makes creation itself the test for a free name, so two jobs cannot claim the same
      // one. Only EEXIST moves on to the next number.
      fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST) {
        papplDeviceError(device, "Unable to create '%s': %s", file.c_str(), strerror(errno));
        return false;
      }
    }
  } else {
    // Anything but a directory is opened in place, and an existing file's contents are discarded.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    papplDeviceError(device, "Unable to open '%s': %s", path.c_str(), strerror(errno ? errno : EEXIST));
    return false;
  }
  struct stat opened {};
  auto *data = new FileData{fd, fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)};
  papplDeviceSetData(device, data);
  return true;
}

void FileClose(pappl_device_t *device) {
  auto *data = static_cast<FileData *>(papplDeviceGetData(device));
  if (!data) return;
  close(data->fd);
  delete data;
  // Cleared so that a later close or write finds null and not freed memory.
  papplDeviceSetData(device, nullptr);
}

ssize_t FileRead(pappl_device_t *, void *, size_t) { return 0; }

// All or nothing for a regular file: a short write (a full disk) is undone,
// so that the file ends where the last whole write ended.
ssize_t FileWrite(pappl_device_t *device, const void *buffer, size_t bytes) {
  auto *data = static_cast<FileData *>(papplDeviceGetData(device));
  if (!data) return -1;
  const off_t start = data->regular ? lseek(data->fd, 0, SEEK_CUR) : -1;
  const char *at = static_cast<const char *>(buffer);
  size_t left = bytes;
  while (left > 0) {
    const ssize_t written = write(data->fd, at, left);
    // Nothing was consumed, so the same bytes are tried again.
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk.
      const int error = written < 0 ? errno : ENOSPC;
      // Truncating does not move the offset; without the seek, the next write would leave a gap of
      // zeros.
      if (start >= 0 && ftruncate(data->fd, start) == 0) lseek(data->fd, start, SEEK_SET);
      papplDeviceError(device, "Unable to write %u bytes: %s", static_cast<unsigned>(bytes), strerror(error));
      return -1;
    }
    at += written;
    left -= static_cast<size_t>(written);
  }
  return static_cast<ssize_t>(bytes);
}

pappl_preason_t FileStatus(pappl_device_t *) { return PAPPL_PREASON_NONE; }

}  // namespace

std::string FileBaseName(const std::string &jobName) {
  std::string name = jobName;
  if (const size_t slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // A leading dot starts no extension: "a/b.tar.gz" becomes "b_tar", but ".profile" becomes
  // "_profile".
  if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  for (char &ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Works on bytes, so a two-byte UTF-8 letter becomes "__".
    if (!(c < 0x80 && (std::isalnum(c) || c == '-' || c == '_'))) ch = '_';
  }
  // Leaves room for the number and extension within the usual 255-byte limit on file names.
  if (name.size() > 200) name.resize(200);
  return name.empty() ? "Untitled" : name;
}

void RegisterFileDevice() {
  // PAPPL adds its own schemes when a device is first looked up, and the
  // network ones only if a network scheme is looked up before any scheme is
  // added: look them all up first, so that they stay and this one takes the
  // place of PAPPL's file:.
  for (const char *uri : {"socket://127.0.0.1:9100", "dnssd://x._pdl-datastream._tcp.local/", "snmp://127.0.0.1",
                          "usb://x/y", "file:///dev/null"}) {
    papplDeviceIsSupported(uri);
  }
  papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, nullptr, FileOpen, FileClose, FileRead, FileWrite, FileStatus,
                       nullptr);
}

}  // namespace inkband::app
