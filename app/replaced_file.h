// The files the app keeps (its state, job ids, job messages, previews) are
// replaced whole or not at all: written beside as PATH.part, made durable,
// then renamed over PATH. A server killed, or a machine gone down, while one
// is written leaves the one before.
#ifndef INKBAND_APP_REPLACED_FILE_H
#define INKBAND_APP_REPLACED_FILE_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace inkband::app {

// `write` makes the file at the path it is given and answers whether it
// did. Answers whether PATH now holds it; on failure nothing is left beside.
inline bool ReplaceFile(const std::string &path, const std::function<bool(const std::string &part)> &write) {
  const std::string part = path + ".part";
  bool done = write(part);
  if (done) {
    const int fd = open(part.c_str(), O_RDONLY | O_CLOEXEC);
    done = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
  }
  if (done && std::rename(part.c_str(), path.c_str()) == 0) return true;
  std::remove(part.c_str());
  return false;
}

inline bool ReplaceFileWith(const std::string &path, const std::string &text) {
  return ReplaceFile(path, [&text](const std::string &part) {
    std::ofstream file(part, std::ios::binary);
    file << text;
    file.close();
    return static_cast<bool>(file);
  });
}

}  // namespace inkband::app

#endif
