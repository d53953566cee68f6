// Bitmaps of a line's bytes for the run coder: where each byte equals the
// next, and from those where the code units start.
#ifndef INKBAND_ENCODE_RUN_MAPS_H
#define INKBAND_ENCODE_RUN_MAPS_H

#include <cstdint>

#include "context/instruction_set.h"

namespace inkband {

// The longest input the coder takes; a line of 32767 pixels of at most 4
// bits has 16384 bytes.
constexpr int32_t kMaxRunBytes = 32768;

// Bit i (word i / 64, bit i % 64) stands for input byte i, of n bytes:
// equal: byte i equals byte i + 1; clear from bit n - 1 on.
// heads: a code unit starts at byte i; bit n is set as well, so that the
//        last unit has a head behind it.
// kept: byte i is written to the codes: it is a head, or in a literal.
// starts: a run of three or more starts at byte i; bit n is set as well.
// Where the heads lie is told in run_coder.cpp. The word after the last
// (word n / 64 when n is a multiple of 64) holds only those bits n; past
// it, and past bit n, the words mean nothing.
struct RunMaps {
  static constexpr int32_t kWords = kMaxRunBytes / 64 + 1;
  static constexpr int32_t kSpare = 8;  // for the vector code's whole registers
  uint64_t equalWords[1 + kWords + kSpare];  // a zero word in front
  uint64_t heads[kWords + kSpare];
  uint64_t kept[kWords + kSpare];
  uint64_t starts[kWords + kSpare];
  uint64_t *equal() { return equalWords + 1; }
  const uint64_t *equal() const { return equalWords + 1; }
};

// Fills the maps for the n bytes at in, with the vector code of `set`
// (every set fills the same bits), in two passes: the equal bits (and the
// zero words around them), reading exactly in[0] to in[n - 1]; then from
// those the other maps.
// REQUIRES: 1 <= n <= kMaxRunBytes; `set` is supported by the processor.
void MapEqualBytes(const uint8_t *in, int32_t n, RunMaps &maps, InstructionSet set);
void FindRunHeads(RunMaps &maps, int32_t n, InstructionSet set);

}  // namespace inkband

#endif
