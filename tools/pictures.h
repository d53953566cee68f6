// Reading the inputs of `inkband print`: pictures through libpng, libjpeg,
// libtiff and libnetpbm, recognised by their first bytes, not their names.
#ifndef INKBAND_TOOLS_PICTURES_H
#define INKBAND_TOOLS_PICTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace inkband::tools {

enum class InputFormat { Png, Jpeg, Tiff, Pnm, Pdf };

// 8-bit RGB, rows top to bottom; dpi 0 when the file does not say.
struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  double dpiX = 0, dpiY = 0;
};

// Largest picture accepted, in pixels, so that a hostile header cannot make
// the tool allocate without bound.
constexpr int64_t kMaxPicturePixels = int64_t{120} * 1000 * 1000;

// Names the format of a file from its first bytes; throws std::runtime_error
// for a file that cannot be read or whose format is not supported.
InputFormat SniffFormat(const std::string &path);

// Every picture in the file: one for PNG and JPEG, one per directory of a
// TIFF and per image of a PNM file. Throws std::runtime_error with a message
// naming the problem (not the path; the caller adds it).
std::vector<Picture> LoadPictures(const std::string &path, InputFormat format);

const char *FormatName(InputFormat format);

}  // namespace inkband::tools

#endif
