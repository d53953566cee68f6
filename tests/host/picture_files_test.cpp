// Picture files as users and attackers send them: every unusual but valid
// layout of PNG, JPEG and TIFF read as it looks; TIFF directories that are
// no pages skipped; pages decoded one at a time; and headers that claim
// huge or unreadable pictures refused before any pixel is decoded.
#include <inkband/host/pictures.h>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "make_jpeg.h"

namespace inkband::host {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Rgb = std::array<int, 3>;

// Every picture here is 40 x 24 pixels of four quadrants (top left, top
// right, bottom left, bottom right); neither side is a multiple of a JPEG
// block or of the TIFF tiles below.
constexpr int kWidth = 40, kHeight = 24;

// Numbers the quadrants 0 to 3 in reading order: the lower half adds 2 and the right half adds 1.
// The split lies at x = 20 and y = 12, so (20, 11) is in quadrant 1 and (19, 12) in quadrant 2.
int QuadrantOf(int x, int y) { return (y >= kHeight / 2) * 2 + (x >= kWidth / 2); }

// A quadrant's samples as the file stores them, at the file's bit depth.
using Samples = std::function<std::vector<uint16_t>(int quadrant)>;

// Captures the table by value, so the returned function stays usable after the argument is gone.
// The index is not checked: the table needs an entry for each of the four quadrants, each with as
// many values as a pixel has samples in the file.
Samples Each(std::vector<std::vector<uint16_t>> quadrants) {
  return [quadrants](int quadrant) { return quadrants[quadrant]; };
}

constexpr Rgb kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255}, kWhite = {255, 255, 255},
              kBlack = {0, 0, 0};
// What a reader should return, in 8 bits a channel, for the stored samples of kEight and kSixteen
// alike. The last quadrant is black, so that white can stand for transparency in the cases that
// have it.
const std::array<Rgb, 4> kColours = {kRed, kGreen, kBlue, kBlack};
const Samples kEight = Each({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}});
const Samples kSixteen = Each({{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}, {0, 0, 0}});

// Samples packed into a row of `bits` each: 16 in the machine's order (as
// libtiff takes them), 8 as bytes, fewer from the high bit down.
Bytes Pack(const std::vector<uint16_t> &values, int bits, bool bigEndian = false) {
  Bytes row;
  if (bits == 16) {
    for (uint16_t value : values) {
      uint8_t bytes[2];
      // PNG stores samples of 16 bits high byte first, and libpng writes rows as they are given
      // unless told to swap them. So 32768 has to become the bytes 80 00 here, whatever the
      // machine's order.
      if (bigEndian) {
        bytes[0] = static_cast<uint8_t>(value >> 8);
        bytes[1] = static_cast<uint8_t>(value);
      } else {
        std::memcpy(bytes, &value, 2);
      }
      row.insert(row.end(), bytes, bytes + 2);
    }
    return row;
  }
  // Rounded up to whole bytes: 40 samples of 1 bit take 5 bytes, 40 of 4 bits take 20. The zeros
  // matter, since the loop only ORs bits in.
  row.assign((values.size() * bits + 7) / 8, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    const size_t bit = i * bits;
    // Moves the sample to its place counted from the high bit. With 2 bits, sample 1 starts at bit
    // 2 and is shifted by 8 - 2 - 2 = 4, so a 3 becomes 0x30. This holds only for depths that
    // divide 8, where no sample crosses a byte, and for values that fit the depth.
    row[bit / 8] |= static_cast<uint8_t>(values[i] << (8 - bits - bit % 8));
  }
  return row;
}

// The samples of row y, pixel after pixel; or of one channel of them.
std::vector<uint16_t> RowSamples(const Samples &samples, int y, int channel = -1) {
  std::vector<uint16_t> row;
  for (int x = 0; x < kWidth; ++x) {
    const std::vector<uint16_t> pixel = samples(QuadrantOf(x, y));
    // The default of -1 gives whole pixels one after another, as PNG, JPEG and contiguous TIFF
    // take them. A channel number gives 40 values of that sample alone, a row of one plane of a
    // TIFF with separate planes.
    if (channel >= 0) {
      row.push_back(pixel[channel]);
    } else {
      row.insert(row.end(), pixel.begin(), pixel.end());
    }
  }
  return row;
}

// The cases fill this by position, so the order of the fields is part of its use. The two kinds of
// transparency end in the same tRNS chunk, so a layout sets at most one of them. Alphas may be
// fewer than the palette's colours: PNG takes the entries after them as opaque.
struct PngLayout {
  int type, depth;
  bool interlaced = false;
  std::vector<png_color> palette = {};
  Bytes alphas = {};                  // tRNS of a palette
  std::vector<uint16_t> colourKey = {};  // tRNS of grey (one value) or RGB (three)
};

void WritePng(const fs::path &path, const PngLayout &layout, const Samples &samples) {
  FILE *file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, kWidth, kHeight, layout.depth, layout.type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty()) png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  if (!layout.alphas.empty()) png_set_tRNS(png, info, layout.alphas.data(), static_cast<int>(layout.alphas.size()), nullptr);
  // The key is given at the file's own depth, as the samples are: for grey of 4 bits it is 4, not
  // the 68 which that grey becomes in 8 bits.
  if (!layout.colourKey.empty()) {
    png_color_16 key{};
    if (layout.colourKey.size() == 1) {
      key.gray = layout.colourKey[0];
    } else {
      key.red = layout.colourKey[0];
      key.green = layout.colourKey[1];
      key.blue = layout.colourKey[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  std::vector<Bytes> rows;
  std::vector<png_bytep> pointers;
  // The whole picture is packed before any row is written, because an interlaced PNG is written in
  // several passes over the same rows, which png_write_image makes by itself.
  for (int y = 0; y < kHeight; ++y) rows.push_back(Pack(RowSamples(samples, y), layout.depth, true));
  // The pointers only borrow the buffers held in rows, which must stay unchanged until
  // png_write_image returns.
  for (Bytes &row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// The samples are handed over in the colour space `given` and kept in the file in `stored`. Where
// the two differ, as RGB and YCbCr do, they are converted on writing; where they are equal, the
// file holds the samples as they came.
struct JpegLayout {
  J_COLOR_SPACE given, stored;
  bool progressive = false, arithmetic = false;
  bool adobe = true;  // false: no Adobe marker, even where libjpeg writes one
};

// Packs all rows into one buffer without gaps, 40 x 24 x 3 = 2880 bytes for RGB and 3840 for CMYK,
// and leaves the encoding to the helper of the same name in the test namespace. The highest
// quality keeps the loss within the few levels that the cases tolerate.
void WriteJpeg(const fs::path &path, const JpegLayout &layout, const Samples &samples) {
  Bytes packed;
  for (int y = 0; y < kHeight; ++y) {
    const Bytes row = Pack(RowSamples(samples, y), 8);
    packed.insert(packed.end(), row.begin(), row.end());
  }
  test::WriteJpeg(path,
                  {.width = kWidth, .height = kHeight, .given = layout.given, .stored = layout.stored, .quality = 100,
                   .fullResolution = true, .progressive = layout.progressive, .arithmetic = layout.arithmetic,
                   .adobeMarker = layout.adobe},
                  packed);
}

// Filled by position, like PngLayout. The sample count includes an alpha sample, and `extra` only
// says of what kind it is: RGBA is 4 samples with `extra` set. A colour map needs three tables of
// 2^bits entries each, 48 values in all for 4 bits.
struct TiffLayout {
  uint16_t photometric, bits, samples;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint32_t tile = 0;  // square tiles of this side, or strips
  uint16_t compression = COMPRESSION_NONE;
  uint16_t extra = 0;  // an alpha sample after the colour ones (EXTRASAMPLE_*)
  std::vector<uint16_t> colourMap = {};  // red, then green, then blue entries
  uint32_t subfile = 0;                  // FILETYPE_* bits
  Bytes icc = {};
};

// One directory of a TIFF being written.
void WriteTiffDirectory(TIFF *tiff, const TiffLayout &layout, const Samples &samples) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  // This tag and the optional ones below are written only where the layout asks for them, so a
  // plain layout makes a directory that lacks them altogether.
  if (layout.subfile) TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, layout.subfile);
  if (layout.extra) {
    const uint16_t extra[] = {layout.extra};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (!layout.colourMap.empty()) {
    // Length of one channel's table. For a palette of 4 bits the map has 48 entries, so the green
    // table begins at entry 16 and the blue one at entry 32.
    const size_t n = layout.colourMap.size() / 3;
    TIFFSetField(tiff, TIFFTAG_COLORMAP, &layout.colourMap[0], &layout.colourMap[n], &layout.colourMap[2 * n]);
  }
  if (!layout.icc.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(layout.icc.size()), layout.icc.data());
  // libtiff knows these two settings only once the JPEG compression has been chosen, so they must
  // come after the compression tag. They steer the encoder and are not stored as tags in the file.
  if (layout.compression == COMPRESSION_JPEG) {
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 100);
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // RGB given, YCbCr stored
  }
  if (layout.tile) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tile);
    // Tiles of 16 cover the picture in 3 columns and 2 rows. The last column has only 8 pixel
    // columns inside the picture and the lower row only 8 pixel rows.
    for (uint32_t y = 0; y < kHeight; y += layout.tile) {
      for (uint32_t x = 0; x < kWidth; x += layout.tile) {
        std::vector<uint16_t> values;
        // A tile is stored at full size even where it hangs over the edge, so the loops run to its
        // end and the pixels outside the picture become zeros. Asking for samples there would also
        // be wrong in meaning, as no quadrant lies beyond the edge.
        for (uint32_t ty = y; ty < y + layout.tile; ++ty) {
          for (uint32_t tx = x; tx < x + layout.tile; ++tx) {
            const std::vector<uint16_t> pixel =
                tx < kWidth && ty < kHeight ? samples(QuadrantOf(tx, ty)) : std::vector<uint16_t>(layout.samples, 0);
            values.insert(values.end(), pixel.begin(), pixel.end());
          }
        }
        // The tile is packed as one run without padding between its rows. That is right only while
        // a row of the tile fills whole bytes, which a side of 16 does at any depth. The samples
        // are interleaved, so this branch suits contiguous layouts only.
        Bytes tile = Pack(values, layout.bits);
        TIFFWriteTile(tiff, tile.data(), x, y, 0, 0);
      }
    }
  } else {
    // The 24 rows make a strip of 16 and one of 8 for each plane. PagesAreDecodedOneAtATime relies
    // on there being more than one strip: two offsets do not fit in the directory entry, which
    // then holds the place of a list of them.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    // With separate planes libtiff keeps strips of their own for each sample, so all rows of one
    // plane are written before the next begins. A contiguous picture takes a single pass with
    // whole pixels.
    const int planes = layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1;
    for (int plane = 0; plane < planes; ++plane) {
      for (int y = 0; y < kHeight; ++y) {
        Bytes row = Pack(RowSamples(samples, y, planes > 1 ? plane : -1), layout.bits);
        TIFFWriteScanline(tiff, row.data(), y, static_cast<uint16_t>(plane));
      }
    }
  }
  // Ends this directory and leaves the handle at a new one without tags. The next call therefore
  // sets all its tags again, and nothing carries over from one page to another.
  TIFFWriteDirectory(tiff);
}

void WriteTiff(const fs::path &path, const std::vector<std::pair<TiffLayout, Samples>> &directories) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  for (const auto &[layout, samples] : directories) WriteTiffDirectory(tiff, layout, samples);
  TIFFClose(tiff);
}

// A file that cannot be opened gives an empty result and no error. For the CMYK profile this means
// that the layout's `icc` is empty and WriteTiffDirectory leaves the profile tag out.
Bytes ReadFile(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Replaces what the file held before. The stream is a temporary that is closed at the end of the
// statement, so a reader opened afterwards finds all the bytes.
void WriteFile(const fs::path &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

const std::string kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";  // libgs-common

// The colours at the middles of the quadrants, as "r g b / r g b / ...",
// each within `tolerance` of `want` or shown as read.
std::string Colours(const Picture &picture, const std::array<Rgb, 4> &want, int tolerance) {
  // Checked before any pixel is touched, because the indexes below assume exactly this size. The
  // text returned can equal no list of colours, so the comparison fails and shows the size that
  // was read.
  if (picture.width != kWidth || picture.height != kHeight || picture.rgb.size() != size_t{3} * kWidth * kHeight) {
    return "a picture of " + std::to_string(picture.width) + " x " + std::to_string(picture.height);
  }
  std::string text;
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    // The middles are (10, 6), (30, 6), (10, 18) and (30, 18). The 8 x 8 JPEG block around each of
    // them lies wholly within its quadrant, for example columns 24 to 31 and rows 16 to 23 for the
    // last, so the colours beside it do not bleed in.
    const int x = quadrant % 2 * kWidth / 2 + kWidth / 4, y = quadrant / 2 * kHeight / 2 + kHeight / 4;
    const uint8_t *pixel = &picture.rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
    if (!text.empty()) text += " / ";
    for (int c = 0; c < 3; ++c) {
      // Each channel is judged by itself. With 127 wanted and a tolerance of 2, a 128 is written
      // as 127 and so compares equal, while a 140 is written as 140 and shows in the failure
      // message.
      const int value = std::abs(pixel[c] - want[quadrant][c]) <= tolerance ? want[quadrant][c] : pixel[c];
      if (c) text += ' ';
      text += std::to_string(value);
    }
  }
  return text;
}

// The expected text is made by the other overload from a picture that has the wanted colours at
// the four middles and zeros elsewhere. Both sides of a comparison thus share one format, and a
// change to it cannot make them differ.
std::string Colours(const std::array<Rgb, 4> &want) {
  Picture picture{kWidth, kHeight, Bytes(size_t{3} * kWidth * kHeight), 0, 0};
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const int x = quadrant % 2 * kWidth / 2 + kWidth / 4, y = quadrant / 2 * kHeight / 2 + kHeight / 4;
    for (int c = 0; c < 3; ++c) picture.rgb[(static_cast<size_t>(y) * kWidth + x) * 3 + c] = static_cast<uint8_t>(want[quadrant][c]);
  }
  return Colours(picture, want, 0);
}

// Each test gets a fresh directory, removed with all its files afterwards, so tests running at the
// same time do not meet. Within a test the cases write over the same file name.
class PictureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp puts the name it chose in place of the X letters, so it needs an array that can be
    // written, not a string literal.
    char pattern[] = "/tmp/inkband-picture-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Every layout the formats allow that pictures come in, read back as the
// four colours it holds: what is transparent over white, grey as grey.
TEST_F(PictureFiles, UnusualLayoutsReadAsTheyLook) {
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  // Indexes into a palette whose first four colours are red, green, blue and black, so that these
  // samples read back as kColours.
  const Samples indexes = Each({{0}, {1}, {2}, {3}});
  const Samples greys = Each({{0}, {255}, {128}, {64}});
  const std::array<Rgb, 4> grey = {kBlack, kWhite, Rgb{128, 128, 128}, Rgb{64, 64, 64}};
  const Bytes cmykProfile = ReadFile(kCmykProfile);
  // Each case writes its own file and names the colours wanted, with a default tolerance of 2 for
  // rounding; the lossy ones allow more. Samples below 8 bits are expected scaled to the full
  // range: grey 8 of 15 is 8 x 17 = 136. The functions refer to the locals above, so they can only
  // run within this test.
  const struct {
    const char *what;
    std::function<void(const fs::path &)> write;
    std::array<Rgb, 4> want;
    int tolerance = 2;
  } cases[] = {
      {"PNG, 16 bits a sample", [&](auto &path) { WritePng(path, {PNG_COLOR_TYPE_RGB, 16}, kSixteen); }, kColours},
      {"PNG, RGBA of 16 bits, green half transparent",
       [&](auto &path) {
         // Over white, an alpha of 32768 out of 65535 leaves about half of the white: red and blue
         // become about 127 and green stays 255. The last quadrant has alpha 0, so its black must
         // vanish and white appear.
         WritePng(path, {PNG_COLOR_TYPE_RGBA, 16},
                  Each({{65535, 0, 0, 65535}, {0, 65535, 0, 32768}, {0, 0, 65535, 65535}, {0, 0, 0, 0}}));
       },
       {kRed, Rgb{127, 255, 127}, kBlue, kWhite}},
      {"PNG, palette of 2 bits with tRNS (blue transparent)",
       [&](auto &path) { WritePng(path, {PNG_COLOR_TYPE_PALETTE, 2, false, palette, {255, 255, 0}}, indexes); },
       {kRed, kGreen, kWhite, kBlack}},
      {"PNG, palette of 8 bits, interlaced",
       [&](auto &path) { WritePng(path, {PNG_COLOR_TYPE_PALETTE, 8, true, palette}, indexes); }, kColours},
      {"PNG, grey of 1 bit", [&](auto &path) { WritePng(path, {PNG_COLOR_TYPE_GRAY, 1}, Each({{0}, {1}, {1}, {0}})); },
       {kBlack, kWhite, kWhite, kBlack}},
      {"PNG, grey of 4 bits with a tRNS key (the last quadrant)",
       [&](auto &path) { WritePng(path, {PNG_COLOR_TYPE_GRAY, 4, false, {}, {}, {4}}, Each({{0}, {15}, {8}, {4}})); },
       {kBlack, kWhite, Rgb{136, 136, 136}, kWhite}},
      {"PNG, grey and alpha, interlaced",
       [&](auto &path) {
         // Black with alpha 128 over white gives 255 - 128 = 127. The last quadrant holds grey 64
         // with alpha 0, and must read as white, not as its grey.
         WritePng(path, {PNG_COLOR_TYPE_GRAY_ALPHA, 8, true}, Each({{0, 255}, {255, 255}, {0, 128}, {64, 0}}));
       },
       {kBlack, kWhite, Rgb{127, 127, 127}, kWhite}},
      {"PNG, RGB with a tRNS key (green)",
       [&](auto &path) { WritePng(path, {PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {0, 255, 0}}, kEight); },
       {kRed, kWhite, kBlue, kBlack}},
      {"JPEG, progressive", [&](auto &path) { WriteJpeg(path, {JCS_RGB, JCS_YCbCr, true}, kEight); }, kColours, 6},
      {"JPEG, arithmetic coding", [&](auto &path) { WriteJpeg(path, {JCS_RGB, JCS_YCbCr, false, true}, kEight); },
       kColours, 6},
      {"JPEG, grey", [&](auto &path) { WriteJpeg(path, {JCS_GRAYSCALE, JCS_GRAYSCALE, true}, greys); }, grey, 2},
      {"JPEG, RGB stored as it is", [&](auto &path) { WriteJpeg(path, {JCS_RGB, JCS_RGB}, kEight); }, kColours, 2},
      {"JPEG, inverted CMYK stored as YCCK",
       [&](auto &path) {
         // Inverted means that 255 is no ink and 0 is full ink. {255, 0, 0, 255} is full magenta
         // and yellow without cyan or black, which is red; {255, 255, 255, 0} is black ink alone.
         WriteJpeg(path, {JCS_CMYK, JCS_YCCK},
                   Each({{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 0}}));
       },
       kColours, 6},
      {"JPEG, inverted CMYK without an Adobe marker",
       [&](auto &path) {
         // The same inks as in the case before, and the same colours wanted: the samples must be
         // taken as inverted even where no Adobe marker is there to go by.
         WriteJpeg(path, {JCS_CMYK, JCS_CMYK, false, false, false},
                   Each({{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 0}}));
       },
       kColours, 6},
      {"TIFF, tiles of 16 (partly outside)",
       [&](auto &path) { WriteTiff(path, {{{PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_CONTIG, 16}, kEight}}); }, kColours},
      {"TIFF, a plane per sample",
       [&](auto &path) { WriteTiff(path, {{{PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_SEPARATE}, kEight}}); }, kColours},
      {"TIFF, 16 bits a sample, deflated",
       [&](auto &path) {
         WriteTiff(path, {{{PHOTOMETRIC_RGB, 16, 3, PLANARCONFIG_CONTIG, 0, COMPRESSION_ADOBE_DEFLATE}, kSixteen}});
       },
       kColours},
      {"TIFF, RGBA of 16 bits, green half transparent",
       [&](auto &path) {
         // Unassociated alpha means that the colour is stored unmultiplied, so green is still
         // 65535 at half coverage. The result wanted is that of the RGBA case for PNG.
         WriteTiff(path, {{{PHOTOMETRIC_RGB, 16, 4, PLANARCONFIG_CONTIG, 0, COMPRESSION_NONE, EXTRASAMPLE_UNASSALPHA},
                           Each({{65535, 0, 0, 65535}, {0, 65535, 0, 32768}, {0, 0, 65535, 65535}, {0, 0, 0, 0}})}});
       },
       {kRed, Rgb{127, 255, 127}, kBlue, kWhite}},
      {"TIFF, 1 bit, white is 0",
       [&](auto &path) {
         // Here a 1 is black, so the samples look like the negative of the colours wanted. The
         // compression is one for pictures of 1 bit only.
         WriteTiff(path, {{{PHOTOMETRIC_MINISWHITE, 1, 1, PLANARCONFIG_CONTIG, 0, COMPRESSION_CCITTFAX4},
                           Each({{1}, {0}, {0}, {1}})}});
       },
       {kBlack, kWhite, kWhite, kBlack}},
      {"TIFF, palette of 4 bits",
       [&](auto &path) {
         std::vector<uint16_t> map(3 * 16, 0);
         // Entry 0 of the red table, entry 1 of the green one and entry 2 of the blue one. TIFF
         // colour maps have 16 bits a value, so full strength is 65535 and not 255.
         map[0] = map[16 + 1] = map[32 + 2] = 65535;  // red, green, blue; black after them
         WriteTiff(path, {{{PHOTOMETRIC_PALETTE, 4, 1, PLANARCONFIG_CONTIG, 0, COMPRESSION_LZW, 0, map}, indexes}});
       },
       kColours},
      {"TIFF, YCbCr in JPEG",
       [&](auto &path) {
         // The samples are given as RGB although the directory says YCbCr, because
         // WriteTiffDirectory sets the mode in which libtiff converts them. The loss is greater
         // here, hence the tolerance of 12.
         WriteTiff(path, {{{PHOTOMETRIC_YCBCR, 8, 3, PLANARCONFIG_CONTIG, 0, COMPRESSION_JPEG}, kEight}});
       },
       kColours, 12},
      {"TIFF, grey of 8 bits", [&](auto &path) { WriteTiff(path, {{{PHOTOMETRIC_MINISBLACK, 8, 1}, greys}}); }, grey},
      {"TIFF, CMYK without a profile",
       [&](auto &path) {
         // In TIFF 255 is full ink, the opposite of the JPEG cases above: {0, 255, 255, 0} is
         // magenta and yellow, which make red.
         WriteTiff(path, {{{PHOTOMETRIC_SEPARATED, 8, 4}, Each({{0, 255, 255, 0}, {255, 0, 255, 0}, {255, 255, 0, 0},
                                                                 {0, 0, 0, 255}})}});
       },
       kColours},
      {"TIFF, CMYK through its profile",
       [&](auto &path) {
         TiffLayout layout{PHOTOMETRIC_SEPARATED, 8, 4};
         layout.icc = cmykProfile;
         // Only bare paper and full black ink are used. Through the profile that black is a dark
         // grey of 35 31 32, whereas plain arithmetic gives 0 0 0, as in the case before. The
         // difference is well beyond the tolerance of 12, so a reader that ignored the profile
         // would fail.
         WriteTiff(path, {{layout, Each({{0, 0, 0, 0}, {0, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 255}})}});
       },
       {kWhite, Rgb{35, 31, 32}, kWhite, Rgb{35, 31, 32}}, 12},
  };
  for (const auto &c : cases) {
    // The name has no extension, so nothing in it hints at the format.
    const fs::path path = dir_ / "picture";
    c.write(path);
    // An exception is reported under the name of its case and the loop goes on to the next. A
    // wrong number of pictures ends the whole test instead, as the comparison after it needs the
    // first picture.
    try {
      const std::vector<Picture> pictures = LoadPictures(path, SniffFormat(path));
      ASSERT_EQ(pictures.size(), 1u) << c.what;
      EXPECT_EQ(Colours(pictures[0], c.want, c.tolerance), Colours(c.want)) << c.what;
    } catch (const std::exception &error) {
      ADD_FAILURE() << c.what << ": " << error.what();
    }
  }
}

// The pages of a TIFF: each directory but a thumbnail or a mask of
// another, each decoded by itself, in any order. One whose only directory
// is a thumbnail has that as its page.
TEST_F(PictureFiles, TiffPagesAreItsDirectories) {
  auto plain = [](uint32_t subfile = 0) { return TiffLayout{PHOTOMETRIC_RGB, 8, 3, PLANARCONFIG_CONTIG, 0, COMPRESSION_NONE, 0, {}, subfile}; };
  const Samples red = Each({{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}});
  const Samples green = Each({{0, 255, 0}, {0, 255, 0}, {0, 255, 0}, {0, 255, 0}});
  const Samples blue = Each({{0, 0, 255}, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}});
  // A colour that no page has, so a thumbnail taken for a page shows at once.
  const Samples magenta = Each({{255, 0, 255}, {255, 0, 255}, {255, 0, 255}, {255, 0, 255}});
  const TiffLayout mask{PHOTOMETRIC_MASK, 1, 1, PLANARCONFIG_CONTIG, 0, COMPRESSION_NONE, 0, {}, FILETYPE_MASK};
  const fs::path path = dir_ / "scan.tif";
  // Directories 0, 2 and 4 are the pages 0, 1 and 2. The third carries the page flag, which is no
  // reason to skip it, unlike the flags for a reduced image and a mask.
  WriteTiff(path, {{plain(), red},
                   {plain(FILETYPE_REDUCEDIMAGE), magenta},
                   {plain(FILETYPE_PAGE), green},
                   {mask, Each({{1}, {0}, {1}, {0}})},
                   {plain(), blue}});
  const PictureFile file(path, InputFormat::Tiff);
  ASSERT_EQ(file.pages(), 3);
  const std::array<Rgb, 4> want[] = {{kRed, kRed, kRed, kRed}, {kGreen, kGreen, kGreen, kGreen}, {kBlue, kBlue, kBlue, kBlue}};
  // Goes backwards, then forwards, and loads page 2 twice, so a load that depended on where the
  // last one stopped would show. The pages are uncompressed, so no tolerance is needed.
  for (const int page : {2, 0, 1, 2}) EXPECT_EQ(Colours(file.Load(page), want[page], 0), Colours(want[page])) << "page " << page + 1;

  WriteTiff(path, {{plain(FILETYPE_REDUCEDIMAGE), magenta}});
  const PictureFile thumbnail(path, InputFormat::Tiff);
  ASSERT_EQ(thumbnail.pages(), 1);
  const std::array<Rgb, 4> purple = {Rgb{255, 0, 255}, Rgb{255, 0, 255}, Rgb{255, 0, 255}, Rgb{255, 0, 255}};
  EXPECT_EQ(Colours(thumbnail.Load(0), purple, 0), Colours(purple));
}

// Reads `count` bytes, at most 4, with the lowest first: 08 01 00 00 gives 0x0108 = 264. An offset
// past the end throws through at() and so fails the test instead of reading stray memory.
uint32_t Le(const Bytes &bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value |= static_cast<uint32_t>(bytes.at(at + i)) << 8 * i;
  return value;
}

// Opening a file decodes no page: a page whose pixels are damaged fails
// only when it is loaded, and the pages beside it still load.
TEST_F(PictureFiles, PagesAreDecodedOneAtATime) {
  const fs::path path = dir_ / "scan.tif";
  WriteTiff(path, {{{PHOTOMETRIC_RGB, 8, 3}, kEight}, {{PHOTOMETRIC_RGB, 8, 3}, kEight}, {{PHOTOMETRIC_RGB, 8, 3}, kEight}});
  Bytes tiff = ReadFile(path);
  ASSERT_EQ(tiff[0], 'I');  // little-endian, as libtiff writes on this machine
  // Byte 4 of the file holds the offset of the first directory. A directory is a count of 2 bytes,
  // entries of 12 bytes each and the offset of the next directory. With the first one at 1000 and
  // 10 entries, the second one's offset is read at 1000 + 2 + 120 = 1122.
  const uint32_t second = Le(tiff, 2 + 12 * Le(tiff, Le(tiff, 4, 4), 2) + Le(tiff, 4, 4), 4);
  bool patched = false;
  for (uint32_t entry = second + 2; entry < second + 2 + 12 * Le(tiff, second, 2); entry += 12) {
    if (Le(tiff, entry, 2) != TIFFTAG_STRIPOFFSETS) continue;
    // Two strips of 16 rows: their offsets are stored apart; the first
    // one's points past the end.
    const uint32_t offsets = Le(tiff, entry + 8, 4);
    // The offset becomes 0xF0F0F0F0, far beyond a file of a few kilobytes. The directory itself
    // stays intact, so the page can still be counted and described.
    for (int i = 0; i < 4; ++i) tiff.at(offsets + i) = 0xF0;
    patched = true;
  }
  // Without this the test could go on with an undamaged file if the entry were not found.
  ASSERT_TRUE(patched);
  WriteFile(path, tiff);
  const PictureFile file(path, InputFormat::Tiff);
  ASSERT_EQ(file.pages(), 3);
  // The pages on both sides of the damaged one are loaded first, the later one before the earlier
  // one.
  EXPECT_EQ(Colours(file.Load(2), kColours, 0), Colours(kColours));
  EXPECT_EQ(Colours(file.Load(0), kColours, 0), Colours(kColours));
  try {
    file.Load(1);
    ADD_FAILURE() << "page 2 loaded";
  } catch (const PictureError &error) {
    // Load counts pages from 0, while the error names them from 1, so index 1 is reported as page
    // 2.
    EXPECT_EQ(error.page(), 2);
    EXPECT_EQ(std::string(error.what()).find("TIFF: "), 0u) << error.what();
  }
}

// A header that claims a picture beyond the pixels accepted, or a layout
// that cannot be read, is refused as the file is opened, with its size or
// its layout in the message; nothing is allocated for its pixels.
TEST_F(PictureFiles, HostileHeadersAreRefusedWhenOpened) {
  // Each of these makers returns a function that writes one file, with the sizes captured by value
  // since it runs only later, in the loop over the cases.
  auto png = [](uint32_t width, uint32_t height) {
    return [=](const fs::path &path) {
      FILE *file = std::fopen(path.c_str(), "wb");
      png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
      png_infop info = png_create_info_struct(png);
      // By default libpng refuses a side of more than a million pixels, on writing too. The limits
      // are raised so that the header with a width of 2^31 - 1 can be made at all.
      png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
      png_init_io(png, file);
      png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      // A few bytes of pixels: the header alone must be enough.
      const png_byte idat[] = "IDAT", iend[] = "IEND", data[] = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
      // The chunks are written by hand because the usual end of a PNG insists on image data
      // written through libpng. png_write_chunk still adds the right length and checksum, so only
      // the size claimed is out of the ordinary.
      png_write_chunk(png, idat, data, sizeof data);
      png_write_chunk(png, iend, nullptr, 0);
      png_destroy_write_struct(&png, &info);
      std::fclose(file);
    };
  };
  // A small JPEG whose frame header is made to claim the size.
  auto jpeg = [](uint16_t width, uint16_t height) {
    return [=](const fs::path &path) {
      WriteJpeg(path, {JCS_RGB, JCS_YCbCr}, kEight);
      Bytes bytes = ReadFile(path);
      for (size_t i = 0; i + 8 < bytes.size(); ++i) {
        // FF C0 begins the frame header of a baseline JPEG, which is why the picture is written
        // without the progressive option. After the marker come 2 bytes of length and 1 of sample
        // depth, so the height starts at i + 5 and the width at i + 7, high byte first. 65500 is
        // stored as FF DC.
        if (bytes[i] != 0xFF || bytes[i + 1] != 0xC0) continue;
        bytes[i + 5] = static_cast<uint8_t>(height >> 8);
        bytes[i + 6] = static_cast<uint8_t>(height);
        bytes[i + 7] = static_cast<uint8_t>(width >> 8);
        bytes[i + 8] = static_cast<uint8_t>(width);
        break;
      }
      WriteFile(path, bytes);
    };
  };
  auto tiff = [](uint32_t width, uint32_t height, uint32_t subfile = 0) {
    return [=](const fs::path &path) {
      TIFF *tiff = TIFFOpen(path.c_str(), "w");
      // Writing the good page ends its directory, so the tags that follow belong to a second one,
      // and the error must name page 2.
      if (subfile) {  // a good first page before it
        WriteTiffDirectory(tiff, {PHOTOMETRIC_RGB, 8, 3}, kEight);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, subfile);
      }
      TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
      TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      // Makes the whole picture a single strip, so the file needs only one offset and one length
      // however tall it claims to be.
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
      const uint8_t pixel[3] = {};
      // A raw strip is stored as it is given, without a check against the size claimed, so 3 bytes
      // can stand for the whole picture. TIFFClose then writes the directory that is still
      // pending.
      TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t *>(pixel), sizeof pixel);
      TIFFClose(tiff);
    };
  };
  auto text = [](std::string bytes) {
    return [=](const fs::path &path) { WriteFile(path, Bytes(bytes.begin(), bytes.end())); };
  };
  TiffLayout planarProfiled{PHOTOMETRIC_SEPARATED, 8, 4, PLANARCONFIG_SEPARATE};
  planarProfiled.icc = ReadFile(kCmykProfile);
  // The inks do not matter, as these files must be refused before a sample is read.
  const Samples cmyk = Each({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  const std::string tooLarge = " pixels is larger than the 120 million pixels accepted";
  const struct {
    const char *what;
    std::function<void(const fs::path &)> write;
    // The page the error must name: counted from 1 for TIFF, and 0 for the other formats here.
    int page;
    std::string message;
  } cases[] = {
      {"PNG, 100000 x 100000", png(100000, 100000), 0, "picture of 100000 x 100000" + tooLarge},
      {"PNG, 2^31 - 1 x 1", png(PNG_UINT_31_MAX, 1), 0, "picture of 2147483647 x 1" + tooLarge},
      {"JPEG, 65500 x 65500", jpeg(65500, 65500), 0, "picture of 65500 x 65500" + tooLarge},
      {"TIFF, 1000000 x 1000000", tiff(1000000, 1000000), 1, "picture of 1000000 x 1000000" + tooLarge},
      {"TIFF, a huge page after a good one", tiff(200000, 1000, FILETYPE_PAGE), 2, "picture of 200000 x 1000" + tooLarge},
      {"PAM, 100000 x 100000", text("P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 3\nMAXVAL 255\nENDHDR\n"), 0,
       "PNM: picture of 100000 x 100000" + tooLarge},
      {"TIFF, CMYK of 16 bits",
       [&](auto &path) { WriteTiff(path, {{{PHOTOMETRIC_SEPARATED, 16, 4}, cmyk}}); }, 1,
       "TIFF: CMYK of 16 bits a sample cannot be read"},
      {"TIFF, CMYK with a profile, a plane per sample", [&](auto &path) { WriteTiff(path, {{planarProfiled, cmyk}}); },
       1, "TIFF: CMYK of 8 bits a sample with an ICC profile cannot be read; only 8 bits a sample, pixel after pixel, in strips"},
  };
  for (const auto &c : cases) {
    const fs::path path = dir_ / "picture";
    c.write(path);
    try {
      // Opening must throw by itself; no page is loaded in this test, so a file that opens is a
      // failure even if loading it would be refused.
      const PictureFile file(path, SniffFormat(path));
      ADD_FAILURE() << c.what << ": opened, with " << file.pages() << " pages";
    } catch (const PictureError &error) {
      // Only the start of the message is compared, so text may follow the size or layout that it
      // must begin with.
      EXPECT_EQ(std::string(error.what()).find(c.message), 0u) << c.what << ": " << error.what();
      EXPECT_EQ(error.page(), c.page) << c.what;
    }
  }
}

// A PNM file shorter than its header says is refused as it is opened, with
// the size announced and the bytes there, before libnetpbm allocates a row
// (some 16 to 32 bytes a pixel, hundreds of MB for a wide picture): a raw
// format by its exact size, a plain one by the least its pixels could take.
// A file of just the size opens.
TEST_F(PictureFiles, PnmShorterThanItsHeaderIsRefused) {
  const std::string shortOf = "PNM: the file is too short: its header announces ";
  // Raw sizes are exact: 3 x 2 pixels of 16 bits take 12 bytes, and 9 pixels of 1 bit take 2 bytes
  // a row, so 4 for two rows. Plain PPM needs at least a digit a sample and a separator between
  // samples: 360 million samples take 719999999 bytes. The large pictures have exactly 120 million
  // pixels, so the limit on pixels does not refuse them first.
  const struct {
    const char *what;
    std::string bytes;
    std::string message;  // empty where the file opens
    // Stays 0 for a file of one image; for the second of two images it is 2, counted from 1.
    int page = 0;
  } cases[] = {
      {"PPM, 10000000 x 12", "P6\n10000000 12\n255\n" + std::string(6, '\0'),
       shortOf + "10000000 x 12 pixels in 360000000 bytes, and 6 bytes follow it"},
      {"PGM of 16 bits, a byte short", "P5\n3 2\n65535\n" + std::string(11, '\0'),
       shortOf + "3 x 2 pixels in 12 bytes, and 11 bytes follow it"},
      {"PGM of 16 bits, whole", "P5\n3 2\n65535\n" + std::string(12, '\0'), ""},
      {"PBM, a byte short", "P4\n9 2\n" + std::string(3, '\0'), shortOf + "9 x 2 pixels in 4 bytes, and 3 bytes follow it"},
      {"PBM, whole", "P4\n9 2\n" + std::string(4, '\0'), ""},
      {"PAM with alpha, 20000000 x 6", "P7\nWIDTH 20000000\nHEIGHT 6\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n.",
       shortOf + "20000000 x 6 pixels in 480000000 bytes, and 1 byte follows it"},
      {"plain PPM", "P3\n10000 12000\n255\n1 2 3\n", shortOf + "10000 x 12000 pixels in at least 719999999 bytes, and 6 bytes follow it"},
      {"plain PBM, its pixels unspaced", "P1\n4 2\n01100110", ""},
      {"the second image of two cut", "P5\n2 1\n255\n\x01\x02P5\n2 2\n255\n\x01", shortOf + "2 x 2 pixels in 4 bytes, and 1 byte follows it", 2},
  };
  for (const auto &c : cases) {
    const fs::path path = dir_ / "picture";
    WriteFile(path, Bytes(c.bytes.begin(), c.bytes.end()));
    try {
      const PictureFile file(path, InputFormat::Pnm);
      EXPECT_EQ(c.message, "") << c.what << ": opened";
      // Reached with an empty message, this shows that a file of just the size also decodes to its
      // last page. An error thrown here lands in the handler below and fails against the empty
      // message.
      file.Load(file.pages() - 1);
    } catch (const PictureError &error) {
      // The whole message is compared here, unlike in the test before, so the byte counts and the
      // wording for one byte or several must match exactly.
      EXPECT_EQ(error.what(), c.message) << c.what;
      EXPECT_EQ(error.page(), c.page) << c.what;
    }
  }
}

}  // namespace
}  // namespace inkband::host
