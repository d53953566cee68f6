// The printer's commands as constant byte strings, the one place their bytes
// are fixed. Variable bytes (band height, skip count, block length) are
// filled in as a command is written into a buffer node, never in these
// templates, which every context shares.
#ifndef INKBAND_ENCODE_COMMANDS_H
#define INKBAND_ENCODE_COMMANDS_H

#include <cstdint>

#include "context/context.h"

namespace inkband {

// ESC ( b, left in the first command node by every full page set-up.
constexpr uint8_t kPageSetUp[6] = {0x1B, 0x28, 0x62, 0x01, 0x00, 0x01};
// Raster start: ESC ( I, then ESC ( J whose byte 11 is the band height.
constexpr uint8_t kRasterStart[12] = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x00};
constexpr int32_t kRasterStartBandHeight = 11;
// ESC ( e; bytes 5, 6: the bands skipped, high byte first, 15 bits.
constexpr uint8_t kRasterSkip[7] = {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x00};
// ESC ( F; bytes 3, 4: the block length, low byte first.
constexpr uint8_t kRasterBlockHead[5] = {0x1B, 0x28, 0x46, 0x00, 0x00};
constexpr uint8_t kFormFeed[1] = {0x0C};
constexpr uint8_t kBlankRecord[2] = {0x00, 0x80};

// ESC ( L colour sets: one letter per plane whose block follows in each band.
constexpr uint8_t kColorSetBlack[6] = {0x1B, 0x28, 0x4C, 0x01, 0x00, 'K'};
constexpr uint8_t kColorSetCmy[8] = {0x1B, 0x28, 0x4C, 0x03, 0x00, 'C', 'M', 'Y'};
constexpr uint8_t kColorSetCmyk[9] = {0x1B, 0x28, 0x4C, 0x04, 0x00, 'C', 'M', 'Y', 'K'};
constexpr uint8_t kColorSetSix[11] = {0x1B, 0x28, 0x4C, 0x06, 0x00, 'C', 'M', 'Y', 0xC3, 0xCD, 0xD9};

static_assert(sizeof kRasterBlockHead == kBlockHeadSize);
constexpr int32_t kRasterStartSize = sizeof kRasterStart;
constexpr int32_t kRasterSkipSize = sizeof kRasterSkip;
constexpr int32_t kMaxSkipBands = 32767;

struct CommandBytes {
  const uint8_t *bytes;
  int32_t length;
};

// The colour-set command for a band's selector in a colour mode; length 0
// when the pair names none.
CommandBytes ColorSetCommand(ColorSet selector, ColorMode colorMode);

// ESC ( e for 1..32767 bands, written at dest; answers the bytes written.
int32_t WriteSkipBytes(uint8_t *dest, int32_t bands);

// ESC ( I then ESC ( J for the band height, written at dest (12 bytes).
int32_t WriteRasterStartBytes(uint8_t *dest, int16_t linesPerBand);

// Skip commands needed for `bands` blank bands (0 for none).
constexpr int32_t SkipCommandCount(int64_t bands) {
  return bands <= 0 ? 0 : static_cast<int32_t>((bands + kMaxSkipBands - 1) / kMaxSkipBands);
}

}  // namespace inkband

#endif
