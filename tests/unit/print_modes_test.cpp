/*
 * Pins the print-mode table and the two steps that reach it: raw job keys become coordinates, and
 * six coordinates become one position among 2304. A position yields the id of a distinct entry, so
 * many key combinations share an entry, and id 0 stands for an unsupported one. The last test
 * takes whole job records through both steps.
 */
#include "config/print_modes.h"

#include <gtest/gtest.h>

#include <array>

#include "config/job_params.h"
#include "mode_keys.h"

namespace inkband {
namespace {

TEST(PrintModeTable, SupportedPositionsAndCountsPerEntry) {
  std::array<int, kDistinctEntries> counts{};
  for (int i = 0; i < kPrintModePositions; ++i) ++counts[static_cast<size_t>(PrintModeIdAt(i))];
  EXPECT_EQ(kPrintModePositions, 2304);
  EXPECT_EQ(kPrintModePositions - counts[0], 151);
  // The supported counts, 30 + 18 + 24 + 2 + 1 + 72 + 4, add up to the 151 above, which leaves
  // 2153 positions for id 0.
  const std::array<int, kDistinctEntries> expected = {2153, 30, 18, 24, 2, 1, 72, 4};
  EXPECT_EQ(counts, expected);
}

TEST(PrintModeTable, IndexExamples) {
  EXPECT_EQ(PrintModeIndex(0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(PrintModeIdAt(0), 1);
  EXPECT_EQ(PrintModeIndex(0, 0, 0, 1, 1, 2), 18);
  EXPECT_EQ(PrintModeIdAt(18), 5);
  // The first coordinate weighs 144 and the last three weigh 12, 4 and 1: 8 * 144 + 12 + 4 + 3 =
  // 1171.
  EXPECT_EQ(PrintModeIndex(8, 0, 0, 1, 1, 3), 1171);
  EXPECT_EQ(PrintModeIdAt(1171), 7);
  EXPECT_EQ(PrintModeIdAt(2303), 0);
  EXPECT_EQ(&PrintModeAt(8, 0, 0, 1, 1, 3), &kDistinctModes[7]);
  EXPECT_EQ(kDistinctModes[0].linesPerBand, 0);
}

TEST(PrintModeTable, EntriesFollowTheirColourModes) {
  for (int id = 1; id < kDistinctEntries; ++id) {
    const PrintModeEntry &e = kDistinctModes[id];
    EXPECT_EQ(e.linesPerBand, 8);
    EXPECT_EQ(e.packSelector, 1);
    for (int p = 0; p < 4; ++p) {
      const bool used = p < InPlanesOf(e.colorMode);
      EXPECT_EQ(e.planeSpec[p].depthCode, used ? 4 : 0) << id << " plane " << p;
      EXPECT_EQ(PackRule(e, p), 0);
    }
  }
}

TEST(PrintModeTable, PackRule) {
  struct Case {
    int16_t selector, levels, depth, packed;
  };
  // Selector 2 packs three levels at depth 2 or 0x22, selector 3 packs five or six levels at depth
  // 4, and selector 1 packs neither.
  const Case cases[] = {
      {2, 3, 2, 1}, {2, 3, 0x22, 1}, {2, 3, 4, 0}, {2, 4, 2, 0}, {3, 5, 4, 1},
      {3, 6, 4, 1}, {3, 7, 4, 0},    {3, 5, 2, 0}, {1, 3, 2, 0}, {1, 5, 4, 0},
  };
  for (const Case &c : cases) {
    PrintModeEntry e{};
    e.packSelector = c.selector;
    e.planeSpec[1] = {c.levels, c.depth};
    EXPECT_EQ(PackRule(e, 1), c.packed) << c.selector << " " << c.levels << " " << c.depth;
  }
}

TEST(KeyMappings, ExactValuesOnly) {
  const int16_t codes[16] = {0, 28, 16, 27, 7, 8, 42, 50, 51, 54, 72, 70, 71, 63, 68, 160};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Coordinate(kModeCodeValues, codes[i]), i);
  for (int16_t bad : {1, 161, 255, -1, -32768, 32767}) EXPECT_EQ(Coordinate(kModeCodeValues, bad), kNoCoordinate);
  EXPECT_EQ(Coordinate(kKeyEValues, 0), 0);
  EXPECT_EQ(Coordinate(kKeyEValues, 2), 2);
  EXPECT_EQ(Coordinate(kKeyEValues, 3), kNoCoordinate);
  EXPECT_EQ(Coordinate(kKeyDValues, 1), 1);
  EXPECT_EQ(Coordinate(kKeyDValues, -1), kNoCoordinate);
  EXPECT_EQ(Coordinate(kKeyCValues, 2), 0);
  EXPECT_EQ(Coordinate(kKeyCValues, 4), 1);
  EXPECT_EQ(Coordinate(kKeyCValues, 3), kNoCoordinate);
  EXPECT_EQ(Coordinate(kKeyAValues, 2), 0);
  EXPECT_EQ(Coordinate(kKeyAValues, 0), 1);
  EXPECT_EQ(Coordinate(kKeyAValues, 1), 2);
  EXPECT_EQ(Coordinate(kKeyBValues, 15), 0);
  EXPECT_EQ(Coordinate(kKeyBValues, 10), 1);
  EXPECT_EQ(Coordinate(kKeyBValues, 5), 2);
  EXPECT_EQ(Coordinate(kKeyBValues, 0), 3);
  for (int16_t bad : {3, 20, -5}) EXPECT_EQ(Coordinate(kKeyBValues, bad), kNoCoordinate);
}

TEST(KeyMappings, LookUpExamples) {
  struct Case {
    test::ModeKeys keys;  // modeCode, A, B, C, D, E
    int id;
  };
  // A lookup answers 0 in two ways: mode code 1 and key B 3 have no coordinate, while 160 with key
  // B 10 has a position whose id is 0.
  const Case cases[] = {
      {{0, 2, 5, 2, 0, 0}, 4},    {{0, 2, 0, 2, 0, 0}, 0},   {{1, 2, 5, 2, 0, 0}, 0},
      {{0, 2, 3, 2, 0, 0}, 0},    {{51, 0, 0, 4, 0, 0}, 7},  {{51, 1, 0, 4, 1, 0}, 7},
      {{160, 0, 10, 4, 0, 0}, 0}, {{160, 0, 5, 4, 0, 0}, 6}, {{0, 1, 15, 4, 0, 2}, 3},
  };
  for (const Case &c : cases) {
    const JobParams params = test::MakeParams(c.keys);
    EXPECT_EQ(LookUpPrintModeId(params), c.id);
    EXPECT_EQ(LookUpPrintMode(params) == nullptr, c.id == 0);
  }
}

}  // namespace
}  // namespace inkband
