// Colour conversion per A4 line at 600 dpi (4961 pixels of a photo-like
// gradient with noise, or of a text page, mostly white): the built-in
// separation of each colour mode, the separation through a CMYK output
// profile, an embedded profile to sRGB, and the error diffusion of the CMYK
// planes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <inkband/host/colour.h>
#include <inkband/host/halftone.h>

namespace {

using inkband::host::ColourMode;

constexpr int kWidth = 4961;

std::vector<uint8_t> PhotoRow() {
  std::vector<uint8_t> rgb(kWidth * 3);
  std::minstd_rand random(7);
  for (int x = 0; x < kWidth; ++x) {
    for (int c = 0; c < 3; ++c) {
      const int value = (x * (c + 1) * 255 / kWidth) % 256 + static_cast<int>(random() % 16) - 8;
      rgb[3 * x + c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
    }
  }
  return rgb;
}

// Row y of a text page: a white margin and white gaps between the lines of
// text; on a line, black strokes with grey edges, a few of them in colour
// (a link, a coloured heading), and white between them.
std::vector<uint8_t> TextRow(int y) {
  std::vector<uint8_t> rgb(kWidth * 3, 255);
  if (y % 24 >= 14) return rgb;  // between lines
  std::minstd_rand random(static_cast<unsigned>(y / 24));
  const bool coloured = y % 96 < 24;
  for (int x = 600; x < kWidth - 600;) {
    const int stroke = 2 + static_cast<int>(random() % 4), gap = 4 + static_cast<int>(random() % 30);
    if ((x + y) % 5 != 0) {
      for (int i = -1; i <= stroke && x + i < kWidth - 600; ++i) {
        const uint8_t value = i < 0 || i == stroke ? 160 : 0;
        uint8_t *pixel = &rgb[3 * (x + i)];
        pixel[0] = value;
        pixel[1] = coloured ? 255 - (255 - value) / 2 : value;
        pixel[2] = coloured ? 255 - (255 - value) / 4 : value;
      }
    }
    x += stroke + gap;
  }
  return rgb;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void Separate(benchmark::State &state, const inkband::host::Separation &separation, bool text) {
  const std::vector<uint8_t> rgb = text ? TextRow(3) : PhotoRow();
  std::vector<std::vector<uint8_t>> ink(inkband::host::PreferredMode(separation.colour()).inputPlanes,
                                        std::vector<uint8_t>(kWidth));
  for (auto _ : state) {
    separation.Convert(rgb, ink);
    benchmark::DoNotOptimize(ink[0].data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * 3);
}

void ToSrgb(benchmark::State &state, const std::string &profilePath) {
  const inkband::host::SrgbConversion conversion(inkband::host::IccProfile(ReadFile(profilePath)),
                                                 inkband::host::ProfiledPixels::Rgb);
  const std::vector<uint8_t> in = PhotoRow();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    conversion.Convert(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * 3);
}

// Error diffusion of the four CMYK planes (4 4 3 4 levels) side by side, or
// of the first plane alone, over rows of a photo that change from row to row,
// or over the rows of a text page.
void Diffuse(benchmark::State &state, size_t planes, bool text) {
  const int kRows = text ? 96 : 64;  // four lines of text
  const int levels[] = {4, 4, 3, 4};
  const std::vector<uint8_t> photo = PhotoRow();
  std::vector<std::vector<std::vector<uint8_t>>> ink(kRows, std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(kWidth)));
  for (int y = 0; y < kRows; ++y) {
    std::vector<uint8_t> rgb(photo.size());
    if (text) {
      rgb = TextRow(y);
    } else {
      for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = photo[(i + static_cast<size_t>(y) * 3 * 37) % photo.size()];
    }
    inkband::host::RgbToInk(ColourMode::Cmyk, rgb, ink[y]);
  }
  std::vector<inkband::host::ErrorDiffusion> diffusion;
  for (size_t p = 0; p < planes; ++p) diffusion.emplace_back(kWidth, levels[p]);
  std::vector<std::vector<uint8_t>> packed(planes, std::vector<uint8_t>(inkband::host::ErrorDiffusion::PackedBytes(kWidth)));
  int y = 0;
  for (auto _ : state) {
    inkband::host::ErrorDiffusion::PlaneRow rows[4];
    for (size_t p = 0; p < planes; ++p) rows[p] = {&diffusion[p], ink[y][p], packed[p]};
    inkband::host::ErrorDiffusion::Rows({rows, planes});
    benchmark::DoNotOptimize(packed[0].data());
    y = (y + 1) % kRows;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * static_cast<int64_t>(planes));
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  static const inkband::host::Separation builtIn[] = {
      inkband::host::Separation(ColourMode::K), inkband::host::Separation(ColourMode::Cmyk),
      inkband::host::Separation(ColourMode::Cmy)};
  for (const auto &separation : builtIn) {
    const std::string name = "separation/built-in/" + std::string(inkband::host::ColourModeName(separation.colour()));
    benchmark::RegisterBenchmark(name.c_str(), Separate, std::cref(separation), false);
    benchmark::RegisterBenchmark((name + "/text").c_str(), Separate, std::cref(separation), true);
  }
  static const inkband::host::Separation cmykProfile(
      ColourMode::Cmyk, inkband::host::IccProfile(ReadFile("/usr/share/color/icc/ghostscript/default_cmyk.icc")));
  benchmark::RegisterBenchmark("separation/cmyk-profile/CMYK", Separate, std::cref(cmykProfile), false);
  benchmark::RegisterBenchmark("to-srgb/adobe-rgb", ToSrgb,
                               std::string("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"));
  benchmark::RegisterBenchmark("error-diffusion/4-planes", Diffuse, size_t{4}, false);
  benchmark::RegisterBenchmark("error-diffusion/1-plane", Diffuse, size_t{1}, false);
  benchmark::RegisterBenchmark("error-diffusion/4-planes/text", Diffuse, size_t{4}, true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
