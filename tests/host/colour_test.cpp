// Colour through the whole path: separation, halftoning, the stream, and the
// preview drawn from it; ICC profiles from Debian's profile packages.
#include <inkband/host/colour.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <inkband/host/page_printer.h>
#include <inkband/host/preview.h>
#include <inkband/host/stream_reader.h>

namespace inkband::host {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Profiles that Debian packages ship (scripts/install-deps.sh installs them).
const std::string kSrgb = "/usr/share/color/icc/sRGB.icc";                              // icc-profiles-free
const std::string kAdobeRgb = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";   // icc-profiles-free
const std::string kGrey = "/usr/share/color/icc/Gray.icc";                              // icc-profiles-free
const std::string kLab = "/usr/share/color/icc/ITULab.icc";                             // icc-profiles-free
const std::string kSwapped = "/usr/share/color/icc/colord/SwappedRedAndGreen.icc";      // colord-data
const std::string kCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";          // libgs-common

// A patch of one colour printed through a separation, decoded, and
// previewed as one pixel: the average of the whole patch.
Bytes PrintedPatch(const Bytes &rgb, const PrintMode &mode, std::shared_ptr<const Separation> separation = nullptr) {
  constexpr int32_t kSize = 128;
  Bytes stream;
  PagePrinter printer(mode, false, kSize, [&](std::span<const uint8_t> bytes) {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  });
  if (separation) printer.SetSeparation(std::move(separation));
  Bytes row;
  for (int32_t x = 0; x < kSize; ++x) row.insert(row.end(), rgb.begin(), rgb.end());
  printer.BeginPage();
  for (int32_t y = 0; y < kSize; ++y) printer.Row(row);
  printer.EndPage();
  printer.Finish();
  const DecodedStream decoded = DecodeStream(stream);
  EXPECT_FALSE(decoded.fault);
  if (decoded.pages.empty()) return {};
  DecodedPage page = decoded.pages[0];
  page.bandsEnd = kSize / page.linesPerBand;  // white patches send no band at all
  // Full ink at each plane's top level, which a patch need not reach.
  PreviewScale scale;
  const std::vector<uint8_t> letters = OutputLetters(mode.colour);
  for (size_t j = 0; j < letters.size(); ++j) {
    if (mode.colour != ColourMode::Six) {
      scale.top[letters[j]] = mode.levels[j] - 1;
      continue;
    }
    scale.six = true;
    for (int level = 0; level < mode.levels[j % 3]; ++level) {
      scale.top[letters[j]] = std::max<int>(scale.top[letters[j]], SixPlaneValue(static_cast<int>(j), level));
    }
  }
  PagePreview preview(page, scale, kSize);
  Bytes pixel(3);
  preview.Row(0, pixel);
  return pixel;
}

std::string Text(const Bytes &rgb) {
  std::string text;
  for (uint8_t value : rgb) {
    if (!text.empty()) text += ' ';
    text += std::to_string(value);
  }
  return text;
}

void ExpectNear(const Bytes &got, const Bytes &want, int tolerance, const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t c = 0; c < got.size(); ++c) {
    EXPECT_NEAR(got[c], want[c], tolerance) << what << ": got " << Text(got) << ", want " << Text(want);
  }
}

// What the preview of a printed patch shows is the colour that was printed:
// dark saturated colours keep their hue in CMYK as in CMY. (The six-plane
// mode's light and dark inks are previewed as halves of one ink, which is
// only near.)
TEST(ColourPath, PreviewShowsThePrintedColour) {
  const Bytes patches[] = {{128, 0, 0}, {0, 100, 0}, {30, 30, 120}, {128, 128, 128}, {200, 150, 60},
                           {60, 40, 20}, {255, 255, 0}, {0, 0, 0},   {240, 240, 240}};
  for (ColourMode colour : {ColourMode::K, ColourMode::Cmyk, ColourMode::Cmy, ColourMode::Six}) {
    for (const Bytes &rgb : patches) {
      Bytes want = rgb;
      if (colour == ColourMode::K) {
        const uint8_t luma = static_cast<uint8_t>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000);
        want = {luma, luma, luma};
      }
      ExpectNear(PrintedPatch(rgb, PreferredMode(colour)), want, colour == ColourMode::Six ? 12 : 2,
                 std::string(ColourModeName(colour)) + " " + Text(rgb));
    }
  }
}

IccProfile Profile(const std::string &path) { return IccProfile(ReadFile(path)); }

TEST(IccProfile, ReadsGreyRgbAndCmykProfilesOnly) {
  EXPECT_EQ(Profile(kSrgb).space(), ProfileSpace::Rgb);
  EXPECT_NE(Profile(kSrgb).description(), "");
  EXPECT_EQ(Profile(kGrey).space(), ProfileSpace::Grey);
  EXPECT_EQ(Profile(kCmyk).space(), ProfileSpace::Cmyk);
  const Bytes srgb = ReadFile(kSrgb);
  const Bytes refused[] = {{}, Bytes(200, 0x41), Bytes(srgb.begin(), srgb.begin() + 100), ReadFile(kLab)};
  for (const Bytes &bytes : refused) {
    EXPECT_THROW(IccProfile{bytes}, std::invalid_argument) << bytes.size() << " bytes";
  }
}

Bytes ToSrgb(const std::string &path, ProfiledPixels pixels, const Bytes &in) {
  const SrgbConversion conversion(Profile(path), pixels);
  Bytes rgb(in.size() / conversion.BytesPerPixel() * 3);
  conversion.Convert(in, rgb);
  return rgb;
}

TEST(SrgbConversion, ConvertsEmbeddedProfilesToSrgb) {
  const Bytes colours = {255, 0, 0, 0, 255, 0, 128, 128, 128, 60, 160, 60, 255, 255, 255};
  ExpectNear(ToSrgb(kSrgb, ProfiledPixels::Rgb, colours), colours, 1, "sRGB to sRGB");
  // A profile whose red is green and green red.
  ExpectNear(ToSrgb(kSwapped, ProfiledPixels::Rgb, {255, 0, 0, 0, 255, 0}), {0, 255, 0, 255, 0, 0}, 2, "swapped");
  // Adobe RGB's green is greener than sRGB's: a mid green grows more
  // saturated (0 161 47), grey stays grey.
  const Bytes adobe = ToSrgb(kAdobeRgb, ProfiledPixels::Rgb, {60, 160, 60, 128, 128, 128});
  EXPECT_LT(adobe[0], 20) << Text(adobe);
  EXPECT_LT(adobe[2], 55) << Text(adobe);
  EXPECT_NEAR(adobe[3], adobe[4], 1);
  EXPECT_NEAR(adobe[4], adobe[5], 1);
  // Grey widened to RGB stays neutral and keeps its order.
  const Bytes grey = ToSrgb(kGrey, ProfiledPixels::GreyAsRgb, {0, 0, 0, 100, 100, 100, 255, 255, 255});
  for (int pixel = 0; pixel < 3; ++pixel) EXPECT_NEAR(grey[3 * pixel], grey[3 * pixel + 2], 1);
  EXPECT_LT(grey[0], grey[3]);
  EXPECT_LT(grey[3], grey[6]);
  // CMYK, 255 full ink or (inverted, as in JPEG files) 0: no ink is paper white, black ink dark.
  const Bytes cmyk = ToSrgb(kCmyk, ProfiledPixels::Cmyk, {0, 0, 0, 0, 0, 0, 0, 255});
  const Bytes inverted = ToSrgb(kCmyk, ProfiledPixels::InvertedCmyk, {255, 255, 255, 255, 255, 255, 255, 0});
  EXPECT_EQ(cmyk, inverted);
  ExpectNear(Bytes(cmyk.begin(), cmyk.begin() + 3), {255, 255, 255}, 3, "no ink");
  EXPECT_LT(cmyk[4], 80);
  EXPECT_THROW(SrgbConversion(Profile(kSrgb), ProfiledPixels::Cmyk), std::invalid_argument);
  EXPECT_THROW(SrgbConversion(Profile(kCmyk), ProfiledPixels::GreyAsRgb), std::invalid_argument);
}

Bytes Separate(const Separation &separation, int planes, const Bytes &rgb) {
  std::vector<Bytes> ink(planes, Bytes(rgb.size() / 3));
  separation.Convert(rgb, ink);
  Bytes out;
  for (size_t x = 0; x < rgb.size() / 3; ++x) {
    for (const Bytes &plane : ink) out.push_back(plane[x]);
  }
  return out;
}

TEST(Separation, ThroughOutputProfiles) {
  const Bytes colours = {255, 255, 255, 255, 0, 0, 0, 0, 0, 90, 140, 200};
  // sRGB as the printer's RGB: the built-in separation.
  for (ColourMode colour : {ColourMode::K, ColourMode::Cmyk, ColourMode::Cmy}) {
    const int planes = PreferredMode(colour).inputPlanes;
    ExpectNear(Separate(Separation(colour, Profile(kSrgb)), planes, colours),
               Separate(Separation(colour), planes, colours), 2, std::string(ColourModeName(colour)));
  }
  // A printer whose red is green takes green inks for red.
  ExpectNear(Separate(Separation(ColourMode::Cmy, Profile(kSwapped)), 3, {255, 0, 0}), {255, 0, 255}, 2, "swapped");
  // A CMYK printer: paper white takes no ink, red magenta and yellow, black
  // mostly black; in CMY its black is laid into the three colours.
  const Bytes cmyk = Separate(Separation(ColourMode::Cmyk, Profile(kCmyk)), 4, colours);
  ExpectNear(Bytes(cmyk.begin(), cmyk.begin() + 4), {0, 0, 0, 0}, 1, "white");
  EXPECT_LT(cmyk[4], 30);
  EXPECT_GT(cmyk[5], 200);
  EXPECT_GT(cmyk[6], 200);
  EXPECT_GT(cmyk[11], 200);
  const Bytes cmy = Separate(Separation(ColourMode::Cmy, Profile(kCmyk)), 3, {0, 0, 0});
  for (uint8_t amount : cmy) EXPECT_GT(amount, 240);
  // Grey profiles for K; K takes no CMYK profile, colour modes no grey one.
  const Bytes k = Separate(Separation(ColourMode::K, Profile(kGrey)), 1, {255, 255, 255, 0, 0, 0});
  EXPECT_LT(k[0], 2);
  EXPECT_GT(k[1], 250);
  EXPECT_THROW(Separation(ColourMode::K, Profile(kCmyk)), std::invalid_argument);
  EXPECT_THROW(Separation(ColourMode::Cmyk, Profile(kGrey)), std::invalid_argument);
  EXPECT_THROW(Separation(ColourMode::Six, Profile(kGrey)), std::invalid_argument);
  EXPECT_NE(Separation(ColourMode::Cmyk, Profile(kCmyk)).profileName(), "");
  // A page printer takes a separation of its own colour mode only.
  PagePrinter printer(PreferredMode(ColourMode::Cmy), false, 8, [](std::span<const uint8_t>) {});
  EXPECT_THROW(printer.SetSeparation(std::make_shared<Separation>(ColourMode::Cmyk)), std::invalid_argument);
}

// One separation, shared by threads that convert rows at once, gives what
// it gives one row at a time.
TEST(Separation, SharedByThreads) {
  const Separation separation(ColourMode::Cmyk, Profile(kCmyk));
  constexpr int kRows = 64, kWidth = 700;
  std::vector<Bytes> rows(kRows, Bytes(kWidth * 3));
  uint32_t seed = 12345;
  for (Bytes &row : rows) {
    for (size_t x = 0; x < row.size(); x += 3) {
      seed = seed * 1103515245 + 12345;
      // Runs of equal pixels, where a shared cache of the last pixel would be used.
      for (int c = 0; c < 3; ++c) row[x + c] = static_cast<uint8_t>((seed >> (8 * c + 8)) & 0xC0);
    }
  }
  std::vector<Bytes> alone;
  for (const Bytes &row : rows) alone.push_back(Separate(separation, 4, row));
  std::vector<std::vector<Bytes>> shared(8, std::vector<Bytes>(kRows));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = 0; y < kRows; ++y) shared[t][(y + t) % kRows] = Separate(separation, 4, rows[(y + t) % kRows]);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(shared[t], alone) << "thread " << t;
}

}  // namespace
}  // namespace inkband::host
