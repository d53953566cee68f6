// Splitting a line of 4-bit tone levels into the two lines of its output
// planes, 16, 32 or 64 bytes at a time with a byte shuffle where the
// processor has one.
#ifndef INKBAND_RASTER_LEVEL_SPLIT_H
#define INKBAND_RASTER_LEVEL_SPLIT_H

#include <cstdint>

#include "context/instruction_set.h"

namespace inkband {

// The first and last non-zero byte written, -1 and -1 when none was.
struct WrittenInk {
  int32_t first = -1;
  int32_t last = -1;
};

// For k = from .. to - 1: a[k] and b[k] become in[k] with each 4-bit pixel
// v replaced by tableA[v] and tableB[v] (0 for v >= 8), in[from] taken AND
// firstMask and in[to - 1] AND lastMask (both masks when they are the same
// byte). Notes the first and last non-zero byte of each output line.
// REQUIRES: from < to; `set` is supported by the processor.
void SplitLevels(InstructionSet set, const uint8_t *in, int32_t from, int32_t to, uint8_t firstMask,
                 uint8_t lastMask, const uint8_t (&tableA)[8], const uint8_t (&tableB)[8], uint8_t *a,
                 uint8_t *b, WrittenInk &inkA, WrittenInk &inkB);

}  // namespace inkband

#endif
