// The module's vector code in every instruction set this machine has, held
// to the plain reference: the run coder over its run shapes, and the six-
// plane level split over random lines. A plain program, without a test
// framework, so the Windows build runs it under Wine as well.
//
//   vector_check    prints the sets checked and "N passed, N failed"
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "coder_differential.h"
#include "raster/level_split.h"
#include "raster/six_planes.h"

namespace {

using inkband::InstructionSet;

// The level split of each wider set against the plain one, on random lines
// and edge masks, with outputs that end against an unreadable page.
inkband::test::DifferentialResult CheckLevelSplits() {
  inkband::test::DifferentialResult result;
  inkband::test::GuardedLine input(2), outA(2), outB(2);
  std::mt19937 rng(13);
  for (int round = 0; round < 4000; ++round) {
    const int32_t n = 1 + static_cast<int32_t>(rng() % 700);
    std::vector<uint8_t> line(static_cast<size_t>(n));
    for (auto &b : line) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
    const int32_t from = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
    const uint8_t firstMask = rng() % 2 ? 0xFF : 0x0F, lastMask = rng() % 2 ? 0xFF : 0xF0;
    const uint8_t *in = input.PlaceAtEnd(line);
    std::vector<uint8_t> expectedA, expectedB;
    inkband::WrittenInk expectedInk[2];
    for (InstructionSet set : inkband::test::SupportedSets()) {
      ++result.cases;
      std::vector<uint8_t> zero(static_cast<size_t>(n), 0);
      uint8_t *a = outA.PlaceAtEnd(zero), *b = outB.PlaceAtEnd(zero);
      inkband::WrittenInk inkA, inkB;
      inkband::SplitLevels(set, in, from, n, firstMask, lastMask, inkband::LevelTableA, inkband::LevelTableB, a, b,
                           inkA, inkB);
      const std::vector<uint8_t> gotA(a + from, a + n), gotB(b + from, b + n);
      if (set == InstructionSet::Plain) {
        expectedA = gotA;
        expectedB = gotB;
        expectedInk[0] = inkA;
        expectedInk[1] = inkB;
        continue;
      }
      if (gotA == expectedA && gotB == expectedB && inkA.first == expectedInk[0].first &&
          inkA.last == expectedInk[0].last && inkB.first == expectedInk[1].first && inkB.last == expectedInk[1].last)
        continue;
      if (result.failures++ == 0)
        result.firstFailure = std::string(inkband::InstructionSetName(set)) + ": level split of bytes " +
                              std::to_string(from) + " to " + std::to_string(n) + " differs from the plain one";
    }
  }
  return result;
}

}  // namespace

int main() {
  std::printf("instruction sets:");
  for (InstructionSet set : inkband::test::SupportedSets()) std::printf(" %s", inkband::InstructionSetName(set));
  std::printf("\n");
  int64_t passed = 0, failed = 0;
  for (const auto &result : {inkband::test::CheckRunCoders(), CheckLevelSplits()}) {
    passed += result.cases - result.failures;
    failed += result.failures;
    if (result.failures != 0)
      std::printf("FAILED: %s (%lld cases)\n", result.firstFailure.c_str(), static_cast<long long>(result.failures));
  }
  std::printf("%lld passed, %lld failed\n", static_cast<long long>(passed), static_cast<long long>(failed));
  return failed == 0 ? 0 : 1;
}
