// The run-length coder of a line's bytes, driven by bitmaps of its runs.
#ifndef INKBAND_ENCODE_RUN_CODER_H
#define INKBAND_ENCODE_RUN_CODER_H

#include <cstdint>

#include "context/instruction_set.h"
#include "encode/run_maps.h"

namespace inkband {

// The host's next line, for a coder that fetches it into the cache as it
// goes. Only lines with few equal neighbours (see run_coder.cpp) fetch so,
// each literal's bytes as it is copied: the next line of other lines is
// better fetched whole before their coding starts (measured), which their
// caller does when the last line was not one of those.
struct LookAhead {
  const uint8_t *next;  // where the next line's byte at in[0] is guessed to be; null: none
  // Given: the plane's last line was one with few equal neighbours (a guess
  // that this one is too); answered: this line was.
  bool sparse;
};

// Codes the n bytes at in at dest with the vector code of `set`; answers the
// bytes written (mod 65536). Every set writes the same codes. Reads exactly
// in[0] to in[n - 1] (`ahead`, when not null, only asks the processor to
// fetch bytes, which never faults). Writes nothing at or past destEnd, but
// may write bytes past the codes where there is room: they mean nothing.
// REQUIRES: 0 <= n <= kMaxRunBytes; the codes fit before destEnd; `set` is
// supported by the processor.
uint16_t EncodeRuns(uint8_t *dest, uint8_t *destEnd, const uint8_t *in, int32_t n, InstructionSet set,
                    LookAhead *ahead = nullptr);

// Bytes EncodeRuns would write for the same input, writing nothing.
int32_t EncodedRunsSize(const uint8_t *in, int32_t n, InstructionSet set);

}  // namespace inkband

#endif
