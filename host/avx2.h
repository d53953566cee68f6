// Whether the host's row loops may take their AVX2 forms: compiled where the
// compiler can target AVX2 per function (x86-64), chosen where the processor
// has it.
#ifndef INKBAND_HOST_AVX2_H
#define INKBAND_HOST_AVX2_H

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define INKBAND_HOST_AVX2 1
#define INKBAND_AVX2 __attribute__((target("avx2")))

namespace inkband::host::detail {

inline bool HasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

}  // namespace inkband::host::detail
#endif

#endif
