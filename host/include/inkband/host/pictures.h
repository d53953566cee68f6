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

// The pages of a picture file, found before any of them is decoded: one for
// PNG and JPEG, one per directory of a TIFF (a reduced-resolution copy or a
// transparency mask of another is no page) and per image of a PNM file.
// Opening reads the headers (every TIFF directory, every PNM image) and
// checks each page's size, and that a PNM file (a regular one) holds the
// bytes its header announces, so that a file that cannot be printed at all
// is refused before a job starts; each page is then decoded only when it is
// loaded, and a host that prints them one after the other holds one at a
// time, however many pages the file has.
class PictureFile {
 public:
  // Throws PictureError for a damaged header or a picture too large, and
  // std::runtime_error for a file that cannot be read.
  PictureFile(const std::string &path, InputFormat format);
  int pages() const { return static_cast<int>(starts_.size()); }
  // Page `index` (from 0), read from the file anew: may be called on any
  // thread, on several at once. Whatever the decoder reports as damaged or
  // missing data (libjpeg's corrupt-data warnings, a CRC error in any PNG
  // chunk, a TIFF strip that cannot be read) throws PictureError.
  Picture Load(int index) const;

 private:
  std::string path_;
  InputFormat format_;
  std::vector<uint64_t> starts_;  // per page: a TIFF directory's or a PNM image's offset in the file
};

// Every page of the file, decoded (see PictureFile).
std::vector<Picture> LoadPictures(const std::string &path, InputFormat format);

const char *FormatName(InputFormat format);

}  // namespace inkband::host

#endif
