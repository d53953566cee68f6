// The print-mode table's contents: the eight distinct entries, and which of
// them each of the 2304 positions holds, built at compile time from rules
// over the keys' own values.
#include "config/print_modes.h"

#include <array>
#include <cstddef>

namespace inkband {

using enum ColorMode;

const PrintModeEntry kDistinctModes[kDistinctEntries] = {
    {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, kUnsupported, 0, 1, 0},  // E0
    {{{3, 4}, {0, 0}, {0, 0}, {0, 0}}, kBlack, 8, 1, 0},        // E1
    {{{3, 4}, {3, 4}, {2, 4}, {0, 0}}, kCmy, 8, 1, 0},          // E2
    {{{3, 4}, {3, 4}, {2, 4}, {3, 4}}, kCmyk, 8, 1, 0},         // E3
    {{{4, 4}, {0, 0}, {0, 0}, {0, 0}}, kBlack, 8, 1, 0},        // E4
    {{{4, 4}, {4, 4}, {3, 4}, {4, 4}}, kCmyk, 8, 1, 0},         // E5
    {{{4, 4}, {4, 4}, {4, 4}, {0, 0}}, kCmy, 8, 1, 0},          // E6
    {{{8, 4}, {8, 4}, {8, 4}, {0, 0}}, kSixPlanes, 8, 1, 0},    // E7
};

namespace {

using Table = std::array<uint8_t, kPrintModePositions>;

// Puts entry `id` at the position of these key values. A value off its axis
// fails to compile (the index leaves the table).
constexpr void Put(Table &t, int16_t modeCode, int16_t e, int16_t d, int16_t c, int16_t a, int16_t b,
                   uint8_t id) {
  t[static_cast<size_t>(PrintModeIndex(Coordinate(kModeCodeValues, modeCode), Coordinate(kKeyEValues, e),
                                       Coordinate(kKeyDValues, d), Coordinate(kKeyCValues, c),
                                       Coordinate(kKeyAValues, a), Coordinate(kKeyBValues, b)))] = id;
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

}  // namespace inkband
