// libpng's errors leave through longjmp: the reader and the writer of PNG
// files catch them at a setjmp on `jump` and report `message`.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <png.h>

namespace inkband::tools {

struct PngFailure {
  std::jmp_buf jump;
  char message[256];
};

inline void PngError(png_structp png, png_const_charp message) {
  auto *failure = static_cast<PngFailure *>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}

inline void PngWarning(png_structp, png_const_charp) {}

}  // namespace inkband::tools
