// Print-mode keys and job records for tests, fuzzers and tools that drive
// the module; needs nothing but the public header.
#ifndef INKBAND_TESTS_UNIT_MODE_KEYS_H
#define INKBAND_TESTS_UNIT_MODE_KEYS_H

#include <cstdint>

#include <inkband/output_api.h>

namespace inkband::test {

// The six print-mode keys, in the host library's order.
struct ModeKeys {
  int16_t modeCode, keyA, keyB, keyC, keyD, keyE;
};

// One supported combination per colour mode.
constexpr ModeKeys kModeK = {0, 2, 15, 2, 0, 0};     // E1, colour mode 1
constexpr ModeKeys kModeCmyk = {0, 0, 15, 4, 0, 0};  // E3, colour mode 2
constexpr ModeKeys kModeCmy = {27, 0, 5, 4, 0, 0};   // E6, colour mode 3
constexpr ModeKeys kModeSix = {51, 0, 0, 4, 0, 0};   // E7, colour mode 4

// The job record for these keys; every other word 0.
inline JobParams MakeParams(const ModeKeys &keys, int16_t pixelWidth = 64, int16_t continuous = 0) {
  JobParams p{};
  p.modeCode = keys.modeCode;
  p.modeKeyA = keys.keyA;
  p.modeKeyB = keys.keyB;
  p.modeKeyC = keys.keyC;
  p.modeKeyD = keys.keyD;
  p.modeKeyE = keys.keyE;
  p.continuousFlag = continuous;
  p.pixelWidth = pixelWidth;
  return p;
}

}  // namespace inkband::test

#endif
