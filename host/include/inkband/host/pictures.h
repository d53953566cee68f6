// Reading pictures through libpng, libjpeg (with libexif), libtiff and libnetpbm,
// recognised by their first bytes, not their names; a library of its own,
// inkband_host_pictures, so that only programs that read pictures link them.
#ifndef INKBAND_HOST_PICTURES_H
#define INKBAND_HOST_PICTURES_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace inkband::host {

enum class InputFormat { Png, Jpeg, Tiff, Pnm, Pdf };

// 8-bit sRGB, rows top to bottom of the upright picture (turned or mirrored
// as the EXIF orientation of a JPEG or a PNG, or a TIFF's orientation,
// says, with its size and dpi): transparency laid over white and an
// embedded ICC profile converted from; dpi 0 when the file does not say.
struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  double dpiX = 0, dpiY = 0;
};

// A picture that cannot be read, or is damaged: the cause (not the path;
// the caller adds it), and the page for a file that can hold several (a
// TIFF directory or a PNM image, from 1), 0 for one that holds one.
class PictureError : public std::runtime_error {
 public:
  PictureError(int page, const std::string &what) : std::runtime_error(what), page_(page) {}
  int page() const { return page_; }

 private:
  int page_;
};

// Largest picture accepted, in pixels, so that a hostile header cannot make
// a host allocate without bound.
constexpr int64_t kMaxPicturePixels = int64_t{120} * 1000 * 1000;

// Names the format of a file from its first bytes; throws std::runtime_error
// for a file that cannot be read or whose format is not supported.
InputFormat SniffFormat(const std::string &path);

// Every picture in the file: one for PNG and JPEG, one per directory of a
// TIFF and per image of a PNM file. Whatever the decoder reports as damaged
// or missing data (libjpeg's corrupt-data warnings, a CRC error in any PNG
// chunk, a TIFF directory that cannot be read) fails the whole file: throws
// PictureError.
std::vector<Picture> LoadPictures(const std::string &path, InputFormat format);

const char *FormatName(InputFormat format);

}  // namespace inkband::host

#endif
