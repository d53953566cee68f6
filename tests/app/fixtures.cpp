/*
 * Builds the documents the tests print and turns what comes out into numbers they can compare. The
 * writers ask a callback for pixels or lines, or take rectangles, and put a whole file at the
 * given path. ReadStream goes the other way: it decodes a printed file and reduces each page to
 * one InkBox per plane. ReadPng and BoxOf do the same for a drawn picture, with the caller
 * choosing which pixels count. Both kinds of box start from the InkBox defaults and only widen, so
 * a box without pixels keeps its impossible bounds.
 */
#include "fixtures.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <inkband/host/stream_reader.h>

#include "make_exif.h"
#include "make_jpeg.h"
#include "make_pdf.h"

namespace inkband::apptest {

void WritePdf(const fs::path &path, const std::vector<std::vector<PdfRect>> &pages) {
  constexpr double kWidth = 595.28, kHeight = 841.89;
  std::vector<test::PdfPage> documentPages;
  for (const std::vector<PdfRect> &rects : pages) {
    std::ostringstream content;
    for (const PdfRect &r : rects) {
      // PDF measures y upwards from the bottom edge, while PdfRect measures down from the top, so
      // the lower edge is passed: y 72 with height 144 gives 841.89 - 72 - 144 = 625.89.
      content << r.rgb[0] << ' ' << r.rgb[1] << ' ' << r.rgb[2] << " rg " << r.x << ' '
              << kHeight - r.y - r.height << ' ' << r.width << ' ' << r.height << " re f\n";
    }
    documentPages.push_back({kWidth, kHeight, content.str()});
  }
  std::ofstream(path, std::ios::binary) << test::MakePdf(documentPages);
}

void WriteJpeg(const fs::path &path, int width, int height, const PixelFn &pixel, int orientation) {
  std::vector<uint8_t> samples;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto rgb = pixel(x, y);
      samples.insert(samples.end(), rgb.begin(), rgb.end());
    }
  }
  test::JpegOptions options{.width = width, .height = height};
  // Orientation 0 writes no EXIF block at all, which is not the same as a block saying upright.
  if (orientation) options.app1.push_back(test::MakeExif({.value = static_cast<uint16_t>(orientation)}));
  test::WriteJpeg(path, options, samples);
}

void WritePng(const fs::path &path, int width, int height, const PixelFn &pixel) {
  // libpng's simplified API wants the struct zeroed and its version set before the first call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto rgb = pixel(x, y);
      for (int c = 0; c < 3; ++c) pixels[(static_cast<size_t>(y) * width + x) * 3 + c] = rgb[c];
    }
  }
  // The zero stride tells libpng that rows follow one another without padding, as pixels is laid
  // out.
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void WriteRaster(const fs::path &path, bool apple, const std::vector<RasterPage> &pages) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  cups_raster_t *raster = cupsRasterOpen(fd, apple ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG);
  for (const RasterPage &page : pages) {
    cups_page_header2_t header;
    if (!cupsRasterInitPWGHeader(&header, pwgMediaForPWG(page.media.c_str()), page.type.c_str(), page.dpi, page.dpi,
                                 "one-sided", nullptr)) {
      throw std::runtime_error("cupsRasterInitPWGHeader: " + std::string(cupsLastErrorString()));
    }
    // The sum is made in int so that a negative change works: A4 at 300 dpi in sRGB has 2480 * 3 =
    // 7440 bytes, and -3 makes it 7437. The line buffer below takes the changed length too, so
    // header and data agree with each other but not with the page's width.
    header.cupsBytesPerLine = static_cast<unsigned>(static_cast<int>(header.cupsBytesPerLine) + page.bytesPerLineChange);
    cupsRasterWriteHeader2(raster, &header);
    const int channels = static_cast<int>(header.cupsBitsPerPixel / 8);
    std::vector<uint8_t> line(header.cupsBytesPerLine);
    const int lines = page.lines < 0 ? static_cast<int>(header.cupsHeight) : page.lines;
    for (int y = 0; y < lines; ++y) {
      // Whitened anew for each line, or ink from one callback would show on the lines after it.
      std::fill(line.begin(), line.end(), 255);
      if (page.line) page.line(y, line, channels);
      cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine);
    }
  }
  cupsRasterClose(raster);
  // cupsRasterClose leaves the descriptor open, so it is closed here, after the raster writer has
  // finished with it.
  close(fd);
}

std::set<std::string> PrintedPage::inked() const {
  std::set<std::string> names;
  for (const auto &[name, box] : planes) {
    // A plane can be listed without holding ink, so being in the map is not enough.
    if (!box.empty()) names.insert(name);
  }
  return names;
}

std::set<std::string> PrintedStream::letters() const {
  std::set<std::string> all;
  for (const std::string &set : colourSets) {
    size_t start = 0;
    while (start < set.size()) {
      const size_t space = set.find(' ', start);
      all.insert(set.substr(start, space == std::string::npos ? std::string::npos : space - start));
      // The last name has no space after it. Without this break, npos + 1 would wrap to 0 and the
      // loop would start over for ever.
      if (space == std::string::npos) break;
      start = space + 1;
    }
  }
  return all;
}

PrintedStream ReadStream(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const host::DecodedStream decoded = host::DecodeStream(bytes);
  PrintedStream stream;
  stream.clean = !decoded.fault.has_value();
  // A fault does not end the reading: the colour sets and pages decoded are still gathered, so a
  // test can look at both.
  if (decoded.fault) {
    stream.fault = decoded.fault->command + " at " + std::to_string(decoded.fault->offset) + ": " + decoded.fault->message;
  }
  for (const host::StreamCommand &command : decoded.commands) {
    if (command.kind != host::CommandKind::ColourSet) continue;
    std::string set;
    for (uint8_t letter : command.letters) {
      // Names are joined by single spaces, the form letters() splits again.
      if (!set.empty()) set += ' ';
      set += host::PlaneName(letter);
    }
    stream.colourSets.insert(set);
  }
  for (const host::DecodedPage &page : decoded.pages) {
    PrintedPage printed;
    for (const auto &[letter, lines] : page.planes) {
      // Makes the entry even when the plane turns out blank.
      InkBox &box = printed.planes[host::PlaneName(letter)];
      for (const auto &[y, line] : lines) {
        for (size_t i = 0; i < line.size(); ++i) {
          // Each byte holds two 4-bit pixels, the left one in the high half: byte 50 covers x 100
          // and 101.
          for (int half = 0; half < 2; ++half) {
            const int value = half == 0 ? line[i] >> 4 : line[i] & 15;
            if (value == 0) continue;
            const int64_t x = static_cast<int64_t>(2 * i + half);
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
            box.maxLevel = std::max(box.maxLevel, value);
            ++box.pixels;
          }
        }
      }
    }
    stream.pages.push_back(std::move(printed));
  }
  return stream;
}

RgbPicture ReadPng(const std::string &bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  RgbPicture picture;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return picture;
  image.format = PNG_FORMAT_RGB;
  // The size follows from the format, so the format must be set first.
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return picture;
  }
  // Set only after a full read, so a failed one leaves the picture at 0 x 0.
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb = std::move(rgb);
  return picture;
}

// Calls match once per pixel, row by row, with a pointer to its three bytes. maxLevel stays 0, as
// colours have no ink level.
InkBox RgbPicture::BoxOf(const std::function<bool(const uint8_t *rgb)> &match) const {
  InkBox box;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!match(&rgb[(static_cast<size_t>(y) * width + x) * 3])) continue;
      box.left = std::min<int64_t>(box.left, x);
      box.right = std::max<int64_t>(box.right, x);
      box.top = std::min<int64_t>(box.top, y);
      box.bottom = std::max<int64_t>(box.bottom, y);
      ++box.pixels;
    }
  }
  return box;
}

}  // namespace inkband::apptest
