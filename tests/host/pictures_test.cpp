// Pictures read upright, as their orientation tag says (a JPEG's EXIF
// segment, a TIFF's own tag), through each way the formats are decoded; a
// missing, unknown or damaged tag leaves a picture as it is stored.
#include <inkband/host/pictures.h>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "make_exif.h"
#include "make_jpeg.h"

namespace inkband::host {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::ExifEntry;
using test::MakeExif;

enum Colour { R, G, B, Y };
const char kNames[] = "RGBY";
const uint8_t kRgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

// A picture of four quadrants of one colour each, named by its corners:
// top left, top right, bottom left, bottom right.
struct Quadrants {
  int width, height;
  Colour corners[4];
};

// Upright, every picture below is this one; neither side is a multiple of
// the 16 stored rows placed together, nor of JPEG's 8-pixel blocks.
constexpr Quadrants kUpright = {40, 24, {R, G, B, Y}};

// How each orientation stores it.
const struct {
  int orientation;
  Quadrants stored;
} kOrientations[] = {
    {1, {40, 24, {R, G, B, Y}}}, {2, {40, 24, {G, R, Y, B}}}, {3, {40, 24, {Y, B, G, R}}},
    {4, {40, 24, {B, Y, R, G}}}, {5, {24, 40, {R, B, G, Y}}}, {6, {24, 40, {G, Y, R, B}}},
    {7, {24, 40, {Y, G, B, R}}}, {8, {24, 40, {B, R, Y, G}}},
};

// The ways a picture is decoded: RGB, CMYK without a profile (JPEG, whose
// CMYK is stored inverted), CMYK through its embedded profile (TIFF), and
// RGBA (PNG, fully opaque).
enum class Kind { Jpeg, CmykJpeg, Tiff, ProfiledCmykTiff, Png };

const std::string kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";  // libgs-common

Bytes Samples(Kind kind, Colour colour) {
  const uint8_t *rgb = kRgb[colour];
  switch (kind) {
    case Kind::Jpeg:
    case Kind::Tiff:
      return {rgb[0], rgb[1], rgb[2]};
    case Kind::CmykJpeg:
    case Kind::Png:
      return {rgb[0], rgb[1], rgb[2], 255};
    case Kind::ProfiledCmykTiff:
      return {static_cast<uint8_t>(255 - rgb[0]), static_cast<uint8_t>(255 - rgb[1]), static_cast<uint8_t>(255 - rgb[2]),
              0};
  }
  return {};
}

Bytes Pixels(Kind kind, const Quadrants &quadrants) {
  Bytes pixels;
  for (int y = 0; y < quadrants.height; ++y) {
    for (int x = 0; x < quadrants.width; ++x) {
      const int corner = (y >= quadrants.height / 2) * 2 + (x >= quadrants.width / 2);
      const Bytes samples = Samples(kind, quadrants.corners[corner]);
      pixels.insert(pixels.end(), samples.begin(), samples.end());
    }
  }
  return pixels;
}

// 100 by 200 pixels an inch, at full quality without chroma subsampling;
// the segments are APP1 payloads.
void WriteJpeg(const fs::path &path, Kind kind, const Quadrants &quadrants, const std::vector<Bytes> &segments) {
  test::WriteJpeg(path,
                  {.width = quadrants.width, .height = quadrants.height,
                   .given = kind == Kind::CmykJpeg ? JCS_CMYK : JCS_RGB, .quality = 100, .fullResolution = true,
                   .densityUnit = 1, .xDensity = 100, .yDensity = 200, .app1 = segments},
                  Pixels(kind, quadrants));
}

Bytes ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// 100 by 200 pixels an inch.
void WriteTiff(const fs::path &path, Kind kind, const Quadrants &quadrants, int orientation) {
  const Bytes pixels = Pixels(kind, quadrants);
  const bool cmyk = kind == Kind::ProfiledCmykTiff;
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, quadrants.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, quadrants.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, cmyk ? 4 : 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, quadrants.height);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 100.0f);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 200.0f);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (cmyk) {
    const Bytes icc = ReadFile(kCmykProfile);
    TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
  }
  const size_t rowBytes = pixels.size() / quadrants.height;
  for (int y = 0; y < quadrants.height; ++y) TIFFWriteScanline(tiff, const_cast<uint8_t *>(&pixels[y * rowBytes]), y, 0);
  TIFFClose(tiff);
}

// 100 by 200 pixels an inch, interlaced, with an eXIf chunk ahead of the
// pixels holding the EXIF segment without its "Exif" prefix.
void WritePng(const fs::path &path, const Quadrants &quadrants, const Bytes &exif) {
  const Bytes pixels = Pixels(Kind::Png, quadrants);
  FILE *file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, quadrants.width, quadrants.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 3937, 7874, PNG_RESOLUTION_METER);
  Bytes tiff(exif.begin() + 6, exif.end());
  png_set_eXIf_1(png, info, static_cast<png_uint_32>(tiff.size()), tiff.data());
  std::vector<png_bytep> rows(quadrants.height);
  for (int y = 0; y < quadrants.height; ++y) rows[y] = const_cast<uint8_t *>(&pixels[size_t{4} * y * quadrants.width]);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// The nearest of the four colours: a profile moves them, JPEG a little.
char Nearest(const Picture &picture, int x, int y) {
  const uint8_t *pixel = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
  int best = 0, bestDistance = INT32_MAX;
  for (int colour = 0; colour < 4; ++colour) {
    int distance = 0;
    for (int c = 0; c < 3; ++c) distance += (pixel[c] - kRgb[colour][c]) * (pixel[c] - kRgb[colour][c]);
    if (distance < bestDistance) {
      best = colour;
      bestDistance = distance;
    }
  }
  return kNames[best];
}

// The picture's size and its corners, as "40x24 RGBY".
std::string Shape(const Picture &picture) {
  if (picture.width <= 0 || picture.height <= 0 || picture.rgb.size() != size_t{3} * picture.width * picture.height) {
    return "no picture";
  }
  const int right = picture.width - 1, bottom = picture.height - 1;
  return std::to_string(picture.width) + "x" + std::to_string(picture.height) + " " + Nearest(picture, 0, 0) +
         Nearest(picture, right, 0) + Nearest(picture, 0, bottom) + Nearest(picture, right, bottom);
}

std::string Shape(const Quadrants &quadrants) {
  std::string corners;
  for (Colour colour : quadrants.corners) corners += kNames[colour];
  return std::to_string(quadrants.width) + "x" + std::to_string(quadrants.height) + " " + corners;
}

class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/inkband-pictures-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  Picture Load(const fs::path &path) {
    const std::vector<Picture> pictures = LoadPictures(path, SniffFormat(path));
    EXPECT_EQ(pictures.size(), 1u);
    return pictures.empty() ? Picture{} : pictures.front();
  }

  fs::path dir_;
};

// Every orientation, every way of decoding: the upright picture, its
// resolutions turned with it.
TEST_F(Pictures, AreReadUpright) {
  const struct {
    Kind kind;
    const char *name;
    bool resolution;  // libjpeg writes none for CMYK
  } kinds[] = {{Kind::Jpeg, "JPEG", true},
               {Kind::CmykJpeg, "CMYK JPEG", false},
               {Kind::Tiff, "TIFF", true},
               {Kind::ProfiledCmykTiff, "CMYK TIFF with a profile", true},
               {Kind::Png, "PNG", true}};
  for (const auto &kind : kinds) {
    for (const auto &[orientation, stored] : kOrientations) {
      const fs::path path = dir_ / "picture";
      const Bytes exif = MakeExif({.value = static_cast<uint16_t>(orientation)});
      if (kind.kind == Kind::Jpeg || kind.kind == Kind::CmykJpeg) {
        WriteJpeg(path, kind.kind, stored, {exif});
      } else if (kind.kind == Kind::Png) {
        WritePng(path, stored, exif);
      } else {
        WriteTiff(path, kind.kind, stored, orientation);
      }
      const Picture picture = Load(path);
      EXPECT_EQ(Shape(picture), Shape(kUpright)) << kind.name << ", orientation " << orientation;
      if (!kind.resolution) continue;
      const bool transposed = orientation >= 5;
      // (PNG keeps pixels a metre: 3937 and 7874 are 99.9998 and 199.9996 an inch.)
      EXPECT_NEAR(picture.dpiX, transposed ? 200 : 100, 0.01) << kind.name << ", orientation " << orientation;
      EXPECT_NEAR(picture.dpiY, transposed ? 100 : 200, 0.01) << kind.name << ", orientation " << orientation;
    }
  }
}

// A JPEG stored turned, as a phone stores a photo taken upright
// (orientation 6), with EXIF segments of every kind: a missing, unknown or
// damaged orientation reads the picture as it is stored.
TEST_F(Pictures, JpegExifSegments) {
  const Quadrants stored = kOrientations[5].stored;
  const std::string asStored = Shape(stored), upright = Shape(kUpright);
  const Bytes six = MakeExif({.value = 6});
  Bytes farIfd = six;
  farIfd[10] = farIfd[11] = farIfd[12] = 0xF0;  // IFD0 far past the segment
  Bytes manyEntries = six;
  manyEntries[14] = manyEntries[15] = 0xFF;  // 65535 entries in 18 bytes
  const char xmp[] = "http://ns.adobe.com/xap/1.0/";  // with its zero byte
  const struct {
    const char *what;
    std::vector<Bytes> segments;
    std::string shape;
  } cases[] = {
      {"none", {}, asStored},
      {"orientation 6", {six}, upright},
      {"big-endian", {MakeExif({.value = 6, .bigEndian = true})}, upright},
      {"after an XMP segment", {Bytes(xmp, xmp + sizeof xmp), six}, upright},
      {"the first EXIF segment counts", {MakeExif({.value = 1}), six}, asStored},
      {"orientation 0", {MakeExif({.value = 0})}, asStored},
      {"orientation 9", {MakeExif({.value = 9})}, asStored},
      {"a long, not a short", {MakeExif({.value = 6, .type = 4})}, asStored},
      {"two shorts", {MakeExif({.value = 6, .count = 2})}, asStored},
      {"a million shorts", {MakeExif({.value = 6, .count = 1000000})}, asStored},
      {"another tag", {MakeExif({.value = 6, .tag = 0x0103})}, asStored},
      {"IFD0 past the end", {farIfd}, asStored},
      {"more entries than bytes: those there are read", {manyEntries}, upright},
      {"no TIFF header", {Bytes(six.begin(), six.begin() + 6)}, asStored},
  };
  for (const auto &c : cases) {
    WriteJpeg(dir_ / "photo.jpg", Kind::Jpeg, stored, c.segments);
    EXPECT_EQ(Shape(Load(dir_ / "photo.jpg")), c.shape) << c.what;
  }
  // Cut anywhere before the end of the orientation's entry (the link to
  // IFD1 that follows may be missing).
  for (size_t size = 6; size < six.size() - 4; ++size) {
    WriteJpeg(dir_ / "photo.jpg", Kind::Jpeg, stored, {Bytes(six.begin(), six.begin() + size)});
    EXPECT_EQ(Shape(Load(dir_ / "photo.jpg")), asStored) << "cut to " << size << " bytes";
  }
}

// A TIFF orientation out of 1 to 8, which libtiff complains of and drops,
// reads the picture as it is stored, and the file does not fail.
TEST_F(Pictures, TiffUnknownOrientations) {
  const Quadrants stored = kOrientations[5].stored;
  const fs::path path = dir_ / "scan.tif";
  for (const uint16_t value : {0, 9, 0xFFFF}) {
    WriteTiff(path, Kind::Tiff, stored, 6);
    Bytes tiff = ReadFile(path);
    ASSERT_EQ(tiff[0], 'I');  // little-endian, as libtiff writes on this machine
    auto le = [&](size_t at, int bytes) {
      uint32_t value = 0;
      for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(tiff.at(at + i)) << 8 * i;
      return value;
    };
    const uint32_t ifd = le(4, 4);
    bool patched = false;
    for (uint32_t entry = ifd + 2; entry < ifd + 2 + 12 * le(ifd, 2); entry += 12) {
      if (le(entry, 2) != TIFFTAG_ORIENTATION) continue;
      tiff.at(entry + 8) = static_cast<uint8_t>(value);
      tiff.at(entry + 9) = static_cast<uint8_t>(value >> 8);
      patched = true;
    }
    ASSERT_TRUE(patched);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(tiff.data()), std::streamsize(tiff.size()));
    EXPECT_EQ(Shape(Load(path)), Shape(stored)) << "orientation " << value;
  }
}

}  // namespace
}  // namespace inkband::host
