// Documents the printer application tests print, made by the tests
// themselves: PDF pages of filled rectangles, JPEG and PNG pictures, PWG and
// Apple raster pages written with libcups' raster writer; and what a
// printed stream holds, read back with the host's stream reader.
#ifndef INKBAND_TESTS_APP_FIXTURES_H
#define INKBAND_TESTS_APP_FIXTURES_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace inkband::apptest {

namespace fs = std::filesystem;

// A filled rectangle in points from the page's top left corner, colour in 0..1 RGB.
struct PdfRect {
  double x, y, width, height;
  std::array<double, 3> rgb;
};
// One A4 page per entry, each with its rectangles.
void WritePdf(const fs::path &path, const std::vector<std::vector<PdfRect>> &pages);

// width x height RGB pixels from pixel(x, y); a JPEG with an EXIF
// orientation when one is given.
using PixelFn = std::function<std::array<uint8_t, 3>(int x, int y)>;
void WriteJpeg(const fs::path &path, int width, int height, const PixelFn &pixel, int orientation = 0);
void WritePng(const fs::path &path, int width, int height, const PixelFn &pixel);

// A raster page: `type` "srgb_8" or "sgray_8", `lines` how many lines to
// write (fewer than the page's makes a raster that ends early), line(y,
// bytes) fills each line (starts white).
struct RasterPage {
  std::string media = "iso_a4_210x297mm";
  std::string type = "srgb_8";
  int dpi = 300;
  int lines = -1;                 // -1: every line of the page
  int bytesPerLineChange = 0;     // added to the header's bytes per line
  std::function<void(int y, std::span<uint8_t> line, int channels)> line;
};
void WriteRaster(const fs::path &path, bool apple, const std::vector<RasterPage> &pages);

// Where one page's ink lies, per plane.
struct InkBox {
  int64_t left = INT64_MAX, top = INT64_MAX, right = -1, bottom = -1;  // inclusive pixels and lines
  int64_t pixels = 0;
  int maxLevel = 0;  // highest pixel value met
  bool empty() const { return pixels == 0; }
};
struct PrintedPage {
  std::map<std::string, InkBox> planes;  // plane name ("K", "C", "C'", ...) -> its ink
  std::set<std::string> inked() const;
};
struct PrintedStream {
  bool clean = false;     // the reader found no fault
  std::string fault;      // the fault, if any
  std::set<std::string> colourSets;  // e.g. "C M Y K"
  std::set<std::string> letters() const;  // the planes of every colour set
  std::vector<PrintedPage> pages;
};
PrintedStream ReadStream(const fs::path &path);

// An 8-bit RGB picture read from PNG bytes; empty when they are no PNG.
struct RgbPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // The box of the pixels `match` takes, as inclusive bounds; pixels 0 when none.
  InkBox BoxOf(const std::function<bool(const uint8_t *rgb)> &match) const;
};
RgbPicture ReadPng(const std::string &bytes);

}  // namespace inkband::apptest

#endif
