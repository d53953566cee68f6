// The vector instructions the module's line code may use, chosen once per
// context when it is opened.
#ifndef INKBAND_CONTEXT_INSTRUCTION_SET_H
#define INKBAND_CONTEXT_INSTRUCTION_SET_H

#include <cstdint>

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define INKBAND_X86_64 1
// Functions built for a wider set than the rest of the module; only called
// after DetectInstructionSet has answered that set or a wider one.
#define INKBAND_TARGET_SSSE3 __attribute__((target("ssse3")))
#if defined(__clang__)
#define INKBAND_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
#define INKBAND_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,popcnt")))
#else
// GCC moves 32 bytes in halves unless asked otherwise.
#define INKBAND_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,prefer-vector-width=256")))
#define INKBAND_TARGET_AVX512                                                                    \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,popcnt," \
                        "prefer-vector-width=256")))
#endif
#endif

#if defined(__GNUC__)
#define INKBAND_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define INKBAND_ALWAYS_INLINE inline
#endif

namespace inkband {

// Each set includes the ones before it. Plain is portable code for any
// processor; SSE2 is the x86-64 baseline; AVX2 comes with BMI1, BMI2 and
// POPCNT; AVX-512 here means the F, BW, VL, VBMI and VBMI2 parts (byte
// compress and expand). A zero-filled context holds Plain.
enum class InstructionSet : int16_t { Plain = 0, Sse2 = 1, Ssse3 = 2, Avx2 = 3, Avx512 = 4 };

// The widest set both the processor and the operating system (which must
// save the wide registers) support. Asks the processor every time and keeps
// nothing, so it needs no lock.
InstructionSet DetectInstructionSet();

// "plain", "sse2", "ssse3", "avx2" or "avx512".
const char *InstructionSetName(InstructionSet set);

}  // namespace inkband

#endif
