// libpng's errors, which leave through longjmp, caught the same way by every
// PNG reader and writer of the hosts: the error pointer of a libpng struct
// is a PngFailure, and the code around each libpng call sets its jump.
#ifndef INKBAND_HOST_PNG_FAILURE_H
#define INKBAND_HOST_PNG_FAILURE_H

#include <csetjmp>

#include <png.h>

namespace inkband::host {

struct PngFailure {
  std::jmp_buf jump;
  char message[256];  // libpng's message, for the error the host reports
};

// The error and warning functions to hand libpng with a PngFailure:
// errors keep their message and jump back; warnings are dropped.
void PngError(png_structp png, png_const_charp message);
void PngWarning(png_structp png, png_const_charp message);

}  // namespace inkband::host

#endif
