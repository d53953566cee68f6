#include "files.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <inkband/host/png_failure.h>

#include "cli.h"

namespace inkband::tools {
namespace {

constexpr size_t kBufferSize = 1 << 20;

std::runtime_error SystemError(const std::string &what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

std::string Directory(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// An unlinked temporary file in $TMPDIR (or /tmp), open for reading and
// writing, for the bytes of name.
int UnlinkedTemporary(const std::string &name) {
  const char *tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/inkband.XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw SystemError("a temporary file for " + name + " in " + Directory(pattern));
  unlink(pattern.c_str());
  return fd;
}

// Where the bytes for a path go. A name of standard output itself
// (/dev/stdout, /dev/fd/1, a link to either) is standard output, written as
// "-" is: renaming a file onto it would replace the link, or fail in /dev.
// A symbolic link leads to the file it ends at, which is replaced and the
// link kept, as a shell's redirection keeps it. Only a link that stat can
// follow is resolved: stat follows it as open would, so the kernel's rules
// for links in shared directories (such as /tmp) hold here too.
std::string Destination(const std::string &path) {
  struct stat named {}, out {}, link {};
  if (path == "-" || stat(path.c_str(), &named) != 0) return path;
  if (fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev && named.st_ino == out.st_ino) return "-";
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  const std::unique_ptr<char, void (*)(void *)> resolved(realpath(path.c_str(), nullptr), std::free);
  return resolved ? std::string(resolved.get()) : path;
}

}  // namespace

OutputFile::OutputFile(const std::string &path)
    : path_(Destination(path)), name_(path == "-" ? "standard output" : path) {
  buffer_.reserve(kBufferSize);
  struct stat info {};
  const bool exists = path_ != "-" && stat(path_.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) throw std::runtime_error(name_ + ": is a directory");
  if (path_ == "-" || (exists && !S_ISREG(info.st_mode))) {
    if (path_ == "-") {
      target_ = STDOUT_FILENO;
    } else {
      target_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (target_ < 0) throw SystemError(name_);
      ownsTarget_ = true;
    }
    fd_ = UnlinkedTemporary(name_);
    return;
  }
  const std::string directory = Directory(path_);
  const std::string base = path_.substr(path_.find_last_of('/') == std::string::npos ? 0 : path_.find_last_of('/') + 1);
  std::string pattern = (directory == "/" ? "" : directory) + "/." + base + ".XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) throw SystemError(name_);
  temporary_ = pattern;
  // A new file gets the permissions the umask allows; a file replaced keeps its own.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, exists ? info.st_mode & 0777 : 0666 & ~mask);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (ownsTarget_ && target_ >= 0) close(target_);
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

namespace {

void WriteAll(int fd, const uint8_t *bytes, size_t size, const std::string &name) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR && Interrupted()) throw std::runtime_error(Interruption());
      if (errno == EINTR) continue;
      throw SystemError("writing " + name);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void OutputFile::Drain() {
  WriteAll(fd_, buffer_.data(), buffer_.size(), name_);
  buffer_.clear();
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
  if (finished_) throw std::logic_error("writing to a finished " + name_);
  if (buffer_.size() + bytes.size() > kBufferSize) Drain();
  if (bytes.size() >= kBufferSize) {
    WriteAll(fd_, bytes.data(), bytes.size(), name_);
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void OutputFile::Finish() {
  if (finished_) return;
  Drain();
  if (!temporary_.empty()) {
    if (fsync(fd_) != 0) throw SystemError("writing " + name_);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw SystemError("writing " + name_);
  }
  finished_ = true;
}

void OutputFile::Commit() {
  Finish();
  if (!temporary_.empty()) {
    if (rename(temporary_.c_str(), path_.c_str()) != 0) throw SystemError("renaming into " + name_);
  } else {
    if (lseek(fd_, 0, SEEK_SET) != 0) throw SystemError("reading back the stream for " + name_);
    buffer_.resize(kBufferSize);
    for (;;) {
      const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR && Interrupted()) throw std::runtime_error(Interruption());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw SystemError("reading back the stream for " + name_);
      if (n == 0) break;
      WriteAll(target_, buffer_.data(), static_cast<size_t>(n), name_);
    }
    buffer_.clear();
    if (ownsTarget_) {
      const int fd = target_;
      target_ = -1;
      if (close(fd) != 0) throw SystemError("writing " + name_);
    }
  }
  committed_ = true;
}

void RefuseInputAsOutput(const std::string &output, const std::vector<std::string> &inputs) {
  struct stat target {};
  if (output == "-" ? fstat(STDOUT_FILENO, &target) != 0 : stat(output.c_str(), &target) != 0) return;
  if (!S_ISREG(target.st_mode)) return;
  for (const std::string &input : inputs) {
    struct stat source {};
    const bool found = input == "-" ? fstat(STDIN_FILENO, &source) == 0 : stat(input.c_str(), &source) == 0;
    if (found && source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
      throw UsageError("the output " + (output == "-" ? std::string("(standard output)") : output) + " is also " +
                       (input == "-" ? "the input (standard input)" : "an input") + "; choose another file");
    }
  }
}

void CheckCanWriteBeside(const std::string &path) {
  const std::string directory = Directory(path);
  std::string pattern = (directory == "/" ? "" : directory) + "/.inkband.XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw SystemError(path);
  close(fd);
  unlink(pattern.c_str());
}

namespace {

using host::PngError;
using host::PngFailure;
using host::PngWarning;

// The bytes libpng hands out, into the output file; a failure to write
// leaves through libpng's error path.
void PngWrite(png_structp png, png_bytep bytes, png_size_t size) {
  auto *file = static_cast<OutputFile *>(png_get_io_ptr(png));
  try {
    file->Write(std::span<const uint8_t>(bytes, size));
  } catch (const std::exception &error) {
    png_error(png, error.what());
  }
}

void PngFlush(png_structp) {}

// libpng leaves through longjmp on errors, so this part keeps no object that
// needs destruction; the row callback may throw, and the caller cleans up.
bool PngRows(png_structp png, png_infop info, OutputFile *file, PngFailure *failure, int32_t width, int32_t height,
             uint8_t *row, const std::function<void(int32_t, std::span<uint8_t>)> *fill) {
  if (setjmp(failure->jump)) return false;
  png_set_write_fn(png, file, PngWrite, PngFlush);
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    (*fill)(y, std::span<uint8_t>(row, static_cast<size_t>(width) * 3));
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

void WritePng(OutputFile &file, int32_t width, int32_t height,
              const std::function<void(int32_t, std::span<uint8_t>)> &row) {
  PngFailure failure{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> buffer(static_cast<size_t>(width) * 3);
  bool ok = false;
  std::string message;
  try {
    ok = png && info && PngRows(png, info, &file, &failure, width, height, buffer.data(), &row);
    message = failure.message;
  } catch (const std::exception &error) {
    message = error.what();
  }
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error(file.name() + ": " + (message.empty() ? "out of memory" : message));
  file.Finish();
}

std::vector<uint8_t> ReadAll(const std::string &path) {
  const bool standardInput = path == "-";
  std::unique_ptr<FILE, int (*)(FILE *)> file(standardInput ? stdin : std::fopen(path.c_str(), "rb"),
                                             standardInput ? [](FILE *) { return 0; } : std::fclose);
  if (!file) throw SystemError(path);
  std::vector<uint8_t> bytes;
  uint8_t chunk[1 << 16];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  if (std::ferror(file.get())) throw SystemError(standardInput ? "standard input" : path);
  return bytes;
}

namespace {

// A descriptor closed when it goes, unless it is standard input.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd > STDIN_FILENO) close(fd);
  }
};

// Copies what is left to read of in into an unlinked temporary file.
int Spool(int in, const std::string &name) {
  Descriptor spool{UnlinkedTemporary(name)};
  std::vector<uint8_t> chunk(kBufferSize);
  for (;;) {
    const ssize_t n = read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR && Interrupted()) throw std::runtime_error(Interruption());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError(name);
    if (n == 0) break;
    WriteAll(spool.fd, chunk.data(), static_cast<size_t>(n), "a temporary file for " + name);
  }
  return std::exchange(spool.fd, -1);
}

}  // namespace

MappedInput::MappedInput(const std::string &path) {
  const std::string name = path == "-" ? "standard input" : path;
  const ReadablePath readable(path);  // a copy of a pipe's bytes stays while they are mapped
  const Descriptor file{open(readable.path().c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat info {};
  if (file.fd < 0 || fstat(file.fd, &info) != 0) throw SystemError(name);
  if (S_ISDIR(info.st_mode)) throw std::runtime_error(name + ": is a directory");
  size_ = static_cast<size_t>(info.st_size);
  if (size_ == 0) return;
  data_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (data_ == MAP_FAILED) {
    data_ = nullptr;
    throw SystemError("reading " + name);
  }
  madvise(data_, size_, MADV_SEQUENTIAL);  // read once, front to back
}

MappedInput::~MappedInput() {
  if (data_) munmap(data_, size_);
}

ReadablePath::ReadablePath(const std::string &path) : path_(path) {
  struct stat info {};
  if (path == "-") {
    if (isatty(STDIN_FILENO)) throw UsageError("standard input is a terminal; pipe or redirect a file into it");
    if (fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
      path_ = "/proc/self/fd/0";
      return;
    }
    spool_ = Spool(STDIN_FILENO, "standard input");
  } else if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    const Descriptor in{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw SystemError(path);
    spool_ = Spool(in.fd, path);
  } else {
    return;  // a file, or a name whose fault the reader reports
  }
  path_ = "/proc/self/fd/" + std::to_string(spool_);
}

ReadablePath::~ReadablePath() {
  if (spool_ >= 0) close(spool_);
}

}  // namespace inkband::tools
