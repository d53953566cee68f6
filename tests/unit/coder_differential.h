// The run coder of every instruction set this machine has, against the
// plain reference, over the run shapes that matter: lengths 0 to a few
// hundred; runs of 1 to 5 and of 125 to 131 bytes behind literals of every
// length around the 126/127/128-byte chunk limits, also behind 1 to 64
// other bytes; all zero, all equal, alternating, pairs (also for over a
// thousand bytes); random lines up to the longest a module line can be, of
// few byte values, and of any with a few runs planted, also at every place
// of their last bytes.
// Every input is coded three times, twice ending against an unreadable page
// (told to expect a line of few equal neighbours or not) and once starting
// right behind one, into room that ends against an unreadable page, with no
// byte to spare, a few, or plenty. Needs no test framework (the Windows
// check runs it too).
#ifndef INKBAND_TESTS_UNIT_CODER_DIFFERENTIAL_H
#define INKBAND_TESTS_UNIT_CODER_DIFFERENTIAL_H

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "encode/run_coder.h"
#include "guarded_line.h"
#include "reference_coder.h"

namespace inkband::test {

struct DifferentialResult {
  int64_t cases = 0;
  int64_t failures = 0;
  std::string firstFailure;
};

inline std::vector<std::vector<uint8_t>> CoderShapes() {
  using Bytes = std::vector<uint8_t>;
  std::vector<Bytes> shapes;
  // Bytes that never equal their neighbour.
  auto distinct = [](size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
  };
  for (size_t n = 0; n <= 300; ++n) {
    Bytes alternating(n), pairs(n);
    for (size_t i = 0; i < n; ++i) {
      alternating[i] = i % 2 ? 0xAB : 0x00;
      pairs[i] = static_cast<uint8_t>(0x10 + 7 * (i / 2));
    }
    shapes.push_back(Bytes(n, 0x00));
    shapes.push_back(Bytes(n, 0xAA));
    shapes.push_back(alternating);
    shapes.push_back(pairs);
    shapes.push_back(distinct(n, 1));
  }
  std::vector<size_t> literals, runs;
  for (size_t k = 0; k <= 6; ++k) literals.push_back(k);
  for (size_t k = 120; k <= 136; ++k) literals.push_back(k);
  for (size_t k = 250; k <= 260; ++k) literals.push_back(k);
  for (size_t r = 1; r <= 5; ++r) runs.push_back(r);
  for (size_t r = 125; r <= 131; ++r) runs.push_back(r);
  for (size_t r = 255; r <= 258; ++r) runs.push_back(r);
  const Bytes tails[] = {{}, {0x01}, {0x01, 0x02, 0x03}, {0x05, 0x05}, {0x06, 0x06, 0x06}, distinct(130, 3)};
  for (size_t k : literals)
    for (size_t r : runs)
      for (const Bytes &tail : tails) {
        Bytes b = distinct(k, 0x21);
        b.insert(b.end(), r, 0xEE);
        b.insert(b.end(), tail.begin(), tail.end());
        shapes.push_back(b);
      }
  // Literals and runs around their limits behind 1 to 64 bytes of pairs
  // and single bytes: they begin and end at every offset within the 64-byte
  // words the vector code takes at once, and their units cross words.
  for (size_t lead = 1; lead <= 64; ++lead)
    for (size_t k : {0, 1, 2, 124, 125, 126, 127})
      for (size_t r : {1, 2, 3, 128, 129})
        for (const Bytes &tail : {Bytes{}, Bytes{0x01}, Bytes{0x05, 0x05}}) {
          Bytes b;
          for (size_t i = 0; i < lead; ++i) b.push_back(static_cast<uint8_t>(0x40 + (i % 3 == 2 ? i : i - i % 3)));
          const Bytes literal = distinct(k, 0x81);
          b.insert(b.end(), literal.begin(), literal.end());
          b.insert(b.end(), r, 0xEE);
          b.insert(b.end(), tail.begin(), tail.end());
          shapes.push_back(b);
        }
  // Pairs going on for hundreds of bytes (repeats FF b one after another),
  // behind a run or not, across the 256- and 512-byte batches in which the
  // vector code finds the heads.
  for (size_t n : {255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 1100})
    for (size_t run : {0, 3, 5}) {
      Bytes b(run, 0x33);
      for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(0x10 + 7 * (i / 2)));
      shapes.push_back(b);
    }
  // Runs of the lengths above, mixed at random, up to the longest lines.
  std::mt19937 rng(11);
  const size_t lengths[] = {1, 2, 3, 4, 5, 125, 126, 127, 128, 129, 130, 131};
  for (size_t target : {127, 128, 129, 192, 193, 700, 700, 700, 700, 2481, 16384, 32768})
    for (int round = 0; round < (target <= 700 ? 50 : 4); ++round) {
      Bytes b;
      while (b.size() < target) {
        const size_t r = rng() % 4 == 0 ? lengths[rng() % 12] : 1 + rng() % 3;
        b.insert(b.end(), std::min(r, target - b.size()), static_cast<uint8_t>(rng() % 3));
      }
      shapes.push_back(b);
    }
  // Random bytes with a few runs and pairs planted, as noise and grainy
  // pictures have them: lines with so few equal neighbours are coded from
  // those alone, the shorter ones with the longer runs planted as the rest.
  const size_t planted[] = {2, 3, 4, 5, 126, 127, 128, 129, 130, 131, 256, 257};
  for (size_t target : {130, 300, 700, 2481, 16384, 32768})
    for (int round = 0; round < (target <= 700 ? 60 : 8); ++round) {
      Bytes b(target);
      for (uint8_t &x : b) x = static_cast<uint8_t>(rng());
      for (int e = 1 + static_cast<int>(rng() % 4); e > 0; --e) {
        const size_t at = rng() % target, r = planted[rng() % std::size(planted)];
        std::fill(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(std::min(at + r, target)),
                  b[at]);
      }
      shapes.push_back(b);
    }
  // The last bytes of random lines, which the literal blocks leave: a pair
  // or a run of three planted at every place of the last 130 (some reaching
  // back into the blocks' bytes), in lines of 129 to 258 bytes.
  for (size_t target = 129; target <= 260; target += 7)
    for (size_t from = target - 129; from < target; ++from)
      for (size_t r : {2, 3}) {
        Bytes b(target);
        for (uint8_t &x : b) x = static_cast<uint8_t>(rng());
        std::fill(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(std::min(from + r, target)),
                  b[from]);
        shapes.push_back(b);
      }
  return shapes;
}

inline DifferentialResult CheckRunCoders() {
  DifferentialResult result;
  const size_t pages = static_cast<size_t>(kMaxRunBytes) * 2 / 4096 + 2;
  GuardedLine input(pages), output(pages);
  if (!input.ok() || !output.ok()) {
    result.failures = 1;
    result.firstFailure = "no guarded buffer";
    return result;
  }
  // No byte to spare, a few, or (the last two) room for the largest codes of
  // the input and 130 or 131 bytes more, which the coder's wider moves need.
  const size_t spare[] = {0, 1, 7, 18, 19, 64, 130, 131};
  int64_t round = 0;
  for (const std::vector<uint8_t> &in : CoderShapes()) {
    const std::vector<uint8_t> expected = ReferenceRuns(in);
    const int32_t n = static_cast<int32_t>(in.size());
    for (InstructionSet set : SupportedSets())
      // Against the unreadable page with a look-ahead that guesses a line of
      // few equal neighbours or not, and at a page's start without one.
      for (int where = 0; where < 3; ++where) {
        ++result.cases;
        const uint8_t *data = where < 2 ? input.PlaceAtEnd(in) : input.PlaceAtStart(in);
        const size_t extra = spare[round % 8], largest = in.size() + in.size() / 126 + 1;
        std::vector<uint8_t> room((round++ % 8 >= 6 ? largest : expected.size()) + extra, 0xCD);
        uint8_t *dest = output.PlaceAtEnd(room);
        // Lines against the unreadable page also fetch a next line that runs
        // into it: a hint that must neither fault nor change the codes.
        LookAhead ahead{data + 64, where == 1};
        const uint16_t size = EncodeRuns(dest, dest + room.size(), data, n, set, where < 2 ? &ahead : nullptr);
        const bool ok = size == static_cast<uint16_t>(expected.size()) &&
                        EncodedRunsSize(data, n, set) == static_cast<int32_t>(expected.size()) &&
                        std::equal(expected.begin(), expected.end(), dest);
        if (ok) continue;
        if (result.failures++ == 0)
          result.firstFailure = std::string(InstructionSetName(set)) + ": input of " + std::to_string(n) +
                                " bytes coded to " + std::to_string(size) + " bytes, the reference to " +
                                std::to_string(expected.size());
      }
  }
  return result;
}

}  // namespace inkband::test

#endif
