/*
 * Compares the host's list of print modes with what the module accepts, then checks the entries
 * and the lookups on them. ModuleAccepts gives each combination of keys a context of its own, so
 * no answer depends on the one before, and the sweep holds FindMode to the same verdict. The later
 * tests use the list alone: plane counts and levels for each colour mode, and which entry
 * ChooseMode picks when only some criteria are given.
 */
#include <inkband/host/print_modes.h>

#include <gtest/gtest.h>

#include <map>

#include <inkband/output_api.h>

#include "mode_keys.h"

namespace inkband::host {
namespace {

// Asks the module itself whether it accepts a job with these keys.
bool ModuleAccepts(const ModeKeys &keys) {
  OutputHandle context = nullptr;
  EXPECT_EQ(OutputOpen(&context), ResultOpened);
  const JobParams params =
      test::MakeParams({keys.modeCode, keys.keyA, keys.keyB, keys.keyC, keys.keyD, keys.keyE});
  const int16_t result = OutputInitTwo(&context, &params, OutputInterfaceVersion);
  OutputClose(&context);
  // Only these two answers are a verdict on the keys; another result fails the test here instead
  // of passing for a refusal.
  EXPECT_TRUE(result == ResultOk || result == ResultInvalid) << result;
  return result == ResultOk;
}

// The host's list of modes and the module's acceptance agree on every
// combination of the keys' values, and on values next to them.
TEST(PrintModes, AgreeWithTheModule) {
  const int codes[] = {0, 28, 16, 27, 7, 8, 42, 50, 51, 54, 72, 70, 71, 63, 68, 160, 1, 161, -1};
  int accepted = 0;
  for (int code : codes)
    for (int e : {0, 1, 2, 3})
      for (int d : {0, 1, -1})
        for (int c : {2, 4, 3})
          for (int a : {2, 0, 1, 5})
            for (int b : {15, 10, 5, 0, 3}) {
              const ModeKeys keys{static_cast<int16_t>(code), static_cast<int16_t>(a), static_cast<int16_t>(b),
                                  static_cast<int16_t>(c), static_cast<int16_t>(d), static_cast<int16_t>(e)};
              const bool module = ModuleAccepts(keys);
              ASSERT_EQ(FindMode(keys) != nullptr, module) << DescribeKeys(keys);
              accepted += module;
            }
  // Every accepted combination was also found in the list, so 151 of them against 151 entries
  // leave no room for an entry outside the values tried above.
  EXPECT_EQ(accepted, 151);
  EXPECT_EQ(SupportedModes().size(), 151u);
}

TEST(PrintModes, LayoutsPerColourMode) {
  std::map<ColourMode, int> counts;
  for (const PrintMode &mode : SupportedModes()) {
    ++counts[mode.colour];
    // Indexed by the numeric value of ColourMode, so reordering that enum means reordering this
    // table.
    const int planes[] = {0, 1, 4, 3, 3};
    EXPECT_EQ(mode.inputPlanes, planes[static_cast<int>(mode.colour)]);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(mode.levels[p] != 0, p < mode.inputPlanes);
  }
  EXPECT_EQ(counts[ColourMode::K], 32);
  EXPECT_EQ(counts[ColourMode::Cmyk], 25);
  EXPECT_EQ(counts[ColourMode::Cmy], 90);
  EXPECT_EQ(counts[ColourMode::Six], 4);
  EXPECT_EQ(FindMode({0, 0, 5, 4, 0, 0})->levels, (std::array<int, 4>{4, 4, 3, 4}));
  EXPECT_EQ(FindMode({51, 1, 0, 4, 1, 0})->levels, (std::array<int, 4>{8, 8, 8, 0}));
  EXPECT_EQ(FindMode({7, 0, 10, 4, 1, 0})->levels, (std::array<int, 4>{3, 3, 2, 0}));
}

TEST(PrintModes, ChoosingAMode) {
  for (ColourMode colour : {ColourMode::K, ColourMode::Cmyk, ColourMode::Cmy, ColourMode::Six}) {
    EXPECT_EQ(PreferredMode(colour).colour, colour);
    // Compares addresses, not contents: both calls must lead to the same entry.
    EXPECT_EQ(ChooseMode({.colour = colour}), &PreferredMode(colour));
  }
  EXPECT_EQ(ChooseMode({})->colour, ColourMode::Cmyk);
  // Keys left out come from the first matching combination.
  const PrintMode *six = ChooseMode({.modeCode = 51, .keyB = 0});
  ASSERT_NE(six, nullptr);
  EXPECT_EQ(six->colour, ColourMode::Six);
  const PrintMode *black = ChooseMode({.colour = ColourMode::K, .modeCode = 72});
  ASSERT_NE(black, nullptr);
  EXPECT_EQ(black->keys.modeCode, 72);
  // Mode code 0 exists, but not in six-plane mode: criteria that are valid one by one still give
  // null when no entry meets them all.
  EXPECT_EQ(ChooseMode({.colour = ColourMode::Six, .modeCode = 0}), nullptr);
  EXPECT_EQ(ChooseMode({.modeCode = 1}), nullptr);
  EXPECT_EQ(ParseColourMode("cmyk"), ColourMode::Cmyk);
  EXPECT_EQ(ParseColourMode("Six"), ColourMode::Six);
  EXPECT_EQ(ParseColourMode("rgb"), std::nullopt);
}

}  // namespace
}  // namespace inkband::host
