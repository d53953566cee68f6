// Files the tool writes: the printer stream (never left half-written) and
// PNG previews.
#ifndef INKBAND_TOOLS_FILES_H
#define INKBAND_TOOLS_FILES_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace inkband::tools {

// The stream's destination. A regular file (or a new one) is written under a
// temporary name in its directory and renamed into place by Commit(); if
// Commit() is never reached, the temporary file is removed and an existing
// file keeps its contents. "-" is standard output; a device or pipe is
// written directly.
class OutputFile {
 public:
  explicit OutputFile(const std::string &path);  // throws std::runtime_error
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  void Write(std::span<const uint8_t> bytes);  // throws std::runtime_error
  void Commit();
  const std::string &name() const { return name_; }

 private:
  void Drain();
  std::string path_, temporary_, name_;
  int fd_ = -1;
  bool ownsFd_ = false;
  bool committed_ = false;
  std::vector<uint8_t> buffer_;
};

// Writes an 8-bit RGB PNG row by row; row(y, rgb) fills width x 3 bytes.
// Throws std::runtime_error. A failed write removes the file.
void WritePng(const std::string &path, int32_t width, int32_t height,
              const std::function<void(int32_t, std::span<uint8_t>)> &row);

// The whole contents of a file, or of standard input for "-".
std::vector<uint8_t> ReadAll(const std::string &path);

}  // namespace inkband::tools

#endif
