// The constant print-mode table: 2304 positions addressed by six key
// coordinates, each holding one of eight distinct entries, and the one list
// of key values that maps a job's keys to those coordinates. Only read.
#ifndef INKBAND_CONFIG_PRINT_MODES_H
#define INKBAND_CONFIG_PRINT_MODES_H

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "context/context.h"

namespace inkband {

struct PlaneSpec {
  int16_t levels;
  int16_t depthCode;  // bits 0..4: bits per pixel, 1, 2 or 4 (0 also 4)
};

struct PrintModeEntry {
  PlaneSpec planeSpec[4];
  ColorMode colorMode;  // kUnsupported marks a position without a print mode
  int16_t linesPerBand;
  int16_t packSelector;
  int16_t reserved;
};

// The key values of each axis, in the table's axis order; a key's coordinate
// is the index of its value, and any other value has none.
inline constexpr int16_t kModeCodeValues[] = {0, 28, 16, 27, 7, 8, 42, 50, 51, 54, 72, 70, 71, 63, 68, 160};
inline constexpr int16_t kKeyEValues[] = {0, 1, 2};
inline constexpr int16_t kKeyDValues[] = {0, 1};
inline constexpr int16_t kKeyCValues[] = {2, 4};
inline constexpr int16_t kKeyAValues[] = {2, 0, 1};
inline constexpr int16_t kKeyBValues[] = {15, 10, 5, 0};

constexpr uint8_t kNoCoordinate = 255;

// The coordinate of a key value on its axis, or kNoCoordinate.
template <size_t N>
constexpr uint8_t Coordinate(const int16_t (&values)[N], int16_t value) {
  for (size_t i = 0; i < N; ++i)
    if (values[i] == value) return static_cast<uint8_t>(i);
  return kNoCoordinate;
}

constexpr int kModeAxes[6] = {std::size(kModeCodeValues), std::size(kKeyEValues), std::size(kKeyDValues),
                              std::size(kKeyCValues),     std::size(kKeyAValues), std::size(kKeyBValues)};
constexpr int kPrintModePositions =
    kModeAxes[0] * kModeAxes[1] * kModeAxes[2] * kModeAxes[3] * kModeAxes[4] * kModeAxes[5];
constexpr int kDistinctEntries = 8;
static_assert(kPrintModePositions == 2304);

// The distinct entries E0..E7; E0 marks an unsupported position.
extern const PrintModeEntry kDistinctModes[kDistinctEntries];

// Which distinct entry each position holds, by index.
int PrintModeIdAt(int index);

// Index of a position from its six coordinates, the last varying fastest.
constexpr int PrintModeIndex(int x1, int x2, int x3, int x4, int x5, int x6) {
  return ((((x1 * kModeAxes[1] + x2) * kModeAxes[2] + x3) * kModeAxes[3] + x4) * kModeAxes[4] + x5) *
             kModeAxes[5] +
         x6;
}

// The entry at the position of six in-range coordinates.
const PrintModeEntry &PrintModeAt(int x1, int x2, int x3, int x4, int x5, int x6);

// 1 when input plane `plane` (0..3) of the entry has its lines packed. No
// entry of the table selects packing today; the rule stays for entries that may.
int16_t PackRule(const PrintModeEntry &entry, int plane);

// Input planes of a ProduceRequest in a colour mode (0 for an unsupported one).
constexpr int16_t InPlanesOf(ColorMode mode) {
  switch (mode) {
    case ColorMode::kBlack: return 1;
    case ColorMode::kCmyk: return 4;
    case ColorMode::kCmy:
    case ColorMode::kSixPlanes: return 3;
    default: return 0;
  }
}

// Output planes of a colour mode: the planes the stream carries.
constexpr int16_t OutPlanesOf(ColorMode mode) {
  switch (mode) {
    case ColorMode::kSixPlanes: return 6;
    default: return InPlanesOf(mode);
  }
}

}  // namespace inkband

#endif
