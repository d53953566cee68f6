#include <inkband/host/pictures.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <inkband/host/colour.h>
#include <inkband/host/png_failure.h>

#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <tiffio.h>
extern "C" {
#include <netpbm/pam.h>
}

namespace inkband::host {

void PngError(png_structp png, png_const_charp message) {
  auto *failure = static_cast<PngFailure *>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

namespace {

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File OpenForReading(const std::string &path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) throw std::runtime_error(std::strerror(errno));
  return file;
}

// Why a picture of this size is refused; empty when it is not.
std::string SizeError(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return "picture has no pixels";
  if (width * height <= kMaxPicturePixels) return "";
  return "picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is larger than the " +
         std::to_string(kMaxPicturePixels / 1000000) + " million pixels accepted";
}

void CheckSize(int64_t width, int64_t height) {
  const std::string error = SizeError(width, height);
  if (!error.empty()) throw std::runtime_error(error);
}

// Lays a colour with alpha over white, on the encoded values, as viewers do.
inline uint8_t OverWhite(uint32_t value, uint32_t alpha) {
  return static_cast<uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Converts a picture's RGB (or grey widened to RGB) from its embedded
// profile to sRGB, row by row.
void ConvertFromProfile(Picture &picture, std::span<const uint8_t> icc, host::ProfiledPixels pixels, const char *format) {
  std::optional<host::SrgbConversion> conversion;
  try {
    conversion.emplace(host::IccProfile(icc), pixels);
  } catch (const std::invalid_argument &error) {
    throw PictureError(0, std::string(format) + ": the embedded ICC profile cannot be used: " + error.what());
  }
  const size_t rowBytes = static_cast<size_t>(picture.width) * 3;
  std::vector<uint8_t> row(rowBytes);
  for (int32_t y = 0; y < picture.height; ++y) {
    const std::span<uint8_t> pixelsOfRow(picture.rgb.data() + y * rowBytes, rowBytes);
    std::ranges::copy(pixelsOfRow, row.begin());
    conversion->Convert(row, pixelsOfRow);
  }
}

std::unique_ptr<host::SrgbConversion> CmykConversion(std::span<const uint8_t> icc, host::ProfiledPixels pixels,
                                                     const char *format) {
  try {
    return std::make_unique<host::SrgbConversion>(host::IccProfile(icc), pixels);
  } catch (const std::invalid_argument &error) {
    throw PictureError(0, std::string(format) + ": the embedded ICC profile cannot be used: " + error.what());
  }
}

// --- Orientation: the tag of TIFF and EXIF (1 to 8) names where the
// stored first row and first column are seen: 1 top and left, 2 top and
// right, 3 bottom and right, 4 bottom and left, 5 left and top, 6 right and
// top, 7 right and bottom, 8 left and bottom; from 5 on, stored rows are
// seen as columns. Stored rows are written into the upright picture as they
// are decoded, so no second copy of the whole picture is made; rows that
// become columns a few at a time, so that each of them writes whole runs of
// pixels.

class UprightRows {
 public:
  // Sizes the picture upright; any orientation but 2 to 8 counts as 1.
  UprightRows(Picture &picture, uint32_t storedWidth, uint32_t storedHeight, int orientation)
      : picture_(picture), storedWidth_(storedWidth), storedHeight_(storedHeight) {
    const int64_t w = storedWidth, h = storedHeight;
    transposed_ = orientation >= 5 && orientation <= 8;
    picture.width = static_cast<int32_t>(transposed_ ? h : w);
    picture.height = static_cast<int32_t>(transposed_ ? w : h);
    picture.rgb.resize(static_cast<size_t>(w * h * 3));
    // The upright pixel of stored pixel (x, y) is origin + x stepX + y stepY.
    const struct {
      int64_t origin, stepX, stepY;
    } steps[] = {
        {0, 1, w},                      // 1
        {w - 1, -1, w},                 // 2: mirrored
        {(h - 1) * w + w - 1, -1, -w},  // 3: turned half round
        {(h - 1) * w, 1, -w},           // 4: flipped
        {0, h, 1},                      // 5: transposed
        {h - 1, h, -1},                 // 6: to be turned a quarter clockwise
        {(w - 1) * h + h - 1, -h, -1},  // 7: transposed the other way
        {(w - 1) * h, -h, 1},           // 8: to be turned a quarter anticlockwise
    };
    const auto &step = steps[orientation >= 1 && orientation <= 8 ? orientation - 1 : 0];
    origin_ = step.origin;
    stepX_ = step.stepX;
    stepY_ = step.stepY;
    batch_ = transposed_ ? kBatch : 1;
    if (stepX_ != 1) rows_.resize(static_cast<size_t>(w) * 3 * batch_);
  }

  bool transposed() const { return transposed_; }

  // Where stored row y is to be written, 3 bytes a pixel; then Place(y).
  // Rows come in order, from 0.
  uint8_t *Row(uint32_t y) {
    return rows_.empty() ? Pixel(0, y) : rows_.data() + static_cast<size_t>(y % batch_) * storedWidth_ * 3;
  }

  void Place(uint32_t y) {
    if (rows_.empty()) return;  // written in place: rows that stay rows, unmirrored
    if ((y + 1) % batch_ != 0 && y + 1 != storedHeight_) return;
    const uint32_t first = y - y % batch_, count = y - first + 1;
    const size_t rowBytes = static_cast<size_t>(storedWidth_) * 3;
    uint8_t *pixels = picture_.rgb.data();
    const uint8_t *rows = rows_.data();
    for (uint32_t x = 0; x < storedWidth_; ++x) {
      const int64_t at = Index(x, first);
      for (uint32_t row = 0; row < count; ++row) {
        std::memcpy(pixels + 3 * (at + row * stepY_), rows + row * rowBytes + 3 * size_t{x}, 3);
      }
    }
  }

 private:
  static constexpr uint32_t kBatch = 16;

  int64_t Index(uint32_t x, uint32_t y) const { return origin_ + x * stepX_ + y * stepY_; }
  uint8_t *Pixel(uint32_t x, uint32_t y) { return picture_.rgb.data() + 3 * Index(x, y); }

  Picture &picture_;
  uint32_t storedWidth_, storedHeight_;
  bool transposed_ = false;
  int64_t origin_ = 0, stepX_ = 1, stepY_ = 0;
  uint32_t batch_ = 1;
  std::vector<uint8_t> rows_;  // the stored rows not yet placed, for any other orientation
};

// The orientation in EXIF data ("Exif", two zero bytes and a TIFF
// structure), read with libexif as it is stored; 1 where its IFD0 holds no
// orientation of one short from 1 to 8.
int ExifOrientation(const uint8_t *data, size_t length) {
  const std::unique_ptr<ExifData, void (*)(ExifData *)> exif(exif_data_new(), exif_data_unref);
  if (!exif) return 1;
  exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);  // no entries mended or added
  exif_data_load_data(exif.get(), data, static_cast<unsigned>(length));
  const ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components != 1 || entry->size < 2 || !entry->data) {
    return 1;
  }
  const int orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// A picture read as stored, laid upright into a new one.
Picture Upright(const Picture &stored, int orientation) {
  Picture picture;
  UprightRows upright(picture, static_cast<uint32_t>(stored.width), static_cast<uint32_t>(stored.height), orientation);
  const size_t rowBytes = static_cast<size_t>(stored.width) * 3;
  for (int32_t y = 0; y < stored.height; ++y) {
    std::memcpy(upright.Row(static_cast<uint32_t>(y)), stored.rgb.data() + y * rowBytes, rowBytes);
    upright.Place(static_cast<uint32_t>(y));
  }
  picture.dpiX = upright.transposed() ? stored.dpiY : stored.dpiX;
  picture.dpiY = upright.transposed() ? stored.dpiX : stored.dpiY;
  return picture;
}

// --- PNG: libpng's errors leave through longjmp. A CRC error in any chunk
// counts as an error (libpng only warns about ancillary ones), and the file
// is read to its end, so that damage after the pixels is found too.

void PngRead(png_structp png, png_bytep bytes, png_size_t size) {
  FILE *file = static_cast<FILE *>(png_get_io_ptr(png));
  if (std::fread(bytes, 1, size, file) != size) png_error(png, std::ferror(file) ? std::strerror(errno) : "the file ends early");
}

struct PngHeader {
  png_uint_32 width = 0, height = 0;
  bool grey = false, alpha = false;
  std::vector<uint8_t> icc;
  double dpiX = 0, dpiY = 0;
  int orientation = 1;
};

// Reads up to the pixels. libpng's own limit of a million pixels each way
// is lifted, so that a picture too large is refused with its size, before
// libpng allocates its rows.
bool ReadPngHeader(png_structp png, png_infop info, FILE *file, PngFailure *failure, PngHeader *header) {
  if (setjmp(failure->jump)) return false;
  png_set_read_fn(png, file, PngRead);
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  const int type = png_get_color_type(png, info);
  header->grey = (type & PNG_COLOR_MASK_COLOR) == 0;
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length > 0) {
    header->icc.assign(profile, profile + length);
  }
  // An eXIf chunk ahead of the pixels (where viewers look for it) holds the
  // TIFF structure of an EXIF segment, without the segment's own prefix.
  png_uint_32 exifLength = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifLength, &exif) && exif && exifLength > 0) {
    std::vector<uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), exif, exif + exifLength);
    header->orientation = ExifOrientation(segment.data(), segment.size());
  }
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
    header->dpiX = x * 0.0254;
    header->dpiY = y * 0.0254;
  }
  return true;
}

// Sets the transformations to 8-bit RGB or RGBA.
bool SetPngTransformations(png_structp png, png_infop info, PngFailure *failure, PngHeader *header) {
  if (setjmp(failure->jump)) return false;
  png_set_expand(png);  // palette to RGB, small grey depths to 8 bits, tRNS to alpha
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header->alpha = png_get_channels(png, info) == 4;
  return true;
}

bool ReadPngPixels(png_structp png, png_infop info, PngFailure *failure, png_bytep *rows) {
  if (setjmp(failure->jump)) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

// A PNG file read up to its pixels, its size checked.
struct PngReading {
  explicit PngReading(const std::string &path) : file(OpenForReading(path)) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
    info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) throw PictureError(0, "PNG: out of memory");
    if (!ReadPngHeader(png, info, file.get(), &failure, &header)) throw PictureError(0, std::string("PNG: ") + failure.message);
    if (const std::string error = SizeError(header.width, header.height); !error.empty()) throw PictureError(0, error);
  }
  PngReading(const PngReading &) = delete;
  PngReading &operator=(const PngReading &) = delete;

  // Released also when the constructor throws.
  struct Structs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Structs() { png_destroy_read_struct(&png, &info, nullptr); }
  };

  File file;
  PngFailure failure{};
  Structs structs;
  png_structp &png = structs.png;
  png_infop &info = structs.info;
  PngHeader header;
};

Picture LoadPng(const std::string &path) {
  PngReading reading(path);
  png_structp png = reading.png;
  png_infop info = reading.info;
  PngFailure &failure = reading.failure;
  PngHeader &header = reading.header;
  if (!SetPngTransformations(png, info, &failure, &header)) throw PictureError(0, std::string("PNG: ") + failure.message);
  Picture picture;
  picture.width = static_cast<int32_t>(header.width);
  picture.height = static_cast<int32_t>(header.height);
  picture.dpiX = header.dpiX;
  picture.dpiY = header.dpiY;
  const size_t channels = header.alpha ? 4 : 3;
  const size_t rowBytes = channels * header.width;
  if (png_get_rowbytes(png, info) != rowBytes) throw PictureError(0, "PNG: unexpected row layout");
  picture.rgb.resize(rowBytes * header.height);
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = picture.rgb.data() + y * rowBytes;
  if (!ReadPngPixels(png, info, &failure, rows.data())) throw PictureError(0, std::string("PNG: ") + failure.message);
  if (header.alpha) {
    // In place: pixel i moves from 4 i to 3 i.
    uint8_t *pixels = picture.rgb.data();
    const size_t count = static_cast<size_t>(header.width) * header.height;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t *in = pixels + 4 * i;
      const uint32_t alpha = in[3];
      uint8_t out[3] = {OverWhite(in[0], alpha), OverWhite(in[1], alpha), OverWhite(in[2], alpha)};
      std::memcpy(pixels + 3 * i, out, 3);
    }
    picture.rgb.resize(count * 3);
  }
  if (header.orientation != 1) picture = Upright(picture, header.orientation);
  if (!header.icc.empty()) {
    ConvertFromProfile(picture, header.icc, header.grey ? host::ProfiledPixels::GreyAsRgb : host::ProfiledPixels::Rgb,
                       "PNG");
  }
  return picture;
}

// --- JPEG: errors leave through longjmp, so the reading runs in functions
// whose locals need no destruction. Every warning but an unknown JFIF
// revision is about damaged or missing data (a premature end, corrupt
// entropy-coded data, extraneous bytes, a bad ICC marker), and is an error
// here: libjpeg would otherwise fill in grey and carry on.

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr info) {
  auto *error = reinterpret_cast<JpegError *>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

void JpegMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code != JWRN_JFIF_MAJOR) JpegErrorExit(info);
}

struct JpegHeader {
  bool cmyk = false, grey = false;
  JOCTET *icc = nullptr;  // malloc'd by libjpeg
  unsigned int iccLength = 0;
};

bool ReadJpegHeader(FILE *file, JpegError *error, jpeg_decompress_struct *info, JpegHeader *header) {
  if (setjmp(error->jump)) return false;
  jpeg_create_decompress(info);
  jpeg_stdio_src(info, file);
  jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);  // EXIF
  jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);  // ICC profile
  jpeg_read_header(info, TRUE);
  jpeg_read_icc_profile(info, &header->icc, &header->iccLength);
  // CMYK is read as inverted (0 full ink), as Adobe's writers store it,
  // with an Adobe marker or without one: the marker names the colour
  // transform, not the polarity (libjpeg writes it for any CMYK), and a file
  // whose markers were stripped has lost it. Viewers read CMYK so too.
  header->cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  header->grey = info->jpeg_color_space == JCS_GRAYSCALE;
  info->out_color_space = header->cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_calc_output_dimensions(info);
  return true;
}

// The orientation in the first EXIF segment (APP1: "Exif", two zero bytes
// and a TIFF structure); 1 where there is none.
int JpegOrientation(const jpeg_decompress_struct &info) {
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
      return ExifOrientation(marker->data, marker->data_length);
    }
  }
  return 1;
}

bool ReadJpegPixels(JpegError *error, jpeg_decompress_struct *info, UprightRows *upright, uint8_t *cmykRow,
                    const host::SrgbConversion *cmykToSrgb) {
  if (setjmp(error->jump)) return false;
  jpeg_start_decompress(info);
  const size_t width = info->output_width;
  while (info->output_scanline < info->output_height) {
    const JDIMENSION y = info->output_scanline;
    uint8_t *out = upright->Row(y);
    JSAMPROW rows[1] = {cmykRow ? cmykRow : out};
    jpeg_read_scanlines(info, rows, 1);
    if (cmykRow && cmykToSrgb) {
      cmykToSrgb->Convert(std::span<const uint8_t>(cmykRow, width * 4), std::span<uint8_t>(out, width * 3));
    } else if (cmykRow) {
      // CMYK JPEGs are stored inverted (0 is full ink); without a profile,
      // the inks multiply.
      for (size_t x = 0; x < width; ++x) {
        const int k = cmykRow[4 * x + 3];
        for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<uint8_t>(cmykRow[4 * x + c] * k / 255);
      }
    }
    upright->Place(y);
  }
  jpeg_finish_decompress(info);
  return true;
}

// A JPEG file read up to its pixels, its size checked.
struct JpegReading {
  explicit JpegReading(const std::string &path) : file(OpenForReading(path)) {
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.emit_message = JpegMessage;
    const bool read = ReadJpegHeader(file.get(), &error, &info, &header);
    icc.assign(header.icc, header.icc + header.iccLength);
    std::free(header.icc);
    if (!read) throw PictureError(0, std::string("JPEG: ") + error.message);
    if (const std::string size = SizeError(info.output_width, info.output_height); !size.empty()) throw PictureError(0, size);
  }
  JpegReading(const JpegReading &) = delete;
  JpegReading &operator=(const JpegReading &) = delete;

  // Released also when the constructor throws.
  struct Decompress {
    jpeg_decompress_struct info{};
    ~Decompress() { jpeg_destroy_decompress(&info); }
  };

  File file;
  JpegError error{};
  Decompress decompress;
  jpeg_decompress_struct &info = decompress.info;
  JpegHeader header;
  std::vector<uint8_t> icc;
};

Picture LoadJpeg(const std::string &path) {
  JpegReading reading(path);
  jpeg_decompress_struct &info = reading.info;
  JpegError &error = reading.error;
  const JpegHeader &header = reading.header;
  const std::vector<uint8_t> &icc = reading.icc;
  const int64_t width = info.output_width, height = info.output_height;
  Picture picture;
  UprightRows upright(picture, static_cast<uint32_t>(width), static_cast<uint32_t>(height), JpegOrientation(info));
  if (info.density_unit == 1 || info.density_unit == 2) {
    const double perInch = info.density_unit == 1 ? 1.0 : 2.54;
    picture.dpiX = info.X_density * perInch;
    picture.dpiY = info.Y_density * perInch;
    if (upright.transposed()) std::swap(picture.dpiX, picture.dpiY);
  }
  std::unique_ptr<host::SrgbConversion> cmykToSrgb;
  if (header.cmyk && !icc.empty()) {
    cmykToSrgb = CmykConversion(icc, host::ProfiledPixels::InvertedCmyk, "JPEG");
  }
  std::vector<uint8_t> cmykRow(header.cmyk ? static_cast<size_t>(width) * 4 : 0);
  if (!ReadJpegPixels(&error, &info, &upright, header.cmyk ? cmykRow.data() : nullptr, cmykToSrgb.get())) {
    throw PictureError(0, std::string("JPEG: ") + error.message);
  }
  if (!header.cmyk && !icc.empty()) {
    ConvertFromProfile(picture, icc, header.grey ? host::ProfiledPixels::GreyAsRgb : host::ProfiledPixels::Rgb, "JPEG");
  }
  return picture;
}

// --- TIFF: every directory is a picture; libtiff converts any layout to
// RGBA, except that CMYK with a profile is read as it is stored. Any error
// libtiff reports, a directory it cannot read above all, fails the file.

struct TiffMessages {
  std::string error;  // the first one
};

int TiffError(TIFF *, void *data, const char *, const char *format, va_list args) {
  auto *messages = static_cast<TiffMessages *>(data);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  // An orientation out of 1 to 8 is dropped for the default, 1, which is
  // what it means here too: no damage.
  if (std::strstr(text, "Bad value") && std::strstr(text, "\"Orientation\" tag")) return 1;
  if (messages->error.empty()) messages->error = text;
  return 1;
}

int TiffWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

bool IsCmyk(TIFF *tiff) {
  uint16_t photometric = 0, samples = 0, inks = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
  return photometric == PHOTOMETRIC_SEPARATED && inks == INKSET_CMYK && samples >= 4;
}

// CMYK, 8 bits a sample, stored pixel after pixel in strips: the layout
// read as it is, for the conversion through its profile.
bool PlainCmyk(TIFF *tiff) {
  uint16_t bits = 0, planar = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  return IsCmyk(tiff) && bits == 8 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff);
}

std::vector<uint8_t> TiffIcc(TIFF *tiff) {
  uint32_t length = 0;
  void *data = nullptr;
  if (!TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &data) || !data) return {};
  return std::vector<uint8_t>(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + length);
}

// The directory's size, and that its layout can be read: CMYK with a
// profile as it is stored, anything else converted by libtiff (which
// answers for what it cannot convert, e.g. CMYK of 16 bits a sample, only
// in its own words).
void CheckTiffPage(TIFF *tiff) {
  uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  CheckSize(width, height);
  uint16_t photometric = 0, bits = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  const bool cmyk = IsCmyk(tiff);
  const std::string layout = (cmyk ? std::string("CMYK") : "photometric interpretation " + std::to_string(photometric)) +
                             " of " + std::to_string(bits) + " bits a sample";
  if (cmyk && !TiffIcc(tiff).empty()) {
    if (PlainCmyk(tiff)) return;
    throw std::runtime_error("TIFF: " + layout +
                             " with an ICC profile cannot be read; only 8 bits a sample, pixel after pixel, in strips");
  }
  TIFFRGBAImage image{};
  char message[1024] = "";
  if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&image, tiff, 0, message)) {
    throw std::runtime_error("TIFF: " + layout + " cannot be read (" + message + ")");
  }
  TIFFRGBAImageEnd(&image);
}

void ReadTiffPicture(TIFF *tiff, const TiffMessages &messages, Picture &picture) {
  CheckTiffPage(tiff);
  uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  auto failed = [&](const char *what) {
    return std::runtime_error("TIFF: " + (messages.error.empty() ? std::string(what) : messages.error));
  };
  const std::vector<uint8_t> icc = TiffIcc(tiff);
  // Read in the stored order (libtiff only flips, and would mirror what is
  // to be turned), then laid upright row by row.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
  UprightRows upright(picture, width, height, orientation);
  if (!icc.empty() && PlainCmyk(tiff)) {
    const std::unique_ptr<host::SrgbConversion> conversion =
        CmykConversion(icc, host::ProfiledPixels::Cmyk, "TIFF");
    uint16_t samples = 4;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    std::vector<uint8_t> stored(static_cast<size_t>(TIFFScanlineSize(tiff)));
    std::vector<uint8_t> cmyk(static_cast<size_t>(width) * 4);
    if (stored.size() < static_cast<size_t>(width) * samples) throw failed("unexpected row layout");
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tiff, stored.data(), y, 0) < 0 || !messages.error.empty()) throw failed("cannot read the picture");
      for (uint32_t x = 0; x < width; ++x) std::memcpy(&cmyk[4 * x], &stored[static_cast<size_t>(x) * samples], 4);
      conversion->Convert(cmyk, std::span<uint8_t>(upright.Row(y), width * 3));
      upright.Place(y);
    }
  } else {
    std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
    if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), orientation, 1) || !messages.error.empty()) {
      throw failed("cannot read the picture");
    }
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t *out = upright.Row(y);
      const uint32_t *in = &raster[static_cast<size_t>(y) * width];
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t pixel = in[x];
        const uint32_t alpha = TIFFGetA(pixel);
        // Over white; libtiff hands out colour already multiplied by alpha.
        out[3 * x] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetR(pixel) + (255 - alpha)));
        out[3 * x + 1] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetG(pixel) + (255 - alpha)));
        out[3 * x + 2] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetB(pixel) + (255 - alpha)));
      }
      upright.Place(y);
    }
    if (!icc.empty()) {
      uint16_t photometric = 0;
      TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
      const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
      ConvertFromProfile(picture, icc, grey ? host::ProfiledPixels::GreyAsRgb : host::ProfiledPixels::Rgb, "TIFF");
    }
  }
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) &&
      unit != RESUNIT_NONE) {
    const double perInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    picture.dpiX = x * perInch;
    picture.dpiY = y * perInch;
    if (upright.transposed()) std::swap(picture.dpiX, picture.dpiY);
  }
}

// A TIFF file open at its first directory, libtiff's messages kept.
struct TiffReading {
  explicit TiffReading(const std::string &path) {
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(),
                                                                                 TIFFOpenOptionsFree);
    if (!options) throw PictureError(0, "TIFF: out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, nullptr);
    tiff.reset(TIFFOpenExt(path.c_str(), "r", options.get()));
    if (!tiff) throw PictureError(0, "TIFF: " + (messages.error.empty() ? std::string("cannot open") : messages.error));
  }
  TiffReading(const TiffReading &) = delete;
  TiffReading &operator=(const TiffReading &) = delete;

  TiffMessages messages;
  std::unique_ptr<TIFF, void (*)(TIFF *)> tiff{nullptr, TIFFClose};
};

// A reduced-resolution copy of another directory (a thumbnail) or a
// transparency mask is no page of its own.
bool IsPage(TIFF *tiff) {
  uint32_t kind = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &kind);
  return (kind & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) == 0;
}

// Every directory read and each page checked; where each page's directory
// starts. A file whose every directory is a copy or a mask has its first
// as its page.
std::vector<uint64_t> TiffPages(const std::string &path) {
  TiffReading reading(path);
  TIFF *tiff = reading.tiff.get();
  const std::string &error = reading.messages.error;
  std::vector<uint64_t> pages;
  const uint64_t first = TIFFCurrentDirOffset(tiff);
  for (;;) {
    const int page = static_cast<int>(pages.size()) + 1;
    if (!error.empty()) throw PictureError(page, "TIFF: " + error);
    if (IsPage(tiff)) {
      try {
        CheckTiffPage(tiff);
      } catch (const std::runtime_error &failure) {
        throw PictureError(page, failure.what());
      }
      pages.push_back(TIFFCurrentDirOffset(tiff));
    }
    // 0 at the last directory, or for one that cannot be read (an error).
    if (!TIFFReadDirectory(tiff)) {
      if (!error.empty()) throw PictureError(static_cast<int>(pages.size()) + 1, "TIFF: " + error);
      break;
    }
  }
  if (pages.empty()) {
    if (!TIFFSetSubDirectory(tiff, first)) {
      throw PictureError(1, "TIFF: " + (error.empty() ? std::string("cannot read the directory") : error));
    }
    try {
      CheckTiffPage(tiff);
    } catch (const std::runtime_error &failure) {
      throw PictureError(1, failure.what());
    }
    pages.push_back(first);
  }
  return pages;
}

// The page whose directory starts at `start`; `page` numbers it for errors.
Picture LoadTiffPage(const std::string &path, uint64_t start, int page) {
  TiffReading reading(path);
  TIFF *tiff = reading.tiff.get();
  const std::string &error = reading.messages.error;
  if (TIFFCurrentDirOffset(tiff) != start && !TIFFSetSubDirectory(tiff, start)) {
    throw PictureError(page, "TIFF: " + (error.empty() ? std::string("cannot read the directory") : error));
  }
  if (!error.empty()) throw PictureError(page, "TIFF: " + error);
  Picture picture;
  try {
    ReadTiffPicture(tiff, reading.messages, picture);
  } catch (const std::runtime_error &failure) {
    throw PictureError(page, failure.what());
  }
  return picture;
}

// --- PNM (PBM, PGM, PPM, PAM): libnetpbm reports errors through longjmp
// too, and prints them unless told otherwise.

thread_local std::string pnmError;

void PnmMessage(const char *message) {
  if (pnmError.empty()) pnmError = message;
}

// Why the pixels the header announces cannot be in the file, read up to
// them; empty when they may be, or the file's size is not known (not a
// regular file). A raw format's pixels take a known number of bytes; a
// plain one's at least a character a pixel (PBM) or a digit and a space a
// sample but the last (PGM, PPM). Found before libnetpbm allocates a row,
// which for a wide picture is some 16 to 32 bytes a pixel.
std::string PnmShortfall(FILE *file, const struct pam &header) {
  struct stat status{};
  const off_t at = ftello(file);
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) || at < 0) return "";
  const uint64_t held = status.st_size > at ? static_cast<uint64_t>(status.st_size - at) : 0;
  const uint64_t width = static_cast<uint64_t>(header.width), height = static_cast<uint64_t>(header.height);
  const uint64_t samples = width * height * header.depth;
  uint64_t needed = 0;
  bool exact = true;
  switch (header.format) {
    case RPBM_FORMAT:
      needed = (width + 7) / 8 * height;
      break;
    case PBM_FORMAT:
      needed = width * height;
      exact = false;
      break;
    case PGM_FORMAT:
    case PPM_FORMAT:
      needed = 2 * samples - 1;
      exact = false;
      break;
    default:  // raw PGM and PPM, PAM
      needed = samples * header.bytes_per_sample;
      break;
  }
  if (held >= needed) return "";
  return "the file is too short: its header announces " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels in " + (exact ? "" : "at least ") + std::to_string(needed) + " bytes, and " + std::to_string(held) +
         (held == 1 ? " byte follows it" : " bytes follow it");
}

// Reads the image at the file's position into `picture`, or only through it
// where there is none.
bool ReadPnmImage(FILE *file, struct pam *header, Picture *picture, std::jmp_buf *jump) {
  // Volatile: set after setjmp and read after a longjmp, which may
  // otherwise find the value it had at setjmp (and leak the row).
  tuple *volatile row = nullptr;
  if (setjmp(*jump)) {
    if (row) pnm_freepamrow(row);
    return false;
  }
  pm_setjmpbuf(jump);
  pnm_readpaminit(file, header, PAM_STRUCT_SIZE(tuple_type));
  const int64_t width = header->width, height = header->height;
  pnmError = SizeError(width, height);
  if (pnmError.empty()) pnmError = PnmShortfall(file, *header);
  if (!pnmError.empty()) return false;
  if (picture) {
    picture->width = static_cast<int32_t>(width);
    picture->height = static_cast<int32_t>(height);
    picture->rgb.resize(static_cast<size_t>(width * height * 3));
  }
  tuple *const tuples = pnm_allocpamrow(header);
  row = tuples;
  int opaque = 0;
  unsigned int opacityPlane = 0;
  pnm_getopacity(header, &opaque, &opacityPlane);
  const bool alpha = opaque && opacityPlane < header->depth;
  const unsigned depth = header->depth;
  const sample maxval = header->maxval ? header->maxval : 1;
  auto eight = [maxval](sample value) { return static_cast<uint32_t>((value * 255 + maxval / 2) / maxval); };
  for (int64_t y = 0; y < height; ++y) {
    pnm_readpamrow(header, tuples);
    if (!picture) continue;
    uint8_t *out = picture->rgb.data() + static_cast<size_t>(y * width * 3);
    for (int64_t x = 0; x < width; ++x) {
      const uint32_t opacity = alpha ? eight(tuples[x][opacityPlane]) : 255;
      for (int c = 0; c < 3; ++c) {
        const unsigned plane = depth >= 3 && (!alpha || opacityPlane >= 3) ? c : 0;
        out[3 * x + c] = OverWhite(eight(tuples[x][plane]), opacity);
      }
    }
  }
  pnm_freepamrow(tuples);
  return true;
}

// libnetpbm keeps its jump and its message functions in globals: one
// reading at a time.
std::mutex pnmReading;

// The image at the file's position, read into `picture` or only through;
// `page` names it in the error (0 for a file's first image).
void ReadPnm(FILE *file, Picture *picture, int page) {
  static const bool initialised = [] {
    pm_init("inkband", 0);
    pm_setusererrormsgfn(PnmMessage);
    pm_setusermessagefn(PnmMessage);
    return true;
  }();
  (void)initialised;
  pnmError.clear();
  struct pam header{};
  std::jmp_buf jump;
  const bool ok = ReadPnmImage(file, &header, picture, &jump);
  pm_setjmpbuf(nullptr);
  if (!ok) throw PictureError(page, "PNM: " + (pnmError.empty() ? std::string("cannot read the picture") : pnmError));
}

// Every image read through; where each starts. A later image of a file of
// several is named by its number in errors.
std::vector<uint64_t> PnmPages(const std::string &path) {
  const std::lock_guard lock(pnmReading);
  File file = OpenForReading(path);
  std::vector<uint64_t> starts;
  for (;;) {
    starts.push_back(static_cast<uint64_t>(ftello(file.get())));
    ReadPnm(file.get(), nullptr, starts.size() == 1 ? 0 : static_cast<int>(starts.size()));
    // Several images may follow one another in one file.
    int c;
    do {
      c = std::fgetc(file.get());
    } while (c == ' ' || c == '\n' || c == '\r' || c == '\t');
    if (c == EOF) break;
    std::ungetc(c, file.get());
  }
  return starts;
}

Picture LoadPnmPage(const std::string &path, uint64_t start, int page) {
  const std::lock_guard lock(pnmReading);
  File file = OpenForReading(path);
  if (fseeko(file.get(), static_cast<off_t>(start), SEEK_SET) != 0) throw PictureError(page, std::strerror(errno));
  Picture picture;
  ReadPnm(file.get(), &picture, page);
  return picture;
}

}  // namespace

InputFormat SniffFormat(const std::string &path) {
  File file = OpenForReading(path);
  uint8_t head[8] = {};
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  if (std::ferror(file.get())) throw std::runtime_error(std::strerror(errno));
  if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return InputFormat::Png;
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return InputFormat::Jpeg;
  if (got >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0)) return InputFormat::Tiff;
  if (got >= 4 && (std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)) return InputFormat::Tiff;
  if (got >= 5 && std::memcmp(head, "%PDF-", 5) == 0) return InputFormat::Pdf;
  if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return InputFormat::Pnm;
  if (got == 0) throw std::runtime_error("empty file");
  std::string kind = "unsupported input format";
  if (got >= 4 && std::memcmp(head, "GIF8", 4) == 0) kind += " (GIF)";
  if (got >= 2 && std::memcmp(head, "BM", 2) == 0) kind += " (BMP)";
  if (got >= 4 && std::memcmp(head, "RIFF", 4) == 0) kind += " (RIFF/WebP)";
  if (got >= 4 && std::memcmp(head, "%!PS", 4) == 0) kind += " (PostScript)";
  throw std::runtime_error(kind + "; supported are PNG, JPEG, TIFF, PNM (PBM, PGM, PPM, PAM) and PDF");
}

PictureFile::PictureFile(const std::string &path, InputFormat format) : path_(path), format_(format) {
  switch (format) {
    case InputFormat::Png: {
      const PngReading header(path);
      starts_ = {0};
      return;
    }
    case InputFormat::Jpeg: {
      const JpegReading header(path);
      starts_ = {0};
      return;
    }
    case InputFormat::Tiff:
      starts_ = TiffPages(path);
      return;
    case InputFormat::Pnm:
      starts_ = PnmPages(path);
      return;
    case InputFormat::Pdf:
      break;
  }
  throw std::logic_error("PictureFile opened for a PDF");
}

Picture PictureFile::Load(int index) const {
  const uint64_t start = starts_.at(static_cast<size_t>(index));
  switch (format_) {
    case InputFormat::Png:
      return LoadPng(path_);
    case InputFormat::Jpeg:
      return LoadJpeg(path_);
    case InputFormat::Tiff:
      return LoadTiffPage(path_, start, index + 1);
    case InputFormat::Pnm:
      return LoadPnmPage(path_, start, index == 0 ? 0 : index + 1);
    case InputFormat::Pdf:
      break;
  }
  throw std::logic_error("PictureFile opened for a PDF");
}

std::vector<Picture> LoadPictures(const std::string &path, InputFormat format) {
  const PictureFile file(path, format);
  std::vector<Picture> pictures;
  for (int index = 0; index < file.pages(); ++index) pictures.push_back(file.Load(index));
  return pictures;
}

const char *FormatName(InputFormat format) {
  switch (format) {
    case InputFormat::Png:
      return "PNG";
    case InputFormat::Jpeg:
      return "JPEG";
    case InputFormat::Tiff:
      return "TIFF";
    case InputFormat::Pnm:
      return "PNM";
    case InputFormat::Pdf:
      return "PDF";
  }
  return "?";
}

}  // namespace inkband::host
