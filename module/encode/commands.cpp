#include "encode/commands.h"

#include <cstring>

namespace inkband {

CommandBytes ColorSetCommand(int16_t selector, int16_t colorMode) {
  if (selector == 1 && (colorMode == 1 || colorMode == 2)) return {kColorSetK, sizeof kColorSetK};
  if (selector == 4) {
    switch (colorMode) {
      case 2: return {kColorSetCmyk, sizeof kColorSetCmyk};
      case 3: return {kColorSetCmy, sizeof kColorSetCmy};
      case 4: return {kColorSetSix, sizeof kColorSetSix};
      default: break;
    }
  }
  return {nullptr, 0};
}

int32_t WriteSkipBytes(uint8_t *dest, int32_t bands) {
  std::memcpy(dest, kEscE, sizeof kEscE);
  dest[5] = static_cast<uint8_t>((bands >> 8) & 0x7F);
  dest[6] = static_cast<uint8_t>(bands & 0xFF);
  return sizeof kEscE;
}

int32_t WriteRasterStartBytes(uint8_t *dest, int16_t linesPerBand) {
  std::memcpy(dest, kEscI, sizeof kEscI);
  std::memcpy(dest + sizeof kEscI, kEscJ, sizeof kEscJ);
  dest[sizeof kEscI + 5] = static_cast<uint8_t>(linesPerBand & 0xFF);
  return kRasterStartSize;
}

}  // namespace inkband
