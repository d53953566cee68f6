// The run-length coder's rules written plainly, one run at a time, and the
// instruction sets of this machine: what every vector coder is held to.
// Needs no test framework, so plain programs (the Windows check) use it too.
#ifndef INKBAND_TESTS_UNIT_REFERENCE_CODER_H
#define INKBAND_TESTS_UNIT_REFERENCE_CODER_H

#include <cstdint>
#include <vector>

#include "context/instruction_set.h"

namespace inkband::test {

inline std::vector<uint8_t> ReferenceRuns(const std::vector<uint8_t> &in) {
  std::vector<uint8_t> out;
  long literal = -1;
  for (size_t i = 0; i < in.size();) {
    const uint8_t b = in[i];
    size_t r = 1;
    while (i + r < in.size() && in[i + r] == b) ++r;
    i += r;
    if (literal >= 0) {
      const size_t control = static_cast<size_t>(literal);
      if (r == 1) {
        ++out[control];
        out.push_back(b);
        if (out[control] == 127) literal = -1;
        continue;
      }
      if (r == 2) {
        if (out[control] <= 124) {
          out[control] = static_cast<uint8_t>(out[control] + 2);
          out.insert(out.end(), {b, b});
        } else {
          literal = static_cast<long>(out.size());
          out.insert(out.end(), {0x01, b, b});
        }
        continue;
      }
      literal = -1;
    }
    for (; r > 128; r -= 128) out.insert(out.end(), {0x81, b});
    if (r >= 2) {
      out.insert(out.end(), {static_cast<uint8_t>(1 - r), b});
    } else {
      literal = static_cast<long>(out.size());
      out.insert(out.end(), {0x00, b});
    }
  }
  return out;
}

// Plain and every wider set up to the one this machine supports.
inline std::vector<InstructionSet> SupportedSets() {
  std::vector<InstructionSet> sets;
  for (int s = 0; s <= static_cast<int>(DetectInstructionSet()); ++s) sets.push_back(static_cast<InstructionSet>(s));
  return sets;
}

}  // namespace inkband::test

#endif
