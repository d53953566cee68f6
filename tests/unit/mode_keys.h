// Print-mode keys and job records for tests, fuzzers and tools that drive
// the module; needs nothing but the public header.
#ifndef INKBAND_TESTS_UNIT_MODE_KEYS_H
#define INKBAND_TESTS_UNIT_MODE_KEYS_H

#include <cstdint>

#include "interface/output_api.h"

namespace inkband::test {

// Print-mode keys of one supported combination per colour mode.
struct ModeKeys {
  int16_t modeCode, keyE, keyD, keyC, keyA, keyB;
};
constexpr ModeKeys kModeK = {0, 0, 0, 2, 2, 15};     // E1, colour mode 1
constexpr ModeKeys kModeCmyk = {0, 0, 0, 4, 0, 15};  // E3, colour mode 2
constexpr ModeKeys kModeCmy = {27, 0, 0, 4, 0, 5};   // E6, colour mode 3
constexpr ModeKeys kModeSix = {51, 0, 0, 4, 0, 0};   // E7, colour mode 4

inline JobParams MakeParams(const ModeKeys &keys, int16_t pixelWidth = 64, int16_t continuous = 0) {
  JobParams p{};
  p.modeCode = keys.modeCode;
  p.modeKeyE = keys.keyE;
  p.modeKeyD = keys.keyD;
  p.modeKeyC = keys.keyC;
  p.modeKeyA = keys.keyA;
  p.modeKeyB = keys.keyB;
  p.continuousFlag = continuous;
  p.pixelWidth = pixelWidth;
  return p;
}

}  // namespace inkband::test

#endif
