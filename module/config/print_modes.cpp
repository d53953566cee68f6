#include "config/print_modes.h"

#include <array>
#include <cstddef>

namespace inkband {

const PrintModeEntry kDistinctModes[kDistinctEntries] = {
    {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0, 0, 1, 0},  // E0 unsupported
    {{{3, 4}, {0, 0}, {0, 0}, {0, 0}}, 1, 8, 1, 0},  // E1
    {{{3, 4}, {3, 4}, {2, 4}, {0, 0}}, 3, 8, 1, 0},  // E2
    {{{3, 4}, {3, 4}, {2, 4}, {3, 4}}, 2, 8, 1, 0},  // E3
    {{{4, 4}, {0, 0}, {0, 0}, {0, 0}}, 1, 8, 1, 0},  // E4
    {{{4, 4}, {4, 4}, {3, 4}, {4, 4}}, 2, 8, 1, 0},  // E5
    {{{4, 4}, {4, 4}, {4, 4}, {0, 0}}, 3, 8, 1, 0},  // E6
    {{{8, 4}, {8, 4}, {8, 4}, {0, 0}}, 4, 8, 1, 0},  // E7
};

namespace {

// Axis coordinates of the key values the rules below speak of.
constexpr int Code(int modeCode) {
  constexpr int codes[16] = {0, 28, 16, 27, 7, 8, 42, 50, 51, 54, 72, 70, 71, 63, 68, 160};
  for (int i = 0; i < 16; ++i)
    if (codes[i] == modeCode) return i;
  return -1;
}
constexpr int KeyC(int value) { return value == 2 ? 0 : 1; }                   // 2, 4
constexpr int KeyA(int value) { return value == 2 ? 0 : value == 0 ? 1 : 2; }  // 2, 0, 1
constexpr int KeyB(int value) { return value == 15 ? 0 : value == 10 ? 1 : value == 5 ? 2 : 3; }

using Table = std::array<uint8_t, kPrintModePositions>;

constexpr void Put(Table &t, int modeCode, int e, int d, int c, int a, int b, uint8_t id) {
  t[PrintModeIndex(Code(modeCode), e, d, KeyC(c), KeyA(a), KeyB(b))] = id;
}

// The supported positions, written as rules over the keys' own values.
constexpr Table BuildTable() {
  Table t{};
  // E6 for the colour codes: keyE 0, keyC 4, keyD 0/1, keyA 0/1, keyB 5/10.
  for (int code : {27, 28, 42, 50, 54, 63, 68, 16, 160, 51})
    for (int d : {0, 1})
      for (int a : {0, 1})
        for (int b : {5, 10}) {
          if (code == 16 && d != 0) continue;
          if (code == 160 && b != 5) continue;
          Put(t, code, 0, d, 4, a, b, 6);
        }
  // E7, the six-plane mode: code 51 with keyB 0.
  for (int d : {0, 1})
    for (int a : {0, 1}) Put(t, 51, 0, d, 4, a, 0, 7);
  // Codes 7, 70, 71, 72 (and 8 without the keyD 1 rows), keyE 0, keyB 5/10.
  for (int code : {7, 70, 71, 72, 8})
    for (int b : {5, 10}) {
      Put(t, code, 0, 0, 2, 2, b, 1);
      Put(t, code, 0, 0, 4, 0, b, 3);
      Put(t, code, 0, 0, 4, 1, b, 1);
      if (code == 8) continue;
      Put(t, code, 0, 1, 4, 0, b, 2);
      Put(t, code, 0, 1, 4, 1, b, 2);
    }
  // Code 0.
  for (int b : {10, 15}) {
    Put(t, 0, 0, 0, 2, 2, b, 1);
    Put(t, 0, 0, 0, 4, 0, b, 3);
    Put(t, 0, 0, 0, 4, 1, b, 1);
  }
  Put(t, 0, 0, 0, 2, 2, 5, 4);
  Put(t, 0, 0, 0, 4, 0, 5, 5);
  Put(t, 0, 0, 0, 4, 1, 5, 4);
  for (int a : {0, 1}) Put(t, 0, 0, 1, 4, a, 10, 2);
  for (int e : {1, 2})
    for (int b : {5, 10, 15}) {
      Put(t, 0, e, 0, 2, 2, b, 1);
      Put(t, 0, e, 0, 4, 0, b, 3);
      Put(t, 0, e, 0, 4, 1, b, 3);
    }
  return t;
}

constexpr Table kTable = BuildTable();

}  // namespace

int PrintModeIdAt(int index) { return kTable[static_cast<size_t>(index)]; }

const PrintModeEntry &PrintModeAt(int x1, int x2, int x3, int x4, int x5, int x6) {
  return kDistinctModes[kTable[static_cast<size_t>(PrintModeIndex(x1, x2, x3, x4, x5, x6))]];
}

int16_t PackRule(const PrintModeEntry &entry, int plane) {
  const int levels = entry.planeSpec[plane].levels;
  const int depth = entry.planeSpec[plane].depthCode & 0x1F;
  if (entry.packSelector == 2) return depth == 2 && levels == 3 ? 1 : 0;
  if (entry.packSelector == 3) return depth == 4 && (levels == 5 || levels == 6) ? 1 : 0;
  return 0;
}

int16_t InPlanesOf(int16_t colorMode) {
  constexpr int16_t counts[5] = {0, 1, 4, 3, 3};
  return colorMode >= 0 && colorMode <= 4 ? counts[colorMode] : 0;
}

int16_t OutPlanesOf(int16_t colorMode) {
  constexpr int16_t counts[5] = {0, 1, 4, 3, 6};
  return colorMode >= 0 && colorMode <= 4 ? counts[colorMode] : 0;
}

}  // namespace inkband
