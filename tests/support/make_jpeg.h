// Small JPEG files for the tests, written with libjpeg itself, in any of the
// layouts the readers must take: colour spaces given and stored, sampling,
// progressive and arithmetic coding, the Adobe marker, density, APP1 (EXIF)
// segments and an ICC profile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace inkband::test {

struct JpegOptions {
  int width = 0, height = 0;
  J_COLOR_SPACE given = JCS_RGB;       // the samples': RGB, CMYK or grey
  J_COLOR_SPACE stored = JCS_UNKNOWN;  // the file's, where not libjpeg's choice for `given`
  int quality = 95;
  bool fullResolution = false;  // every component at full resolution, no subsampling
  bool progressive = false, arithmetic = false;
  bool adobeMarker = true;  // as libjpeg writes for CMYK
  int densityUnit = 0, xDensity = 1, yDensity = 1;
  std::vector<std::vector<uint8_t>> app1 = {};  // segments written after the header, in order
  std::vector<uint8_t> icc = {};
};

// Writes width x height pixels of interleaved samples (3 a pixel for RGB, 4
// for CMYK, 1 for grey). Throws std::runtime_error when the file cannot be made.
inline void WriteJpeg(const std::filesystem::path &path, const JpegOptions &options, std::span<const uint8_t> samples) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path.string());
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  const int channels = options.given == JCS_CMYK ? 4 : options.given == JCS_GRAYSCALE ? 1 : 3;
  info.image_width = static_cast<JDIMENSION>(options.width);
  info.image_height = static_cast<JDIMENSION>(options.height);
  info.input_components = channels;
  info.in_color_space = options.given;
  jpeg_set_defaults(&info);
  if (options.stored != JCS_UNKNOWN) jpeg_set_colorspace(&info, options.stored);
  if (!options.adobeMarker) info.write_Adobe_marker = FALSE;
  jpeg_set_quality(&info, options.quality, TRUE);
  if (options.fullResolution) {
    for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  }
  if (options.progressive) jpeg_simple_progression(&info);
  info.arith_code = options.arithmetic;
  if (options.densityUnit) {
    info.density_unit = static_cast<UINT8>(options.densityUnit);
    info.X_density = static_cast<UINT16>(options.xDensity);
    info.Y_density = static_cast<UINT16>(options.yDensity);
  }
  jpeg_start_compress(&info, TRUE);
  for (const std::vector<uint8_t> &segment : options.app1) {
    jpeg_write_marker(&info, JPEG_APP0 + 1, segment.data(), static_cast<unsigned>(segment.size()));
  }
  if (!options.icc.empty()) jpeg_write_icc_profile(&info, options.icc.data(), static_cast<unsigned>(options.icc.size()));
  const size_t stride = static_cast<size_t>(options.width) * channels;
  for (int y = 0; y < options.height; ++y) {
    JSAMPROW rows[1] = {const_cast<uint8_t *>(samples.data() + y * stride)};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

}  // namespace inkband::test
