// Writing the commands with variable bytes, and choosing a band's colour
// set. Bytes are composed in the caller's node, never in the shared templates.
#include "encode/commands.h"

#include <cstring>

namespace inkband {

CommandBytes ColorSetCommand(ColorSet selector, ColorMode colorMode) {
  if (selector == ColorSet::kBlack && (colorMode == ColorMode::kBlack || colorMode == ColorMode::kCmyk))
    return {kColorSetBlack, sizeof kColorSetBlack};
  if (selector == ColorSet::kColor) {
    switch (colorMode) {
      case ColorMode::kCmyk: return {kColorSetCmyk, sizeof kColorSetCmyk};
      case ColorMode::kCmy: return {kColorSetCmy, sizeof kColorSetCmy};
      case ColorMode::kSixPlanes: return {kColorSetSix, sizeof kColorSetSix};
      default: break;
    }
  }
  return {nullptr, 0};
}

int32_t WriteSkipBytes(uint8_t *dest, int32_t bands) {
  std::memcpy(dest, kRasterSkip, sizeof kRasterSkip);
  dest[5] = static_cast<uint8_t>((bands >> 8) & 0x7F);
  dest[6] = static_cast<uint8_t>(bands & 0xFF);
  return kRasterSkipSize;
}

int32_t WriteRasterStartBytes(uint8_t *dest, int16_t linesPerBand) {
  std::memcpy(dest, kRasterStart, sizeof kRasterStart);
  dest[kRasterStartBandHeight] = static_cast<uint8_t>(linesPerBand & 0xFF);
  return kRasterStartSize;
}

}  // namespace inkband
