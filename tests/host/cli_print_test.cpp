// inkband print with real pictures and documents, as a user meets it:
// damaged files refused without a stream, jobs ended by signals leaving
// nothing, colours printed as they look (transparency, dark saturated
// colours, embedded ICC profiles), pages turned to fit, and the progress line.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "make_exif.h"
#include "make_jpeg.h"
#include "make_pdf.h"

namespace {

using namespace cli_test;
using Bytes = std::vector<uint8_t>;

// ICC profiles from Debian packages (scripts/install-deps.sh installs them).
const std::string kSwapped = "/usr/share/color/icc/colord/SwappedRedAndGreen.icc";  // colord-data: red is green
const std::string kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";  // libgs-common

Bytes ReadBytes(const std::string &path) {
  const std::string text = Slurp(path);
  return Bytes(text.begin(), text.end());
}

// A picture in memory: pixels of 3 bytes (RGB) or 4 (RGBA), rows top to bottom.
struct Image {
  int width = 0, height = 0, channels = 3;
  Bytes pixels;
};

Image Filled(int width, int height, const Bytes &colour) {
  Image image{width, height, static_cast<int>(colour.size()), {}};
  for (int i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
  return image;
}

void Fill(Image &image, int x0, int y0, int x1, int y1, const Bytes &colour) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) std::memcpy(&image.pixels[(y * image.width + x) * image.channels], colour.data(), colour.size());
  }
}

// Writers through the formats' own libraries, with an embedded profile when
// one is given (and for JPEG an EXIF segment, for PNG a resolution).
struct Dpi {
  double x = 0, y = 0;
};

void WritePng(const fs::path &path, const Image &image, const Bytes &icc = {}, Dpi dpi = {}) {
  FILE *file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8, image.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!icc.empty()) png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), static_cast<png_uint_32>(icc.size()));
  if (dpi.x > 0) {
    png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(dpi.x / 0.0254)),
                 static_cast<png_uint_32>(std::lround(dpi.y / 0.0254)), PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) png_write_row(png, &image.pixels[y * image.width * image.channels]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

void WriteJpeg(const fs::path &path, const Image &image, const Bytes &icc = {}, const Bytes &exif = {}) {
  inkband::test::JpegOptions options{.width = image.width, .height = image.height, .icc = icc};
  if (!exif.empty()) options.app1.push_back(exif);
  inkband::test::WriteJpeg(path, options, image.pixels);
}

void WriteTiff(const fs::path &path, const std::vector<Image> &pages, const Bytes &icc = {}) {
  TIFF *tiff = TIFFOpen(path.c_str(), "w");
  for (const Image &image : pages) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, image.height);
    if (!icc.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
    for (int y = 0; y < image.height; ++y) TIFFWriteScanline(tiff, const_cast<uint8_t *>(&image.pixels[y * image.width * 3]), y, 0);
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
}

Image ReadPng(const fs::path &path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image image;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  png.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr);
  return image;
}

Bytes Average(const Image &image, int x0, int y0, int x1, int y1) {
  double sums[3] = {};
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      for (int c = 0; c < 3; ++c) sums[c] += image.pixels[(y * image.width + x) * 3 + c];
    }
  }
  const double n = static_cast<double>(x1 - x0) * (y1 - y0);
  return {static_cast<uint8_t>(sums[0] / n + 0.5), static_cast<uint8_t>(sums[1] / n + 0.5),
          static_cast<uint8_t>(sums[2] / n + 0.5)};
}

std::string Text(const Bytes &rgb) {
  std::string text;
  for (uint8_t value : rgb) {
    if (!text.empty()) text += ' ';
    text += std::to_string(value);
  }
  return text;
}

using inkband::test::MakePdf;
using inkband::test::PdfPage;

uint32_t Le32(const std::string &bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
         static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// Damage of every kind the decoders report fails the job, with one line
// naming the file, the page where there are several, and the cause; no
// stream is written, not even of the pages before the damage, not even to
// standard output.
TEST_F(Cli, DamagedInputsAreRefused) {
  Image gradient = Filled(200, 150, {0, 0, 0});
  for (size_t i = 0; i < gradient.pixels.size(); ++i) gradient.pixels[i] = static_cast<uint8_t>(i * 7 / 3);
  WriteJpeg(dir_ / "whole.jpg", gradient);
  const std::string jpeg = Slurp(dir_ / "whole.jpg");
  Spit(dir_ / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
  fs::remove(dir_ / "whole.jpg");

  const std::string picture = Slurp(kData + "/picture.png");
  std::string crc = picture;
  const size_t phys = crc.find("pHYs");
  ASSERT_NE(phys, std::string::npos);
  crc[phys + 4 + 9] ^= 0x01;  // the pHYs chunk's CRC: an ancillary chunk, which libpng only warns about
  Spit(dir_ / "badcrc.png", crc);
  Spit(dir_ / "cut.png", picture.substr(0, picture.size() - 12));  // no IEND
  Spit(dir_ / "half.png", picture.substr(0, picture.size() / 2));

  // Two directories; the first one's link to the second points past the end.
  WriteTiff(dir_ / "twodirs.tif", {Filled(30, 20, {200, 0, 0}), Filled(30, 20, {0, 200, 0})});
  std::string tiff = Slurp(dir_ / "twodirs.tif");
  const uint32_t first = Le32(tiff, 4);
  const uint32_t link = first + 2 + 12 * (static_cast<uint8_t>(tiff[first]) | static_cast<uint8_t>(tiff[first + 1]) << 8);
  ASSERT_NE(Le32(tiff, link), 0u);
  const uint32_t past = static_cast<uint32_t>(tiff.size()) + 4096;
  for (int i = 0; i < 4; ++i) tiff[link + i] = static_cast<char>(past >> (8 * i));
  Spit(dir_ / "twodirs.tif", tiff);

  const PdfPage good{200, 100, "1 0 0 rg 10 10 80 80 re f"};
  Spit(dir_ / "brokenpage.pdf", MakePdf({good, good, {200, 100, "0 0 1 rg 10 10 80 80 re f /Missing Do"}}));
  Spit(dir_ / "badop.pdf", MakePdf({{200, 100, "0 0 1 rg 10 10 80 80 re f 1 2 frobnicate"}, good}));
  // Page trees that announce more pages than they hold: three pages too many
  // at the end; the middle one of three missing (object 9 is none).
  std::string tail = MakePdf({good, good});
  tail.replace(tail.find("/Count 2"), 8, "/Count 5");
  Spit(dir_ / "tail.pdf", tail);
  std::string hole = MakePdf({good, good, good});
  hole.replace(hole.find("5 0 R 7 0 R"), 5, "9 0 R");
  Spit(dir_ / "hole.pdf", hole);
  const std::vector<std::string> fixtures = Files();

  const struct {
    std::string inputs, message;
  } cases[] = {
      {"truncated.jpg", "inkband: printing truncated.jpg: JPEG: Premature end of JPEG file"},
      {"badcrc.png", "inkband: badcrc.png: PNG: pHYs: CRC error"},
      {"cut.png", "inkband: printing cut.png: PNG: the file ends early"},
      {"half.png", "inkband: printing half.png: PNG: the file ends early"},
      {"twodirs.tif", "inkband: twodirs.tif page 2: TIFF: "},
      {"'" + kData + "/picture.png' brokenpage.pdf", "inkband: printing brokenpage.pdf page 3: PDF: XObject 'Missing' is unknown"},
      {"badop.pdf", "inkband: printing badop.pdf page 1: PDF: Unknown operator 'frobnicate'"},
      {"'" + kData + "/picture.png' tail.pdf", "inkband: tail.pdf: PDF: the document announces 5 pages but holds 2"},
      {"hole.pdf", "inkband: hole.pdf: PDF: the document announces 3 pages but holds 2"},
  };
  for (const auto &c : cases) {
    for (const char *output : {"-o out.prn", "-o -"}) {
      const Result result = Run(kSmall + output + " " + c.inputs);
      EXPECT_EQ(result.status, 1) << c.inputs << " " << output;
      EXPECT_EQ(result.err.find(c.message), 0u) << c.inputs << " " << output << ": " << result.err;
      EXPECT_EQ(Lines(result.err), 1) << result.err;
      EXPECT_EQ(result.out, "") << c.inputs << " " << output;
      EXPECT_EQ(Files(), fixtures) << c.inputs << " " << output;
    }
  }
  // The undamaged pages of the same documents print.
  Spit(dir_ / "good.pdf", MakePdf({good, good}));
  EXPECT_EQ(Run(kSmall + "-o out.prn good.pdf").status, 0);
}

// Starts the tool with its output in the test's folder; answers its process id.
pid_t Spawn(const fs::path &dir, const std::vector<std::string> &args) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !std::freopen(".stdout", "w", stdout) || !std::freopen(".stderr", "w", stderr)) {
      _exit(127);
    }
    std::vector<char *> argv = {const_cast<char *>(INKBAND_TOOL)};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(INKBAND_TOOL, argv.data());
    _exit(127);
  }
  return pid;
}

// Pages drawn and halftoned on several threads make the stream of one.
TEST_F(Cli, ThreadsMakeTheSameStream) {
  const std::string inputs = "'" + kData + "/document.pdf' '" + kData + "/picture.png' '" + kData + "/document.pdf'";
  for (const char *job : {"--colour CMYK", "--colour six --continuous", "--colour K"}) {
    ASSERT_EQ(Run(kSmall + job + " --threads 1 -o one.prn " + inputs).status, 0) << job;
    for (const char *threads : {"2", "7"}) {
      const Result many = Run(kSmall + job + " --threads " + threads + " -o many.prn " + inputs);
      ASSERT_EQ(many.status, 0) << job << ": " << many.err;
      EXPECT_NE(many.err.find("5 pages"), std::string::npos) << many.err;
      EXPECT_TRUE(Slurp(dir_ / "many.prn") == Slurp(dir_ / "one.prn")) << job << ", " << threads << " threads";
    }
  }
}

// A job ended by any signal that ends jobs, while it writes, leaves nothing:
// no partial stream, no temporary file, the old file as it was; on one
// thread as on several.
TEST_F(Cli, EndingSignalsLeaveNothing) {
  fs::copy_file(kData + "/document.pdf", dir_ / "doc.pdf");
  Spit(dir_ / "out.prn", "old contents");
  std::vector<std::string> args = {"print", "--resolution", "1200", "-o", "out.prn", "--threads", "1"};
  for (int i = 0; i < 20; ++i) args.push_back("doc.pdf");
  const struct {
    int signal;
    const char *message, *threads;
  } cases[] = {{SIGHUP, "hung up (SIGHUP)", "1"},
               {SIGQUIT, "quit (SIGQUIT)", "6"},
               {SIGTERM, "terminated (SIGTERM)", "1"},
               {SIGINT, "interrupted (SIGINT)", "6"}};
  for (const auto &c : cases) {
    args[6] = c.threads;
    const pid_t pid = Spawn(dir_, args);
    ASSERT_GT(pid, 0);
    bool writing = false;
    for (int tries = 0; tries < 400 && !writing; ++tries) {
      for (const std::string &name : Files()) writing = writing || name.starts_with(".out.prn.");
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(writing) << c.message;
    kill(pid, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.message << ": status " << status;
    const std::string err = Slurp(dir_ / ".stderr");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("out.prn was left untouched"), std::string::npos) << err;
    fs::remove(dir_ / ".stdout");
    fs::remove(dir_ / ".stderr");
    EXPECT_EQ(Files(), (std::vector<std::string>{"doc.pdf", "out.prn"})) << c.message;
    EXPECT_EQ(Slurp(dir_ / "out.prn"), "old contents");
  }
  // Standard output, spooled meanwhile, gets nothing either.
  args[4] = "-";
  const pid_t pid = Spawn(dir_, args);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGHUP);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(fs::file_size(dir_ / ".stdout"), 0u);
}

// What a preview of the print shows is what the picture shows: transparency
// over white as viewers lay it (50 % black is mid grey, not light grey), and
// dark saturated colours in their own hue, in CMYK as in CMY.
TEST_F(Cli, ColoursPrintAsTheyLook) {
  Image image = Filled(240, 160, {255, 255, 255, 0});
  const struct {
    Bytes rgba, want;
  } patches[] = {
      {{128, 0, 0, 255}, {128, 0, 0}},   {{0, 100, 0, 255}, {0, 100, 0}},       {{0, 0, 0, 255}, {0, 0, 0}},
      {{0, 0, 0, 128}, {127, 127, 127}}, {{30, 30, 120, 255}, {30, 30, 120}},   {{255, 0, 0, 64}, {255, 191, 191}},
  };
  for (int i = 0; i < 6; ++i) Fill(image, 80 * (i % 3), 80 * (i / 3), 80 * (i % 3 + 1), 80 * (i / 3 + 1), patches[i].rgba);
  WritePng(dir_ / "patches.png", image);
  // At its own size, one pixel per printer dot, centred on the page of 413 x 583.
  const int left = (413 - 240) / 2, top = (583 - 160) / 2;
  for (const char *colour : {"CMYK", "CMY"}) {
    ASSERT_EQ(Run(kSmall + "--actual-size --colour " + colour + " -o out.prn patches.png").status, 0);
    ASSERT_EQ(Run("inspect -q --png out.png out.prn").status, 0);
    const Image preview = ReadPng(dir_ / "out.png");
    ASSERT_GE(preview.height, top + 160);
    for (int i = 0; i < 6; ++i) {
      const int x = left + 80 * (i % 3) + 20, y = top + 80 * (i / 3) + 20;
      const Bytes got = Average(preview, x, y, x + 40, y + 40);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(got[c], patches[i].want[c], 8) << colour << " patch " << i << ": " << Text(got);
      }
    }
  }
}

// A picture whose embedded profile says its red is green prints green;
// the same pixels without the profile print red. PDF pages drawn in an
// ICC-based colour space come converted from the renderer.
TEST_F(Cli, EmbeddedProfilesAreHonoured) {
  const Bytes swapped = ReadBytes(kSwapped);
  const Image red = Filled(120, 80, {255, 0, 0});
  WritePng(dir_ / "plain.png", red);
  WritePng(dir_ / "profiled.png", red, swapped);
  WriteJpeg(dir_ / "plain.jpg", red);
  WriteJpeg(dir_ / "profiled.jpg", red, swapped);
  WriteTiff(dir_ / "plain.tif", {red});
  WriteTiff(dir_ / "profiled.tif", {red}, swapped);
  const std::string icc(swapped.begin(), swapped.end());
  Spit(dir_ / "plain.pdf", MakePdf({{120, 80, "1 0 0 rg 0 0 120 80 re f"}}));
  Spit(dir_ / "profiled.pdf", MakePdf({{120, 80, "/Swapped cs 1 0 0 sc 0 0 120 80 re f",
                                        "<< /ColorSpace << /Swapped [/ICCBased 5 0 R] >> >>"}},
                                      {"<< /N 3 /Length " + std::to_string(icc.size()) + " >>\nstream\n" + icc +
                                       "\nendstream"}));
  for (const char *format : {"png", "jpg", "tif", "pdf"}) {
    Bytes colours[2];
    std::string streams[2];
    for (int profiled = 0; profiled < 2; ++profiled) {
      const std::string input = std::string(profiled ? "profiled." : "plain.") + format;
      const Result print = Run(kSmall + "-o out.prn " + input);
      ASSERT_EQ(print.status, 0) << input << ": " << print.err;
      streams[profiled] = Slurp(dir_ / "out.prn");
      ASSERT_EQ(Run("inspect -q --png out.png out.prn").status, 0);
      const Image preview = ReadPng(dir_ / "out.png");
      colours[profiled] = Average(preview, 150, 250, 250, 330);  // the middle of the page
    }
    EXPECT_NE(streams[0], streams[1]) << format;
    EXPECT_GT(colours[0][0], 200) << format << ": " << Text(colours[0]);
    EXPECT_LT(colours[0][1], 60) << format << ": " << Text(colours[0]);
    EXPECT_LT(colours[1][0], 60) << format << ": " << Text(colours[1]);
    EXPECT_GT(colours[1][1], 200) << format << ": " << Text(colours[1]);
  }
}

// The box of the inked pixels of a preview, and the middle of its red ones.
struct InkBox {
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  double redX = 0, redY = 0;
};

InkBox InkOf(const Image &preview) {
  InkBox box;
  double reds = 0;
  for (int y = 0; y < preview.height; ++y) {
    for (int x = 0; x < preview.width; ++x) {
      const uint8_t *p = &preview.pixels[(y * preview.width + x) * 3];
      if (p[0] + p[1] + p[2] > 3 * 240) continue;
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y), box.redX,
             box.redY};
      if (p[0] > 150 && p[1] < 100) {
        box.redX += x;
        box.redY += y;
        ++reds;
      }
    }
  }
  box.redX /= std::max(1.0, reds);
  box.redY /= std::max(1.0, reds);
  return box;
}

// A landscape picture or PDF page on portrait paper is turned a quarter
// anticlockwise to fit (its top, red here, along the left edge), unless
// --rotate none; on landscape paper it stays as it is. A photo stored
// standing, to be turned a quarter anticlockwise (EXIF orientation 8), is
// the same landscape picture.
TEST_F(Cli, LandscapePagesAreTurnedToFit) {
  Image picture = Filled(300, 100, {0, 0, 0});
  Fill(picture, 0, 0, 300, 15, {255, 0, 0});
  WritePng(dir_ / "wide.png", picture);
  Image standing = Filled(100, 300, {0, 0, 0});
  Fill(standing, 85, 0, 100, 300, {255, 0, 0});
  WriteJpeg(dir_ / "wide.jpg", standing, {}, inkband::test::MakeExif({.value = 8}));
  Spit(dir_ / "wide.pdf", MakePdf({{300, 100, "0 0 0 rg 0 0 300 100 re f 1 0 0 rg 0 85 300 15 re f"}}));
  for (const char *input : {"wide.png", "wide.jpg", "wide.pdf"}) {
    for (const char *options : {"", "--rotate auto", "--rotate none", "--landscape"}) {
      const Result print = Run(kSmall + options + " -o out.prn " + input);
      ASSERT_EQ(print.status, 0) << print.err;
      ASSERT_EQ(Run("inspect -q --png out.png out.prn").status, 0);
      const InkBox box = InkOf(ReadPng(dir_ / "out.png"));
      const int width = box.right - box.left + 1, height = box.bottom - box.top + 1;
      const std::string what = std::string(input) + " " + options;
      if (std::string(options) == "--rotate none" || std::string(options) == "--landscape") {
        EXPECT_GT(width, 2 * height) << what;
        EXPECT_LT(box.redY, box.top + height / 4.0) << what;
      } else {
        EXPECT_GT(height, 2 * width) << what;
        EXPECT_GT(height, 560) << what << ": as high as the page";
        EXPECT_LT(box.redX, box.left + width / 4.0) << what;
      }
    }
  }
}

// A picture whose pixels are not square (a fax at 204 x 98 dpi, or the
// other way round) keeps the shape its resolution gives it, fitted to the
// page as at its own size: 2 x 2 inches here, so a square. Shrunk more
// across than down, its columns are averaged as much as they shrink: one
// black column in three prints an even grey, with no beat.
TEST_F(Cli, PicturesKeepTheShapeOfTheirPixels) {
  WritePng(dir_ / "fax.png", Filled(408, 196, {0, 0, 0}), {}, {204, 98});
  WritePng(dir_ / "tall.png", Filled(196, 408, {0, 0, 0}), {}, {98, 204});
  const struct {
    const char *input, *options;
    int side;  // of the square, on A6 (413 x 583 pixels)
  } cases[] = {
      {"fax.png", "", 413},
      {"tall.png", "", 413},
      {"fax.png", "--actual-size", 200},
      {"tall.png", "--actual-size", 200},
  };
  for (const auto &c : cases) {
    const std::string what = std::string(c.input) + " " + c.options;
    ASSERT_EQ(Run(kSmall + c.options + " -o out.prn " + c.input).status, 0) << what;
    ASSERT_EQ(Run("inspect -q --png out.png out.prn").status, 0) << what;
    const InkBox box = InkOf(ReadPng(dir_ / "out.png"));
    EXPECT_NEAR(box.right - box.left + 1, c.side, 1) << what;
    EXPECT_NEAR(box.bottom - box.top + 1, c.side, 1) << what;
    EXPECT_NEAR(box.top, (583 - c.side) / 2, 1) << what;
  }
  Image stripes = Filled(3000, 500, {255, 255, 255});
  for (int x = 0; x < 3000; x += 3) Fill(stripes, x, 0, x + 1, 500, {0, 0, 0});
  WritePng(dir_ / "stripes.png", stripes, {}, {1000, 100});  // 3 x 5 inches: 350 x 583 pixels on A6
  ASSERT_EQ(Run(kSmall + "--rotate none --colour K -o out.prn stripes.png").status, 0);
  ASSERT_EQ(Run("inspect -q --png out.png out.prn").status, 0);
  const Image preview = ReadPng(dir_ / "out.png");
  int lightest = 0, darkest = 255;
  for (int x = 40; x + 8 <= 370; x += 8) {
    const int grey = Average(preview, x, 200, x + 8, 300)[0];
    lightest = std::max(lightest, grey);
    darkest = std::min(darkest, grey);
  }
  EXPECT_LE(lightest - darkest, 6) << "8-column means from " << darkest << " to " << lightest;
}

// PDF documents as they come: encrypted with an owner password alone
// (prints, as viewers show it) or with a user password (refused: it cannot
// be opened), a cross-reference table with wrong offsets (mended), no
// usable MediaBox, a /Rotate that is no multiple of a quarter turn (printed
// unturned and whole, as it is stored), and a page far larger than the
// sheet at its own size (its middle printed, drawn no wider than the sheet).
TEST_F(Cli, OddPdfDocuments) {
  const std::string red = "1 0 0 rg 20 20 160 60 re f";
  // The standard security handler, revision 3 (RC4, 128 bits), for the
  // owner password "owner" and an empty user password, with the document ID
  // below; the page's content stream (object 4) encrypted with its key.
  const std::string owner = "566fa873ee33c797cd3b904fdadf814afa34df9a38f6ed41b984e2c6da2aa6f5";
  const std::string user = "bea37a8d29b74c5ca17a5112b66f1f0800000000000000000000000000000000";
  const uint8_t encrypted[] = {0x8a, 0x40, 0x80, 0xa2, 0xa5, 0x17, 0xf8, 0xef, 0xf7, 0x49, 0x20, 0xd6, 0xdb,
                               0x17, 0xe3, 0x9c, 0x03, 0x33, 0x9b, 0x56, 0xa8, 0x3e, 0x0a, 0xd4, 0x90, 0x81};
  auto secured = [&](const std::string &u) {
    return MakePdf({{200, 100, std::string(encrypted, encrypted + sizeof encrypted)}},
                   {"<< /Filter /Standard /V 2 /R 3 /Length 128 /P -4 /O <" + owner + "> /U <" + u + "> >>"},
                   "/Encrypt 5 0 R /ID [<696e6b62616e642d6669787475726521> <696e6b62616e642d6669787475726521>]");
  };
  std::string xref = MakePdf({{200, 100, red}});
  for (size_t at = xref.find("0000000000 65535 f \n") + 20; xref.compare(at, 7, "trailer") != 0; at += 20) {
    xref.replace(at, 10, "0000000007");
  }
  Spit(dir_ / "plain.pdf", MakePdf({{200, 100, red}}));
  Spit(dir_ / "owner.pdf", secured(user));
  Spit(dir_ / "locked.pdf", secured(std::string(64, '0')));
  Spit(dir_ / "xref.pdf", xref);
  Spit(dir_ / "letter.pdf", MakePdf({{612, 792, red}}));
  Spit(dir_ / "nobox.pdf", MakePdf({{0, 0, red}}));
  Spit(dir_ / "rotate45.pdf", MakePdf({{200, 100, red, "<< >>", "/Rotate 45"}}));
  Spit(dir_ / "rotate280.pdf", MakePdf({{200, 100, red, "<< >>", "/Rotate 1000000000"}}));  // 280 after whole turns
  Spit(dir_ / "huge.pdf", MakePdf({{999999, 999999, "1 0 0 rg 499950 499950 100 100 re f"}}));
  auto stream = [&](const std::string &options, const std::string &input) {
    const Result print = Run(kSmall + options + " -o out.prn " + input);
    EXPECT_EQ(print.status, 0) << input << ": " << print.err;
    return Slurp(dir_ / "out.prn");
  };
  const std::string plain = stream("", "plain.pdf"), unturned = stream("--rotate none", "plain.pdf");
  EXPECT_NE(plain, unturned);
  EXPECT_TRUE(stream("", "owner.pdf") == plain);
  EXPECT_TRUE(stream("", "xref.pdf") == plain);
  EXPECT_TRUE(stream("", "nobox.pdf") == stream("", "letter.pdf"));
  EXPECT_TRUE(stream("", "rotate45.pdf") == unturned);
  EXPECT_TRUE(stream("--landscape", "rotate45.pdf") == stream("--landscape", "plain.pdf"));
  EXPECT_TRUE(stream("", "rotate280.pdf") == unturned);

  // 100 points is 139 pixels at 100 dpi, in the middle of the sheet (413 x 583).
  stream("--actual-size", "huge.pdf");
  ASSERT_EQ(Run("inspect -q --png out.png out.prn").status, 0);
  const InkBox box = InkOf(ReadPng(dir_ / "out.png"));
  EXPECT_NEAR(box.redX, 206, 2);
  EXPECT_NEAR(box.redY, 291, 2);
  EXPECT_NEAR(box.right - box.left + 1, 139, 2);

  fs::remove(dir_ / "out.prn");
  const Result locked = Run(kSmall + "-o out.prn locked.pdf");
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.err, "inkband: locked.pdf: PDF: the document is encrypted and needs a password to open\n");
  EXPECT_FALSE(fs::exists(dir_ / "out.prn"));
}

// --profile separates through the printer's output profile, and the
// summary says so; what is not a profile is refused.
TEST_F(Cli, OutputProfiles) {
  fs::copy_file(kData + "/picture.png", dir_ / "picture.png");
  ASSERT_EQ(Run(kSmall + "-o plain.prn picture.png").status, 0);
  const Result profiled = Run(kSmall + "--profile " + kCmykProfile + " -o profiled.prn picture.png");
  ASSERT_EQ(profiled.status, 0) << profiled.err;
  EXPECT_NE(profiled.err.find(", separated through '"), std::string::npos) << profiled.err;
  EXPECT_NE(Slurp(dir_ / "plain.prn"), Slurp(dir_ / "profiled.prn"));
  EXPECT_EQ(Run("inspect -q profiled.prn").status, 0);
  Spit(dir_ / "junk.icc", std::string(300, 'x'));
  const Result junk = Run(kSmall + "--profile junk.icc -o x.prn picture.png");
  EXPECT_EQ(junk.status, 1);
  EXPECT_NE(junk.err.find("junk.icc: not an ICC profile"), std::string::npos) << junk.err;
  EXPECT_FALSE(fs::exists(dir_ / "x.prn"));
}

// On a terminal the progress is one line rewritten in place, never wider
// than the terminal, however long the file's name.
TEST_F(Cli, ProgressKeepsToOneLine) {
  const std::string name = "a folder with a long name/and a document with a longer name still, ü.pdf";
  fs::create_directory(dir_ / "a folder with a long name");
  fs::copy_file(kData + "/document.pdf", dir_ / name);
  const Result result = Shell("script -qe -c \"stty cols 50; '" INKBAND_TOOL "' print --resolution 300 -o out.prn '" +
                              name + "'\" /dev/null");
  ASSERT_EQ(result.status, 0) << result.err;
  // script passes the terminal's bytes on: the tool's own in the command above.
  const std::string out = result.out;
  int progress = 0;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = std::min(out.find('\r', start), out.find('\n', start));
    std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    line = std::regex_replace(line, std::regex("\x1b\\[K"), "");
    if (!line.starts_with("inkband: page")) continue;
    ++progress;
    const auto columns = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
    EXPECT_LT(columns, 50) << line;
    EXPECT_NE(line.find("..."), std::string::npos) << line;
  }
  EXPECT_GT(progress, 2) << out;
  EXPECT_TRUE(fs::exists(dir_ / "out.prn"));
}

}  // namespace
