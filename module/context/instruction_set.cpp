// Reading the processor's feature words (cpuid, and xgetbv for what the
// system saves): nothing is kept between calls, so any thread may ask.
#include "context/instruction_set.h"

#if defined(INKBAND_X86_64)
#include <cpuid.h>
#endif

namespace inkband {

InstructionSet DetectInstructionSet() {
#if defined(INKBAND_X86_64)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return InstructionSet::Sse2;
  const bool ssse3 = (c & bit_SSSE3) != 0;
  const bool osSavesWide = (c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0;
  if (!ssse3) return InstructionSet::Sse2;
  if (!osSavesWide) return InstructionSet::Ssse3;
  // XCR0 bits 1 and 2: the system saves the SSE and AVX register state.
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  if ((xcr0Low & 0x6) != 0x6) return InstructionSet::Ssse3;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return InstructionSet::Ssse3;
  const bool avx2 = (b & bit_AVX2) != 0 && (b & bit_BMI) != 0 && (b & bit_BMI2) != 0;
  return avx2 ? InstructionSet::Avx2 : InstructionSet::Ssse3;
#else
  return InstructionSet::Plain;
#endif
}

const char *InstructionSetName(InstructionSet set) {
  switch (set) {
    case InstructionSet::Sse2: return "sse2";
    case InstructionSet::Ssse3: return "ssse3";
    case InstructionSet::Avx2: return "avx2";
    default: return "plain";
  }
}

}  // namespace inkband
