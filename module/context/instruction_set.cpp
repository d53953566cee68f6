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
  const bool popcnt = (c & bit_POPCNT) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return InstructionSet::Ssse3;
  const bool avx2 = (b & bit_AVX2) != 0 && (b & bit_BMI) != 0 && (b & bit_BMI2) != 0 && popcnt;
  if (!avx2) return InstructionSet::Ssse3;
  const bool avx512 = (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 && (b & bit_AVX512VL) != 0 &&
                      (c & bit_AVX512VBMI) != 0 && (c & bit_AVX512VBMI2) != 0;
  // XCR0 bits 5 to 7: the system saves the mask registers and all of the
  // 512-bit registers too.
  if (!avx512 || (xcr0Low & 0xE0) != 0xE0) return InstructionSet::Avx2;
  return InstructionSet::Avx512;
#else
  return InstructionSet::Plain;
#endif
}

const char *InstructionSetName(InstructionSet set) {
  switch (set) {
    case InstructionSet::Sse2: return "sse2";
    case InstructionSet::Ssse3: return "ssse3";
    case InstructionSet::Avx2: return "avx2";
    case InstructionSet::Avx512: return "avx512";
    default: return "plain";
  }
}

}  // namespace inkband
