// Files the tool reads and writes: the printer stream and PNG previews,
// never left half-written.
#ifndef INKBAND_TOOLS_FILES_H
#define INKBAND_TOOLS_FILES_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace inkband::tools {

// A file the tool writes, never left half-written. A regular file (or a new
// one) is written under a temporary name in its directory and renamed into
// place by Commit(). Standard output ("-"), a pipe or a device gets nothing
// until Commit() either: the bytes wait in an unlinked temporary file (in
// $TMPDIR or /tmp) and are copied out then; so does a name of standard
// output (/dev/stdout). A symbolic link's file is replaced, not the link.
// If Commit() is never reached, the temporary file goes and an existing
// file keeps its contents.
class OutputFile {
 public:
  explicit OutputFile(const std::string &path);  // throws std::runtime_error
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  void Write(std::span<const uint8_t> bytes);  // throws std::runtime_error
  // Writes out the bytes and syncs them, so that Commit() has nothing left
  // to fail but the rename or the copy. Throws std::runtime_error.
  void Finish();
  void Commit();  // Finish() if not yet, then the rename or the copy; throws std::runtime_error
  const std::string &name() const { return name_; }
  // Whether Commit() copies the bytes out (to standard output, a pipe or a
  // device) rather than renaming a file into place.
  bool copies() const { return temporary_.empty(); }

 private:
  void Drain();
  std::string path_, temporary_, name_;
  int fd_ = -1;      // what Write() fills: the temporary file
  int target_ = -1;  // standard output, a pipe or a device, for the copy
  bool ownsTarget_ = false;
  bool finished_ = false, committed_ = false;
  std::vector<uint8_t> buffer_;
};

// The output may not be one of the inputs: the same path, a hard link or a
// symbolic link to it ("-" among the inputs is standard input). Throws
// UsageError naming the output.
void RefuseInputAsOutput(const std::string &output, const std::vector<std::string> &inputs);

// Refuses, before any work, a path in whose directory no file can be made
// (a missing or unwritable directory): makes a temporary file there and
// removes it. Throws std::runtime_error naming the path.
void CheckCanWriteBeside(const std::string &path);

// Writes an 8-bit RGB PNG row by row into a file (not committed); row(y,
// rgb) fills width x 3 bytes. Throws std::runtime_error.
void WritePng(OutputFile &file, int32_t width, int32_t height,
              const std::function<void(int32_t, std::span<uint8_t>)> &row);

// The whole contents of a file, or of standard input for "-".
std::vector<uint8_t> ReadAll(const std::string &path);

// A file's contents read in place, for streams of any size: a regular file
// is mapped, not copied into memory; standard input ("-"), a pipe or a
// device is first copied as ReadablePath copies it, and mapped from there.
// Throws std::runtime_error.
class MappedInput {
 public:
  explicit MappedInput(const std::string &path);
  ~MappedInput();
  MappedInput(const MappedInput &) = delete;
  MappedInput &operator=(const MappedInput &) = delete;
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t *>(data_), size_}; }

 private:
  void *data_ = nullptr;
  size_t size_ = 0;
};

// A path the picture and PDF readers can open, as often as they like, for
// an input named on the command line: a file is its own path; standard
// input ("-"), a pipe or a device is first copied into an unlinked
// temporary file (in $TMPDIR or /tmp), read through /proc/self/fd while
// this lives. Throws std::runtime_error, or UsageError for standard input
// that is a terminal.
class ReadablePath {
 public:
  explicit ReadablePath(const std::string &path);
  ~ReadablePath();
  ReadablePath(const ReadablePath &) = delete;
  ReadablePath &operator=(const ReadablePath &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  int spool_ = -1;
};

}  // namespace inkband::tools

#endif
