#include "files.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

OutputFile::OutputFile(const std::string &path) : path_(path), name_(path == "-" ? "standard output" : path) {
  buffer_.reserve(kBufferSize);
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) throw std::runtime_error(path + ": is a directory");
    if (!S_ISREG(info.st_mode)) {
      fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) throw SystemError(path);
      ownsFd_ = true;
      return;
    }
  }
  const std::string directory = Directory(path);
  const std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  std::string pattern = (directory == "/" ? "" : directory) + "/." + base + ".XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) throw SystemError(path);
  ownsFd_ = true;
  temporary_ = pattern;
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
  if (ownsFd_ && fd_ >= 0) close(fd_);
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

void OutputFile::Drain() {
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("writing " + name_);
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) Drain();
  if (bytes.size() >= kBufferSize) {
    buffer_.assign(bytes.begin(), bytes.end());
    Drain();
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void OutputFile::Commit() {
  Drain();
  if (!temporary_.empty()) {
    if (fsync(fd_) != 0) throw SystemError("writing " + name_);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw SystemError("writing " + name_);
    if (rename(temporary_.c_str(), path_.c_str()) != 0) throw SystemError("renaming into " + name_);
  } else if (ownsFd_) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw SystemError("writing " + name_);
  }
  committed_ = true;
}

namespace {

struct PngFailure {
  std::jmp_buf jump;
  char message[256];
};

void PngError(png_structp png, png_const_charp message) {
  auto *failure = static_cast<PngFailure *>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// libpng leaves through longjmp on errors, so this part keeps no object that
// needs destruction; the row callback may throw, and the caller cleans up.
bool PngRows(png_structp png, png_infop info, FILE *file, PngFailure *failure, int32_t width, int32_t height,
             uint8_t *row, const std::function<void(int32_t, std::span<uint8_t>)> *fill) {
  if (setjmp(failure->jump)) return false;
  png_init_io(png, file);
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

void WritePng(const std::string &path, int32_t width, int32_t height,
              const std::function<void(int32_t, std::span<uint8_t>)> &row) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) throw SystemError(path);
  PngFailure failure{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> buffer(static_cast<size_t>(width) * 3);
  bool ok = false;
  std::string message;
  try {
    ok = png && info && PngRows(png, info, file, &failure, width, height, buffer.data(), &row);
    message = failure.message;
  } catch (const std::exception &error) {
    message = error.what();
  }
  png_destroy_write_struct(&png, &info);
  const bool closed = std::fclose(file) == 0;
  if (!ok || !closed) {
    std::remove(path.c_str());
    throw std::runtime_error(path + ": " + (message.empty() ? std::strerror(errno) : message));
  }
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

}  // namespace inkband::tools
