/*
 * Decodes picture files into 8-bit RGB in memory. SniffFormat chooses the format and LoadPictures
 * hands the path to that format's loader, which opens the file anew, checks the size before it
 * sizes the pixel buffer, and records the resolution in dots per inch. Library failures end as
 * std::runtime_error; for JPEG and PNM a longjmp first lands in a Read function, and its caller
 * throws. A failure in a later TIFF directory or PNM image discards the pictures already read from
 * that file.
 */
#include "pictures.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
extern "C" {
#include <netpbm/pam.h>
}

namespace inkband::tools {
namespace {

// Runs only for a non-null pointer, as unique_ptr skips the deleter on null, so a failed fopen is
// not closed.
struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File OpenForReading(const std::string &path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) throw std::runtime_error(std::strerror(errno));
  return file;
}

void CheckSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) throw std::runtime_error("picture has no pixels");
  // The limit itself is accepted: 12000 x 10000 is exactly 120000000 pixels and passes.
  if (width * height > kMaxPicturePixels) {
    throw std::runtime_error("picture of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels is larger than the " + std::to_string(kMaxPicturePixels / 1000000) +
                             " million pixels accepted");
  }
}

// --- PNG: the simplified reading interface, composited onto white. The
// resolution comes from the pHYs chunk, which that interface does not report.

void PngResolution(const std::string &path, Picture &picture) {
  // Each early return leaves the picture's dpi at 0, meaning unknown; a short file is no error
  // here, because the pixels have already been decoded by then.
  File file = OpenForReading(path);
  uint8_t head[8];
  if (std::fread(head, 1, 8, file.get()) != 8) return;
  // The bound on chunks keeps a file with a long run of small chunks from holding up the search.
  for (int chunks = 0; chunks < 64; ++chunks) {
    uint8_t header[8];
    if (std::fread(header, 1, 8, file.get()) != 8) return;
    // PNG stores lengths with the high byte first. The first byte is widened to unsigned before
    // the shift, since a value of 128 or more shifted by 24 would not fit a signed int.
    const uint32_t length = (uint32_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    // The PNG standard places pHYs before the first IDAT, so there is nothing to find beyond it.
    if (std::memcmp(header + 4, "IDAT", 4) == 0) return;
    if (std::memcmp(header + 4, "pHYs", 4) == 0 && length == 9) {
      uint8_t data[9];
      if (std::fread(data, 1, 9, file.get()) != 9) return;
      const uint32_t x = (uint32_t{data[0]} << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
      const uint32_t y = (uint32_t{data[4]} << 24) | (data[5] << 16) | (data[6] << 8) | data[7];
      if (data[8] == 1) {  // pixels per metre
        // A metre holds 1 / 0.0254 inches, so 11811 pixels per metre become 299.9994 dpi. With any
        // other unit byte the values give only an aspect ratio, and dpi stays 0.
        picture.dpiX = x * 0.0254;
        picture.dpiY = y * 0.0254;
      }
      return;
    }
    // Skips the chunk's data and its 4-byte CRC, which the length field does not count, to land on
    // the next chunk header.
    if (std::fseek(file.get(), static_cast<long>(length) + 4, SEEK_CUR) != 0) return;
  }
}

Picture LoadPng(const std::string &path) {
  png_image image{};
  // libpng checks the version before it reads anything and refuses a structure without it.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error("PNG: " + message);
  }
  image.format = PNG_FORMAT_RGB;
  // The image owns libpng's read state by now, so it has to be freed before the size error travels
  // on.
  try {
    CheckSize(image.width, image.height);
  } catch (...) {
    png_image_free(&image);
    throw;
  }
  Picture picture;
  // Both sides are at least 1 and their product is at most 120 million, so each fits an int32_t.
  picture.width = static_cast<int32_t>(image.width);
  picture.height = static_cast<int32_t>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  const png_color white = {255, 255, 255};
  // The format has no alpha channel, so libpng needs the background colour to blend transparent
  // pixels. A row stride of 0 means rows packed without gaps, as Picture holds them.
  if (!png_image_finish_read(&image, &white, picture.rgb.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error("PNG: " + message);
  }
  PngResolution(path, picture);
  return picture;
}

// --- JPEG: errors leave through longjmp, so the reading runs in a function
// whose locals need no destruction.

struct JpegError {
  // Must stay the first member: JpegErrorExit gets only a pointer to the manager and casts it back
  // to the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return. The message is formatted before the jump, while the
// decoder state it draws on still exists.
void JpegErrorExit(j_common_ptr info) {
  auto *error = reinterpret_cast<JpegError *>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

void JpegSilence(j_common_ptr, int) {}

// Reads the picture into `picture` (sized by the callback); answers false
// with error->message filled on failure.
bool ReadJpeg(FILE *file, JpegError *error, jpeg_decompress_struct *info, Picture *picture, uint8_t **row) {
  // Set before the decoder is created, so that errors in any later libjpeg call land here.
  // Destroying is possible even then, because the caller zeroed the structure.
  if (setjmp(error->jump)) {
    jpeg_destroy_decompress(info);
    return false;
  }
  jpeg_create_decompress(info);
  jpeg_stdio_src(info, file);
  jpeg_read_header(info, TRUE);
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  // libjpeg turns YCCK into CMYK but not CMYK into RGB, so four-ink pictures come out as CMYK and
  // are converted row by row below. The choice has to be made between reading the header and
  // starting decompression.
  info->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(info);
  const int64_t width = info->output_width, height = info->output_height;
  if (width <= 0 || height <= 0 || width * height > kMaxPicturePixels) {
    std::snprintf(error->message, sizeof error->message, "picture of %lld x %lld pixels is too large",
                  static_cast<long long>(width), static_cast<long long>(height));
    jpeg_destroy_decompress(info);
    return false;
  }
  picture->width = static_cast<int32_t>(width);
  picture->height = static_cast<int32_t>(height);
  picture->rgb.resize(static_cast<size_t>(width * height * 3));  // REQUIRES: no throw here in practice
  if (info->density_unit == 1 || info->density_unit == 2) {
    // Unit 1 is dots per inch and unit 2 dots per centimetre: 118 per centimetre becomes 299.72
    // dpi. Unit 0 carries no absolute size and leaves dpi at 0.
    const double perInch = info->density_unit == 1 ? 1.0 : 2.54;
    picture->dpiX = info->X_density * perInch;
    picture->dpiY = info->Y_density * perInch;
  }
  while (info->output_scanline < info->output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline; that advance is
    // also what ends the loop.
    const JDIMENSION y = info->output_scanline;
    uint8_t *out = picture->rgb.data() + static_cast<size_t>(y) * width * 3;
    if (!cmyk) {
      JSAMPROW rows[1] = {out};
      jpeg_read_scanlines(info, rows, 1);
      continue;
    }
    JSAMPROW rows[1] = {*row};
    jpeg_read_scanlines(info, rows, 1);
    // CMYK JPEGs are stored inverted (0 is full ink).
    for (int64_t x = 0; x < width; ++x) {
      // With inverted values a product of colour and black gives the light that remains: cyan 200
      // and black 128 give red 200 * 128 / 255 = 100. A black of 0, full ink, makes the pixel
      // black whatever the others are.
      const int k = (*row)[4 * x + 3];
      out[3 * x] = static_cast<uint8_t>((*row)[4 * x] * k / 255);
      out[3 * x + 1] = static_cast<uint8_t>((*row)[4 * x + 1] * k / 255);
      out[3 * x + 2] = static_cast<uint8_t>((*row)[4 * x + 2] * k / 255);
    }
  }
  jpeg_finish_decompress(info);
  jpeg_destroy_decompress(info);
  return true;
}

Picture LoadJpeg(const std::string &path) {
  File file = OpenForReading(path);
  JpegError error{};
  jpeg_decompress_struct info{};
  // The error manager must be in place before ReadJpeg creates the decoder, which reports through
  // it from the start. The two overrides follow because jpeg_std_error fills in every handler.
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegErrorExit;
  error.manager.emit_message = JpegSilence;
  Picture picture;
  // Row buffer for CMYK conversion, big enough for the widest accepted row.
  std::vector<uint8_t> cmykRow(4 * 65536);
  uint8_t *row = cmykRow.data();
  if (!ReadJpeg(file.get(), &error, &info, &picture, &row)) {
    throw std::runtime_error(std::string("JPEG: ") + error.message);
  }
  return picture;
}

// --- TIFF: every directory is a picture; libtiff converts any layout to RGBA.

thread_local std::string tiffError;

// Keeps the first message only, since later ones tend to be consequences of it. LoadTiff clears
// the text before opening, so an old failure cannot show up in a new one.
void TiffError(const char *, const char *format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (tiffError.empty()) tiffError = text;
}

void TiffWarning(const char *, const char *, va_list) {}

std::vector<Picture> LoadTiff(const std::string &path) {
  TIFFSetErrorHandler(TiffError);
  TIFFSetWarningHandler(TiffWarning);
  tiffError.clear();
  // The deleter closes the file on each way out, including the throws inside the loop.
  std::unique_ptr<TIFF, void (*)(TIFF *)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
  if (!tiff) throw std::runtime_error("TIFF: " + (tiffError.empty() ? std::string("cannot open") : tiffError));
  std::vector<Picture> pictures;
  do {
    // Starting from 0 turns a missing size tag into the error for a picture without pixels.
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    CheckSize(width, height);
    std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
    // Asks for the top row first, as Picture needs; libtiff's plain RGBA call starts at the
    // bottom. The raster takes 4 bytes a pixel, up to 480 MB beside the RGB copy.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      throw std::runtime_error("TIFF: " + (tiffError.empty() ? std::string("cannot read the picture") : tiffError));
    }
    Picture picture;
    picture.width = static_cast<int32_t>(width);
    picture.height = static_cast<int32_t>(height);
    picture.rgb.resize(raster.size() * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
      const uint32_t pixel = raster[i];
      // White shows through by 255 - alpha: a premultiplied red of 64 at alpha 128 becomes 64 +
      // 127 = 191. The minimum keeps a colour larger than its alpha from wrapping round in 8 bits.
      const uint32_t alpha = TIFFGetA(pixel);
      // Composite onto white; libtiff hands out premultiplied colour.
      picture.rgb[3 * i] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetR(pixel) + (255 - alpha)));
      picture.rgb[3 * i + 1] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetG(pixel) + (255 - alpha)));
      picture.rgb[3 * i + 2] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetB(pixel) + (255 - alpha)));
    }
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    // Both resolutions must be present, or dpi stays 0. The unit falls back to inches when its tag
    // is missing, as the TIFF standard has it.
    if (TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y) &&
        unit != RESUNIT_NONE) {
      const double perInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
      picture.dpiX = x * perInch;
      picture.dpiY = y * perInch;
    }
    pictures.push_back(std::move(picture));
  } while (TIFFReadDirectory(tiff.get()));
  return pictures;
}

// --- PNM (PBM, PGM, PPM, PAM): libnetpbm reports errors through longjmp
// too, and prints them unless told otherwise.

thread_local std::string pnmError;

void PnmMessage(const char *message) {
  if (pnmError.empty()) pnmError = message;
}

// The picture, the header and the jump buffer belong to LoadPnm, so they outlast a jump out of
// libnetpbm.
bool ReadPnmImage(FILE *file, struct pam *header, Picture *picture, std::jmp_buf *jump) {
  tuple *row = nullptr;
  if (setjmp(*jump)) {
    if (row) pnm_freepamrow(row);
    return false;
  }
  // Registered only once setjmp has filled the buffer. Without a registered buffer, a libnetpbm
  // error would end the process.
  pm_setjmpbuf(jump);
  pnm_readpaminit(file, header, PAM_STRUCT_SIZE(tuple_type));
  const int64_t width = header->width, height = header->height;
  if (width <= 0 || height <= 0 || width * height > kMaxPicturePixels) {
    pnmError = "picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is too large";
    return false;
  }
  picture->width = static_cast<int32_t>(width);
  picture->height = static_cast<int32_t>(height);
  picture->rgb.resize(static_cast<size_t>(width * height * 3));
  row = pnm_allocpamrow(header);
  const unsigned depth = header->depth;
  // Guards the division below against a maxval of 0.
  const sample maxval = header->maxval ? header->maxval : 1;
  for (int64_t y = 0; y < height; ++y) {
    pnm_readpamrow(header, row);
    uint8_t *out = picture->rgb.data() + static_cast<size_t>(y * width * 3);
    for (int64_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // With fewer than three channels, the first one is repeated as grey; channels beyond the
        // third are ignored.
        const sample value = row[x][depth >= 3 ? c : 0];
        // Adding half of maxval rounds to the nearest value: 512 of 1023 gives (130560 + 511) /
        // 1023 = 128.
        out[3 * x + c] = static_cast<uint8_t>((value * 255 + maxval / 2) / maxval);
      }
    }
  }
  pnm_freepamrow(row);
  return true;
}

std::vector<Picture> LoadPnm(const std::string &path) {
  // A function-local static runs this once per process, before the first PNM file is read.
  static const bool initialised = [] {
    pm_init("inkband", 0);
    pm_setusererrormsgfn(PnmMessage);
    pm_setusermessagefn(PnmMessage);
    return true;
  }();
  (void)initialised;
  File file = OpenForReading(path);
  std::vector<Picture> pictures;
  for (;;) {
    pnmError.clear();
    struct pam header{};
    Picture picture;
    std::jmp_buf jump;
    const bool ok = ReadPnmImage(file.get(), &header, &picture, &jump);
    // The buffer dies with this pass of the loop, so libnetpbm must forget it whether or not the
    // read succeeded.
    pm_setjmpbuf(nullptr);
    if (!ok) throw std::runtime_error("PNM: " + (pnmError.empty() ? std::string("cannot read the picture") : pnmError));
    pictures.push_back(std::move(picture));
    // Several images may follow one another in one file.
    int c;
    do {
      c = std::fgetc(file.get());
    } while (c == ' ' || c == '\n' || c == '\r' || c == '\t');
    if (c == EOF) break;
    // The character belongs to the next image's header, so it goes back. Trailing bytes that are
    // neither white space nor an image therefore fail the file.
    std::ungetc(c, file.get());
  }
  return pictures;
}

}  // namespace

InputFormat SniffFormat(const std::string &path) {
  File file = OpenForReading(path);
  uint8_t head[8] = {};
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  // Tells a read error, such as opening a directory on Linux, from a file that is merely short.
  if (std::ferror(file.get())) throw std::runtime_error(std::strerror(errno));
  if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return InputFormat::Png;
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return InputFormat::Jpeg;
  // Byte order II or MM, then 42, which is '*', for classic TIFF; the next test takes 43, '+', for
  // BigTIFF. memcmp is needed because the signatures contain zero bytes.
  if (got >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0)) return InputFormat::Tiff;
  if (got >= 4 && (std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)) return InputFormat::Tiff;
  if (got >= 5 && std::memcmp(head, "%PDF-", 5) == 0) return InputFormat::Pdf;
  if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return InputFormat::Pnm;
  if (got == 0) throw std::runtime_error("empty file");
  std::string kind = "unsupported input format";
  // These signatures only make the refusal more telling; the format is rejected either way.
  if (got >= 4 && std::memcmp(head, "GIF8", 4) == 0) kind += " (GIF)";
  if (got >= 2 && std::memcmp(head, "BM", 2) == 0) kind += " (BMP)";
  if (got >= 4 && std::memcmp(head, "RIFF", 4) == 0) kind += " (RIFF/WebP)";
  if (got >= 4 && std::memcmp(head, "%!PS", 4) == 0) kind += " (PostScript)";
  throw std::runtime_error(kind + "; supported are PNG, JPEG, TIFF, PNM (PBM, PGM, PPM, PAM) and PDF");
}

std::vector<Picture> LoadPictures(const std::string &path, InputFormat format) {
  switch (format) {
    case InputFormat::Png: {
      std::vector<Picture> pictures;
      // Moves the picture into the vector; an initializer list would copy all its pixels.
      pictures.push_back(LoadPng(path));
      return pictures;
    }
    case InputFormat::Jpeg: {
      std::vector<Picture> pictures;
      pictures.push_back(LoadJpeg(path));
      return pictures;
    }
    case InputFormat::Tiff:
      return LoadTiff(path);
    case InputFormat::Pnm:
      return LoadPnm(path);
    case InputFormat::Pdf:
      break;
  }
  // A programming error, not a bad input, hence logic_error: PDF pages do not go through Picture.
  throw std::logic_error("LoadPictures called for a PDF");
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

}  // namespace inkband::tools
