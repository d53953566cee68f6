// The constant print-mode table: 2304 positions addressed by six key
// coordinates, each holding one of eight distinct entries.
#ifndef INKBAND_CONFIG_PRINT_MODES_H
#define INKBAND_CONFIG_PRINT_MODES_H

#include <cstdint>

namespace inkband {

struct PlaneSpec {
  int16_t levels;
  int16_t depthCode;  // bits 0..4: bits per pixel, 1, 2 or 4 (0 also 4)
};

struct PrintModeEntry {
  PlaneSpec planeSpec[4];
  int16_t colorMode;  // 0 unsupported; 1 K, 2 CMYK, 3 CMY, 4 six planes
  int16_t linesPerBand;
  int16_t packSelector;
  int16_t reserved;
};

constexpr int kModeAxes[6] = {16, 3, 2, 2, 3, 4};
constexpr int kPrintModePositions = 16 * 3 * 2 * 2 * 3 * 4;
constexpr int kDistinctEntries = 8;

// The distinct entries E0..E7; E0 marks an unsupported position.
extern const PrintModeEntry kDistinctModes[kDistinctEntries];

// Which distinct entry each position holds, by index.
int PrintModeIdAt(int index);

// Index of a position from its six coordinates, the last varying fastest.
constexpr int PrintModeIndex(int x1, int x2, int x3, int x4, int x5, int x6) {
  return ((((x1 * 3 + x2) * 2 + x3) * 2 + x4) * 3 + x5) * 4 + x6;
}

// The entry at the position of six in-range coordinates.
const PrintModeEntry &PrintModeAt(int x1, int x2, int x3, int x4, int x5, int x6);

// 1 when input plane `plane` (0..3) of the entry has its lines packed.
int16_t PackRule(const PrintModeEntry &entry, int plane);

// Input and output planes of a colour mode (0 for an unknown one).
int16_t InPlanesOf(int16_t colorMode);
int16_t OutPlanesOf(int16_t colorMode);

}  // namespace inkband

#endif
