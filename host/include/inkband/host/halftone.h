// Colour conversion from RGB to ink planes, and error-diffusion halftoning
// of each plane to its tone levels as 4-bit pixels.
#ifndef INKBAND_HOST_HALFTONE_H
#define INKBAND_HOST_HALFTONE_H

#include <cstdint>
#include <span>
#include <vector>

#include <inkband/host/print_modes.h>

namespace inkband::host {

// The built-in separation: converts one row of 8-bit RGB pixels (3 bytes
// each) into ink amounts, 0 for none to 255 for full cover, one row per input
// plane of the colour mode. K comes from luminance; C M Y (the six-plane mode
// too) are the complements of R G B. C M Y K inverts the ink model of
// <inkband/host/ink_model.h> exactly, with black generation that replaces the
// grey part of a colour (the least of C M Y) in proportion to how grey it is:
// black = min * min / max, so greys go wholly to black and saturated colours,
// dark ones too, keep their hue in C M Y.
// Keeps no state: rows, or parts of a row, may be converted on several threads.
// REQUIRES: ink.size() == the mode's input planes, each row as wide as rgb / 3.
void RgbToInk(ColourMode colour, std::span<const uint8_t> rgb, std::span<std::vector<uint8_t>> ink);

// Floyd-Steinberg error diffusion on serpentine rows. An ink amount of 0 or
// 255 always gives level 0 or the top level and passes no error on, so white
// stays free of stray dots and solid areas stay solid.
//
// The error of each pixel feeds the next one, so a plane's row is a chain
// that one thread walks pixel by pixel; planes are independent of each
// other. Rows() walks several planes side by side on one thread, so that
// their chains overlap in the processor; a thread per plane (or per group of
// planes) runs them in parallel. Either way the bytes are those of Row().
class ErrorDiffusion {
 public:
  ErrorDiffusion(int32_t width, int levels);

  // Quantises one row of ink amounts to levels 0 .. levels - 1 and packs them
  // two pixels to a byte, the first pixel in the high four bits; the last
  // byte's low half is 0 for an odd width. Answers whether any pixel is inked.
  // REQUIRES: ink.size() == width, packed.size() == PackedBytes(width).
  bool Row(std::span<const uint8_t> ink, std::span<uint8_t> packed);

  // One plane's row for Rows(): its diffusion, its ink and where its packed
  // pixels go (as for Row()); `inked` is set to what Row() would answer.
  struct PlaneRow {
    ErrorDiffusion *diffusion;
    std::span<const uint8_t> ink;
    std::span<uint8_t> packed;
    bool inked = false;
  };
  // One row of each of up to four planes, side by side.
  // REQUIRES: planes of one width that were reset and given rows together,
  // so that they scan in the same direction.
  static void Rows(std::span<PlaneRow> planes);

  void Reset();  // forget the error carried from earlier rows (a new page)

  static size_t PackedBytes(int32_t width) { return (static_cast<size_t>(width) + 1) / 2; }

 private:
  bool Finish(std::span<uint8_t> packed);
  void Blank(std::span<uint8_t> packed);

  int32_t width_;
  bool reverse_ = false;
  const int32_t *table_;  // quantisation of every value an ink amount plus carried error takes
  // Error sums carried into this row and, once it is done, the next one (in
  // 1/16 steps, plus the rounding of their mean), and each pixel's level and
  // error; a guard cell at each end.
  std::vector<int16_t> current_, next_, entry_;
  // Whether current_ and next_ hold only the rounding from pixel 0 to width - 1.
  bool currentRounding_ = true, nextRounding_ = false;
};

}  // namespace inkband::host

#endif
